// The server's side of the wire: any byte stream split into frames (the version 2
// bound) and decoded as requests and as batches. Every frame it accepts stays
// within the bounds, a version 1 request within the version 1 bound, and every
// request or batch it decodes encodes back to exactly the bytes it came from.
#include "fuzz/FuzzCheck.h"
#include "server/protocol/BoardProtocol.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<EvmBatchItem> items(EVM_PROTO_MAX_BATCH);
    std::vector<uint8_t> frame(EVM_PROTO_MAX_FRAME_V2);
    size_t at = 0;
    while (at < size) {
        const uint8_t* payload = nullptr;
        size_t length = 0;
        const int taken = evm_proto_take_frame_limit(data + at, size - at, EVM_PROTO_MAX_PAYLOAD_V2, &payload, &length);
        if (taken <= 0)
            break;
        EVM_FUZZ_CHECK(static_cast<size_t>(taken) == EVM_PROTO_HEADER + length, "frame size");
        EVM_FUZZ_CHECK(length <= EVM_PROTO_MAX_PAYLOAD_V2 && at + static_cast<size_t>(taken) <= size, "frame bounds");
        uint32_t id = 0;
        uint16_t count = 0;
        if (evm_proto_decode_batch(payload, length, &id, items.data(), &count) == 0) {
            EVM_FUZZ_CHECK(count >= 1 && count <= EVM_PROTO_MAX_BATCH, "batch count");
            for (uint16_t i = 0; i < count; ++i)
                EVM_FUZZ_CHECK(items[i].dataLength == evm_proto_transfer_bytes(items[i].count, items[i].flags),
                               "a batch call's data length matches its count");
            const size_t n = evm_proto_encode_batch(id, items.data(), count, frame.data(), frame.size());
            EVM_FUZZ_CHECK(n == static_cast<size_t>(taken) && std::memcmp(frame.data(), data + at, n) == 0,
                           "a decoded batch encodes to the same bytes");
        }
        EvmRequest request;
        if (evm_proto_decode_request(payload, length, &request) == 0) {
            EVM_FUZZ_CHECK(length <= EVM_PROTO_MAX_PAYLOAD, "a request within the version 1 bound");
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
