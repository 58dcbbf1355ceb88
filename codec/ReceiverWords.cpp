#include "codec/ReceiverWords.h"

namespace evm {

ReceiverFieldLayout LayoutOf(ReceiverField field) {
    switch (field) {
    case ReceiverField::PllSck:
        return {0xFF9F, 5, ReceiverClockSubAddress};
    case ReceiverField::XinSck:
        return {0x0FFF, 12, ReceiverClockSubAddress};
    case ReceiverField::CkOutDivision:
        return {0xFF7F, 7, ReceiverClockSubAddress};
    case ReceiverField::AudioFormat:
        return {0xF8FF, 8, ReceiverFormatSubAddress};
    }
    return {0xFFFF, 0, ReceiverClockSubAddress};
}

uint16_t WithReceiverField(uint16_t word, ReceiverField field, int tag) {
    const ReceiverFieldLayout layout = LayoutOf(field);
    // The tag is not masked to its field: a tag that does not fit spills into the
    // neighbouring bits just as the menu handlers' arithmetic would.
    const uint32_t shifted = static_cast<uint32_t>(static_cast<uint16_t>(tag)) << layout.shift;
    return static_cast<uint16_t>((word & layout.keepMask) | shifted);
}

}  // namespace evm
