// The server's side of the wire: any byte stream split into frames and decoded
// as requests. Every frame it accepts stays within the bounds, and every request
// it decodes encodes back to exactly the bytes it came from.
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
        if (taken <= 0)
            break;
        EVM_FUZZ_CHECK(static_cast<size_t>(taken) == EVM_PROTO_HEADER + length, "frame size");
        EVM_FUZZ_CHECK(length <= EVM_PROTO_MAX_PAYLOAD && at + static_cast<size_t>(taken) <= size, "frame bounds");
        EvmRequest request;
        if (evm_proto_decode_request(payload, length, &request) == 0) {
            EVM_FUZZ_CHECK(request.tokenLength <= EVM_PROTO_MAX_TOKEN, "token length");
            EVM_FUZZ_CHECK(request.dataLength <= EVM_PROTO_MAX_DATA, "data length");
            if (request.type == EVM_MSG_READ || request.type == EVM_MSG_WRITE)
                EVM_FUZZ_CHECK(request.dataLength == evm_proto_transfer_bytes(request.count, request.flags),
                               "data length matches the count");
            uint8_t again[EVM_PROTO_MAX_FRAME];
            const size_t n = evm_proto_encode_request(&request, again, sizeof again);
            EVM_FUZZ_CHECK(n == static_cast<size_t>(taken) && std::memcmp(again, data + at, n) == 0,
                           "a decoded request encodes to the same bytes");
        }
        at += static_cast<size_t>(taken);
    }
    return 0;
}
