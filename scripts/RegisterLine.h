#pragma once
// The one-line text form of a register write, shared by the history, the
// register snapshot and the script files: "0x49, 0x80".
#include <QString>
#include <cstdint>
#include <string>

namespace evm {

// "0x" + address as upper-case hex (at least two digits) + ", 0x" + value likewise.
// Values needing more digits get them; negative values show eight digits.
QString RegisterLine(int32_t address, int32_t value);
// The same appended to a byte string, for bulk writers that avoid QString.
void AppendRegisterLine(std::string& out, int32_t address, int32_t value);

}  // namespace evm
