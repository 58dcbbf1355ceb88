#include "codec/CompositeFields.h"

namespace evm {

int CmsRegisterValue(int image4A, int item) {
    const int kept = image4A & 0x8F;
    // Only the list's three "on" items have a bit; anything else (no selection)
    // clears the field like "OFF".
    if (item < 1 || item > 3) return kept;
    return kept | (1 << (item + 3));
}

int HpfRegisterValue(int image51, int item) {
    // "Disable" is code 3, not 2, and is ORed in over the old field.
    if (item == 2) return image51 | 0xC0;
    return (item << 6) | (image51 & 0x3F);
}

PgRegisterValues PgRegisters(int pg1Item, int pg2Item) {
    PgRegisterValues values;
    values.reg7C = (pg1Item & 1) | ((pg2Item & 1) << 1);
    values.reg5A = ((pg1Item >> 1) & 1) | (((pg2Item >> 1) & 1) << 1);
    return values;
}

int PgItemIndex(int image5A, int image7C, int which) {
    return 2 * ((image5A >> which) & 1) + ((image7C >> which) & 1);
}

}  // namespace evm
