#pragma once
// The LC89052T receiver's two 16-bit control words and their menu fields.
#include <cstdint>

namespace evm {

enum class ReceiverField { PllSck, XinSck, CkOutDivision, AudioFormat };

struct ReceiverFieldLayout {
    uint16_t keepMask;   // bits of the word that stay as they were
    int shift;           // position of the field's lowest bit
    int subAddress;      // 0xE8 clock word, 0xE9 format word
};

inline constexpr uint16_t InitialReceiverClockWord = 0x1000;
inline constexpr uint16_t InitialReceiverFormatWord = 0x0002;
inline constexpr int ReceiverClockSubAddress = 0xE8;
inline constexpr int ReceiverFormatSubAddress = 0xE9;

ReceiverFieldLayout LayoutOf(ReceiverField field);
// The word with the field set to `tag` (taken as a 16-bit value).
uint16_t WithReceiverField(uint16_t word, ReceiverField field, int tag);

}  // namespace evm
