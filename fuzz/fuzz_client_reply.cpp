// The remote library's side of the wire: any byte stream split into frames (with
// the version 2 bound) and taken as the library takes them: a notice is never a
// reply, nor a reply a notice. Accepted replies and notices stay within their
// bounds and encode back to the same bytes; a batch reply is checked against a
// request of as many one-byte calls as its first byte asks for; a length prefix
// out of bounds is refused, never read past.
#include "fuzz/FuzzCheck.h"
#include "server/protocol/BoardProtocol.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The batch a reply answers: 1..EVM_PROTO_MAX_BATCH reads of one byte.
    const uint16_t batchCount = static_cast<uint16_t>(data[0] % EVM_PROTO_MAX_BATCH + 1);
    ++data;
    --size;
    std::vector<EvmBatchItem> items(EVM_PROTO_MAX_BATCH);
    std::vector<EvmNoticeItem> notices(EVM_PROTO_MAX_NOTICES);
    std::vector<uint8_t> again(EVM_PROTO_MAX_FRAME_V2);
    size_t at = 0;
    while (at < size) {
        const uint8_t* payload = nullptr;
        size_t length = 0;
        const int taken = evm_proto_take_frame_limit(data + at, size - at, EVM_PROTO_MAX_PAYLOAD_V2, &payload, &length);
        if (taken < 0) {
            uint32_t prefix = 0;
            for (int i = 3; i >= 0; --i)
                prefix = (prefix << 8) | data[at + static_cast<size_t>(i)];
            EVM_FUZZ_CHECK(prefix < 5 || prefix > EVM_PROTO_MAX_PAYLOAD_V2, "refused a length in bounds");
            break;
        }
        if (taken == 0)
            break;
        const bool small = length <= EVM_PROTO_MAX_PAYLOAD;
        EvmReply reply;
        const bool isReply = evm_proto_decode_reply(payload, length, &reply) == 0;
        uint8_t flags = 0;
        uint16_t noticeCount = 0;
        const bool isNotice = evm_proto_decode_notice(payload, length, &flags, notices.data(), &noticeCount) == 0;
        EVM_FUZZ_CHECK(!(isReply && isNotice), "a frame is a reply or a notice, never both");
        if (isNotice) {
            EVM_FUZZ_CHECK(payload[0] == EVM_MSG_NOTICE && !(payload[0] & EVM_MSG_REPLY), "a notice has no reply bit");
            EVM_FUZZ_CHECK(noticeCount <= EVM_PROTO_MAX_NOTICES, "notice count");
            const size_t n = evm_proto_encode_notice(flags, notices.data(), noticeCount, again.data(), again.size());
            EVM_FUZZ_CHECK(n == static_cast<size_t>(taken) && std::memcmp(again.data(), data + at, n) == 0,
                           "a decoded notice encodes to the same bytes");
        }
        if (isReply) {
            EVM_FUZZ_CHECK(small, "a version 1 reply within the version 1 bound");
            EVM_FUZZ_CHECK(reply.type & EVM_MSG_REPLY, "reply bit");
            EVM_FUZZ_CHECK(reply.dataLength <= EVM_PROTO_MAX_DATA, "data length");
            const size_t n = evm_proto_encode_reply(&reply, again.data(), again.size());
            EVM_FUZZ_CHECK(n == static_cast<size_t>(taken) && std::memcmp(again.data(), data + at, n) == 0,
                           "a decoded reply encodes to the same bytes");
        }
        for (uint16_t i = 0; i < batchCount; ++i) {
            items[i] = EvmBatchItem{};
            items[i].count = 1;
            items[i].dataLength = 1;
        }
        uint32_t id = 0;
        int32_t result = 0;
        uint16_t failed = 0, made = 0;
        if (evm_proto_decode_batch_reply(payload, length, batchCount, &id, &result, &failed, &made, items.data()) == 0) {
            EVM_FUZZ_CHECK(!isReply && !isNotice, "a batch reply is neither another reply nor a notice");
            EVM_FUZZ_CHECK(made <= batchCount, "no more calls made than asked");
            EVM_FUZZ_CHECK(result == 0 ? made == batchCount && failed == batchCount : failed + 1 == made,
                           "the failed call is the last one made");
            const size_t n = evm_proto_encode_batch_reply(id, result, failed, items.data(), made, again.data(), again.size());
            EVM_FUZZ_CHECK(n == static_cast<size_t>(taken) && std::memcmp(again.data(), data + at, n) == 0,
                           "a decoded batch reply encodes to the same bytes");
        }
        at += static_cast<size_t>(taken);
    }
    return 0;
}
