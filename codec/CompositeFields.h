#pragma once
// Register fields whose encoding is not a plain bit field.
#include <cstdint>

namespace evm {

// Register 0x4A bits 6-4, one-hot: item 0 none, item i > 0 sets bit 3 + i.
int CmsRegisterValue(int image4A, int item);
// Register 0x51 bits 7-6: items 0 and 1 are their code, item 2 ("Disable") is code 3.
int HpfRegisterValue(int image51, int item);

// PG1/PG2 item index split over two registers: high bit in 0x5A, low bit in 0x7C,
// bit 0 for PG1 and bit 1 for PG2. Both registers are written whole.
struct PgRegisterValues {
    int reg7C;
    int reg5A;
};
PgRegisterValues PgRegisters(int pg1Item, int pg2Item);
// Item index of PG list `which` (0 for PG1, 1 for PG2) from the two images; 3 has no item.
int PgItemIndex(int image5A, int image7C, int which);

}  // namespace evm
