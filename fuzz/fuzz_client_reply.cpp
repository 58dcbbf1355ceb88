// The remote library's side of the wire: any byte stream split into frames and
// decoded as replies. Accepted replies stay within their bounds and encode back to
// the same bytes; a length prefix out of bounds is refused, never read past.
#include "fuzz/FuzzCheck.h"
#include "server/protocol/BoardProtocol.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t at = 0;
    while (at < size) {
        const uint8_t* payload = nullptr;
        size_t length = 0;
        const int taken = evm_proto_take_frame(data + at, size - at, &payload, &length);
        if (taken < 0) {
            uint32_t prefix = 0;
            for (int i = 3; i >= 0; --i)
                prefix = (prefix << 8) | data[at + static_cast<size_t>(i)];
            EVM_FUZZ_CHECK(prefix < 5 || prefix > EVM_PROTO_MAX_PAYLOAD, "refused a length in bounds");
            break;
        }
        if (taken == 0)
            break;
        EvmReply reply;
        if (evm_proto_decode_reply(payload, length, &reply) == 0) {
            EVM_FUZZ_CHECK(reply.type & EVM_MSG_REPLY, "reply bit");
            EVM_FUZZ_CHECK(reply.dataLength <= EVM_PROTO_MAX_DATA, "data length");
            uint8_t again[EVM_PROTO_MAX_FRAME];
            const size_t n = evm_proto_encode_reply(&reply, again, sizeof again);
            EVM_FUZZ_CHECK(n == static_cast<size_t>(taken) && std::memcmp(again, data + at, n) == 0,
                           "a decoded reply encodes to the same bytes");
        }
        at += static_cast<size_t>(taken);
    }
    return 0;
}
