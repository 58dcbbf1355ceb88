/* Encoding and decoding of the board server's frames; see BoardProtocol.h. */
#include "BoardProtocol.h"

#include <string.h>

/* The four bytes every hello body starts with; decode_request refuses a hello whose first four
   body bytes differ, and encode_request writes them ahead of the version. */
static const uint8_t helloMagic[4] = {'E', 'V', 'M', 'B'};

/* Offsets inside a payload: byte 0 is the type, bytes 1 to 4 the request id, and the body starts
   at byte 5. BODY_AT is also the smallest payload length any decoder or take_frame accepts. */
enum { ID_AT = 1, BODY_AT = 5 };

/* Little-endian store, low byte first: 0x1234 goes out as 0x34 then 0x12. */
static void put16(uint8_t* p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

/* Same order over four bytes: 0x11223344 is written as 44 33 22 11. */
static void put32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

/* Inverse of put16: bytes 0x34, 0x12 read back as 0x1234. */
static uint16_t get16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

/* Each byte is widened to uint32_t before shifting, so a top byte of 0x80 or more lands in bit 31
   without passing through a signed int. */
static uint32_t get32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* Worked numbers: count 10 gives 10, count 100 gives 64 (EVM_PROTO_MAX_DATA), count 0 or -3 gives
   0, and any count with the null-buffer flag gives 0. The encoders and decoders compare every
   transfer's dataLength against this, so a data length never varies on its own. */
uint8_t evm_proto_transfer_bytes(int32_t count, uint8_t flags)
{
    /* The flag is tested before the count, so a null buffer carries no bytes whatever its count. */
    if (flags & EVM_TRANSFER_NULL_BUFFER)
        return 0;
    if (count <= 0)
        return 0;
    return (uint8_t)(count > EVM_PROTO_MAX_DATA ? EVM_PROTO_MAX_DATA : count);
}

/* Uses the version 1 bound, which also applies to any frame before the greeting. */
int evm_proto_take_frame(const uint8_t* buffer, size_t size, const uint8_t** payload, size_t* payloadLength)
{
    return evm_proto_take_frame_limit(buffer, size, EVM_PROTO_MAX_PAYLOAD, payload, payloadLength);
}

int evm_proto_take_frame_limit(const uint8_t* buffer, size_t size, size_t maxPayload, const uint8_t** payload,
                               size_t* payloadLength)
{
    /* Fewer than four bytes means the length prefix itself is incomplete, so the answer is "need
       more", not an error. */
    if (size < EVM_PROTO_HEADER)
        return 0;
    const uint32_t length = get32(buffer);
    /* The prefix is judged before waiting for the rest of the frame, so a prefix below 5 or above
       the limit is reported as -1 at once rather than as a request for more bytes. */
    if (length < BODY_AT || length > maxPayload)
        return -1;
    /* size is at least EVM_PROTO_HEADER here, so the subtraction cannot wrap. Example: 10 bytes in
       hand with a prefix of 8 need 12, so 0 is returned. */
    if (size - EVM_PROTO_HEADER < length)
        return 0;
    *payload = buffer + EVM_PROTO_HEADER;
    *payloadLength = length;
    /* The whole frame's size, so the caller can drop exactly that many bytes: a prefix of 9
       returns 13. payload points into the caller's buffer and is valid only while that buffer is. */
    return (int)(EVM_PROTO_HEADER + length);
}

/* Writes the header and the common payload start; returns where the body goes. */
static uint8_t* begin(uint8_t* out, size_t bodyLength, uint8_t type, uint32_t id)
{
    /* The prefix counts type and id as well as the body: a 3-byte body gives a prefix of 8. */
    put32(out, (uint32_t)(BODY_AT + bodyLength));
    out[EVM_PROTO_HEADER] = type;
    put32(out + EVM_PROTO_HEADER + ID_AT, id);
    /* The body starts 9 bytes into the frame: 4 of prefix, 1 of type, 4 of id. */
    return out + EVM_PROTO_HEADER + BODY_AT;
}

/* A close request with its empty body is therefore 9 bytes. */
static size_t frameSize(size_t bodyLength) { return EVM_PROTO_HEADER + BODY_AT + bodyLength; }

/* Only bit 0 may be set: flags 0x02 or 0x03 are refused. */
static int validFlags(uint8_t flags) { return (flags & ~EVM_TRANSFER_NULL_BUFFER) == 0; }

/* Two passes over the type: the first sizes and checks the message, the second writes it, and only
   after the capacity check, so nothing is written to out when 0 is returned. */
size_t evm_proto_encode_request(const EvmRequest* r, uint8_t* out, size_t capacity)
{
    size_t body;
    switch (r->type) {
    case EVM_MSG_HELLO:
        if (r->tokenLength > EVM_PROTO_MAX_TOKEN)
            return 0;
        /* Magic (4), version (2), token length (2), then the token: a 10-byte token gives a body
           of 18. */
        body = 8u + r->tokenLength;
        break;
    /* The handle word plus EVM_PROTO_CONFIG_WORDS words of 4 bytes: 68 bytes. */
    case EVM_MSG_INIT: body = 4u + 4u * EVM_PROTO_CONFIG_WORDS; break;
    case EVM_MSG_CLOSE: body = 0; break;
    case EVM_MSG_SUBSCRIBE: body = 1; break;
    case EVM_MSG_READ:
    case EVM_MSG_WRITE:
        /* Reads and writes alike carry dataLength bytes of data, and that length must equal
           evm_proto_transfer_bytes: count 3 without flags needs 3, and the null-buffer flag needs
           0. */
        if (!validFlags(r->flags) || r->dataLength != evm_proto_transfer_bytes(r->count, r->flags))
            return 0;
        /* Device, register and count (4 bytes each), flags (1), data length (1), then the data: 14
           + n. */
        body = 14u + r->dataLength;
        break;
    default: return 0;
    }
    if (frameSize(body) > capacity)
        return 0;
    uint8_t* p = begin(out, body, r->type, r->id);
    switch (r->type) {
    case EVM_MSG_HELLO:
        memcpy(p, helloMagic, 4);
        put16(p + 4, r->version);
        put16(p + 6, r->tokenLength);
        memcpy(p + 8, r->token, r->tokenLength);
        break;
    case EVM_MSG_SUBSCRIBE: p[0] = r->flags; break;
    case EVM_MSG_INIT:
        put32(p, (uint32_t)r->handle);
        for (int i = 0; i < EVM_PROTO_CONFIG_WORDS; ++i)
            put32(p + 4 + 4 * i, (uint32_t)r->config[i]);
        break;
    case EVM_MSG_READ:
    case EVM_MSG_WRITE:
        put32(p, (uint32_t)r->device);
        put32(p + 4, (uint32_t)r->reg);
        put32(p + 8, (uint32_t)r->count);
        p[12] = r->flags;
        p[13] = r->dataLength;
        memcpy(p + 14, r->data, r->dataLength);
        break;
    }
    return frameSize(body);
}

size_t evm_proto_encode_reply(const EvmReply* r, uint8_t* out, size_t capacity)
{
    size_t body;
    switch (r->type) {
    /* Status byte plus the 16-bit version. */
    case EVM_MSG_HELLO | EVM_MSG_REPLY: body = 3; break;
    case EVM_MSG_INIT | EVM_MSG_REPLY: body = 4u + 4u * EVM_PROTO_CONFIG_WORDS; break;
    case EVM_MSG_CLOSE | EVM_MSG_REPLY: body = 4; break;
    case EVM_MSG_SUBSCRIBE | EVM_MSG_REPLY: body = 1; break;
    case EVM_MSG_READ | EVM_MSG_REPLY:
    case EVM_MSG_WRITE | EVM_MSG_REPLY:
        /* A reply carries no count, so its data length is bounded only by EVM_PROTO_MAX_DATA and
           not tied to a transfer size. */
        if (r->dataLength > EVM_PROTO_MAX_DATA)
            return 0;
        /* Result (4), data length (1), then the data. */
        body = 5u + r->dataLength;
        break;
    default: return 0;
    }
    if (frameSize(body) > capacity)
        return 0;
    uint8_t* p = begin(out, body, r->type, r->id);
    switch (r->type) {
    case EVM_MSG_HELLO | EVM_MSG_REPLY:
        p[0] = r->status;
        put16(p + 1, r->version);
        break;
    case EVM_MSG_INIT | EVM_MSG_REPLY:
        put32(p, (uint32_t)r->result);
        for (int i = 0; i < EVM_PROTO_CONFIG_WORDS; ++i)
            put32(p + 4 + 4 * i, (uint32_t)r->config[i]);
        break;
    case EVM_MSG_CLOSE | EVM_MSG_REPLY: put32(p, (uint32_t)r->result); break;
    case EVM_MSG_SUBSCRIBE | EVM_MSG_REPLY: p[0] = r->status; break;
    /* Reached only by read and write replies: every other type has already returned 0 in the first
       switch. */
    default:
        put32(p, (uint32_t)r->result);
        p[4] = r->dataLength;
        memcpy(p + 5, r->data, r->dataLength);
        break;
    }
    return frameSize(body);
}

/* r is zeroed first, so fields a type does not carry read as 0. On -1, the fields decoded before
   the failing check are still set. */
int evm_proto_decode_request(const uint8_t* payload, size_t length, EvmRequest* r)
{
    /* The payload bound is checked here too, independently of take_frame: a payload over 512 bytes
       is refused even when a version 2 limit let it through framing. */
    if (length < BODY_AT || length > EVM_PROTO_MAX_PAYLOAD)
        return -1;
    memset(r, 0, sizeof *r);
    r->type = payload[0];
    r->id = get32(payload + ID_AT);
    const uint8_t* p = payload + BODY_AT;
    const size_t body = length - BODY_AT;
    switch (r->type) {
    case EVM_MSG_HELLO:
        /* The size is checked before the magic and both lengths are read, so no read runs past the
           payload. */
        if (body < 8 || memcmp(p, helloMagic, 4) != 0)
            return -1;
        r->version = get16(p + 4);
        r->tokenLength = get16(p + 6);
        /* Both the token bound and the exact body size: trailing bytes after the token are refused
           as surely as a short token. */
        if (r->tokenLength > EVM_PROTO_MAX_TOKEN || body != 8u + r->tokenLength)
            return -1;
        memcpy(r->token, p + 8, r->tokenLength);
        return 0;
    case EVM_MSG_INIT:
        if (body != 4u + 4u * EVM_PROTO_CONFIG_WORDS)
            return -1;
        r->handle = (int32_t)get32(p);
        for (int i = 0; i < EVM_PROTO_CONFIG_WORDS; ++i)
            r->config[i] = (int32_t)get32(p + 4 + 4 * i);
        return 0;
    case EVM_MSG_CLOSE: return body == 0 ? 0 : -1;
    case EVM_MSG_SUBSCRIBE:
        /* Only bit 0 may be set, so the byte is 0 or 1. */
        if (body != 1 || (p[0] & ~1u) != 0)
            return -1;
        r->flags = p[0];
        return 0;
    case EVM_MSG_READ:
    case EVM_MSG_WRITE:
        /* The fixed 14 bytes are checked first, so p[13] is inside the payload before dataLength
           is trusted. */
        if (body < 14)
            return -1;
        r->device = (int32_t)get32(p);
        r->reg = (int32_t)get32(p + 4);
        r->count = (int32_t)get32(p + 8);
        r->flags = p[12];
        r->dataLength = p[13];
        /* Example: count 4 without flags needs dataLength 4 and a body of exactly 18; a body of 19
           fails. */
        if (!validFlags(r->flags) || r->dataLength != evm_proto_transfer_bytes(r->count, r->flags) ||
            body != 14u + r->dataLength)
            return -1;
        memcpy(r->data, p + 14, r->dataLength);
        return 0;
    default: return -1;
    }
}

int evm_proto_decode_reply(const uint8_t* payload, size_t length, EvmReply* r)
{
    /* Same envelope checks and zeroing as decode_request. */
    if (length < BODY_AT || length > EVM_PROTO_MAX_PAYLOAD)
        return -1;
    memset(r, 0, sizeof *r);
    r->type = payload[0];
    r->id = get32(payload + ID_AT);
    const uint8_t* p = payload + BODY_AT;
    const size_t body = length - BODY_AT;
    switch (r->type) {
    case EVM_MSG_HELLO | EVM_MSG_REPLY:
        if (body != 3)
            return -1;
        r->status = p[0];
        r->version = get16(p + 1);
        return 0;
    case EVM_MSG_INIT | EVM_MSG_REPLY:
        if (body != 4u + 4u * EVM_PROTO_CONFIG_WORDS)
            return -1;
        r->result = (int32_t)get32(p);
        for (int i = 0; i < EVM_PROTO_CONFIG_WORDS; ++i)
            r->config[i] = (int32_t)get32(p + 4 + 4 * i);
        return 0;
    case EVM_MSG_CLOSE | EVM_MSG_REPLY:
        if (body != 4)
            return -1;
        r->result = (int32_t)get32(p);
        return 0;
    case EVM_MSG_SUBSCRIBE | EVM_MSG_REPLY:
        if (body != 1)
            return -1;
        r->status = p[0];
        return 0;
    case EVM_MSG_READ | EVM_MSG_REPLY:
    case EVM_MSG_WRITE | EVM_MSG_REPLY:
        /* The fixed 5 bytes are needed before p[4] is read. */
        if (body < 5)
            return -1;
        r->result = (int32_t)get32(p);
        r->dataLength = p[4];
        /* A data length over 64 is refused before the copy, so r->data cannot overflow. */
        if (r->dataLength > EVM_PROTO_MAX_DATA || body != 5u + r->dataLength)
            return -1;
        memcpy(r->data, p + 5, r->dataLength);
        return 0;
    default: return -1;
    }
}

/* ---- version 2: batches and notices ---- */

static int validItem(const EvmBatchItem* item)
{
    /* Operation 0 is a read and 1 a write; any other value, a flag beyond bit 0, or a data length
       that differs from the transfer size fails. */
    return item->operation <= 1 && validFlags(item->flags) &&
           item->dataLength == evm_proto_transfer_bytes(item->count, item->flags);
}

/* Every item is checked and sized before anything is written, so a bad item anywhere returns 0 and
   leaves out untouched. */
size_t evm_proto_encode_batch(uint32_t id, const EvmBatchItem* items, uint16_t count, uint8_t* out, size_t capacity)
{
    if (count == 0 || count > EVM_PROTO_MAX_BATCH)
        return 0;
    /* The 2 is the count field, and each item adds 15 fixed bytes plus its data: two items of 4
       and 0 bytes give 2 + 19 + 15 = 36. */
    size_t body = 2;
    for (uint16_t i = 0; i < count; ++i) {
        if (!validItem(&items[i]))
            return 0;
        body += 15u + items[i].dataLength;
    }
    /* With at most 256 items of 15 + 64 bytes each, the payload reaches 5 + 2 + 20224 = 20231
       bytes. */
    if (BODY_AT + body > EVM_PROTO_MAX_PAYLOAD_V2 || frameSize(body) > capacity)
        return 0;
    uint8_t* p = begin(out, body, EVM_MSG_BATCH, id);
    put16(p, count);
    p += 2;
    for (uint16_t i = 0; i < count; ++i) {
        const EvmBatchItem* item = &items[i];
        p[0] = item->operation;
        p[1] = item->flags;
        put32(p + 2, (uint32_t)item->device);
        put32(p + 6, (uint32_t)item->reg);
        put32(p + 10, (uint32_t)item->count);
        p[14] = item->dataLength;
        memcpy(p + 15, item->data, item->dataLength);
        /* Advances by exactly what this item wrote, matching the sizing loop. */
        p += 15u + item->dataLength;
    }
    return frameSize(body);
}

/* items must hold at least n entries; n is at most EVM_PROTO_MAX_BATCH, so a full array of that
   size always fits. */
int evm_proto_decode_batch(const uint8_t* payload, size_t length, uint32_t* id, EvmBatchItem* items, uint16_t* count)
{
    /* Room for type, id and the count field is checked first; the type is checked too, so a caller
       may pass any payload. */
    if (length < BODY_AT + 2 || length > EVM_PROTO_MAX_PAYLOAD_V2 || payload[0] != EVM_MSG_BATCH)
        return -1;
    *id = get32(payload + ID_AT);
    const uint8_t* p = payload + BODY_AT;
    const uint8_t* end = payload + length;
    const uint16_t n = get16(p);
    p += 2;
    /* A count of zero is refused, as the encoder also refuses it. */
    if (n == 0 || n > EVM_PROTO_MAX_BATCH)
        return -1;
    for (uint16_t i = 0; i < n; ++i) {
        /* The fixed 15 bytes of this item must be present before any of its fields are read. */
        if (end - p < 15)
            return -1;
        EvmBatchItem* item = &items[i];
        memset(item, 0, sizeof *item);
        item->operation = p[0];
        item->flags = p[1];
        item->device = (int32_t)get32(p + 2);
        item->reg = (int32_t)get32(p + 6);
        item->count = (int32_t)get32(p + 10);
        item->dataLength = p[14];
        /* validItem ties dataLength to count and flags, and then the data itself must fit in what
           is left. */
        if (!validItem(item) || (size_t)(end - p) < 15u + item->dataLength)
            return -1;
        memcpy(item->data, p + 15, item->dataLength);
        p += 15u + item->dataLength;
    }
    /* Trailing bytes after the last item make the frame invalid. */
    if (p != end)
        return -1;
    *count = n;
    return 0;
}

/* items holds the buffers after the calls; only the first `made` are sent, each as a length byte
   and its data. */
size_t evm_proto_encode_batch_reply(uint32_t id, int32_t result, uint16_t failedIndex, const EvmBatchItem* items,
                                    uint16_t made, uint8_t* out, size_t capacity)
{
    if (made > EVM_PROTO_MAX_BATCH)
        return 0;
    /* Result (4), failed index (2), calls made (2). */
    size_t body = 8;
    for (uint16_t i = 0; i < made; ++i) {
        if (items[i].dataLength > EVM_PROTO_MAX_DATA)
            return 0;
        body += 1u + items[i].dataLength;
    }
    if (BODY_AT + body > EVM_PROTO_MAX_PAYLOAD_V2 || frameSize(body) > capacity)
        return 0;
    uint8_t* p = begin(out, body, EVM_MSG_BATCH | EVM_MSG_REPLY, id);
    put32(p, (uint32_t)result);
    put16(p + 4, failedIndex);
    put16(p + 6, made);
    p += 8;
    for (uint16_t i = 0; i < made; ++i) {
        p[0] = items[i].dataLength;
        memcpy(p + 1, items[i].data, items[i].dataLength);
        p += 1u + items[i].dataLength;
    }
    return frameSize(body);
}

int evm_proto_decode_batch_reply(const uint8_t* payload, size_t length, uint16_t count, uint32_t* id, int32_t* result,
                                 uint16_t* failedIndex, uint16_t* made, EvmBatchItem* items)
{
    /* The 8 fixed bytes must be present, and the type must be a batch reply. */
    if (length < BODY_AT + 8 || length > EVM_PROTO_MAX_PAYLOAD_V2 || payload[0] != (EVM_MSG_BATCH | EVM_MSG_REPLY))
        return -1;
    *id = get32(payload + ID_AT);
    const uint8_t* p = payload + BODY_AT;
    const uint8_t* end = payload + length;
    *result = (int32_t)get32(p);
    *failedIndex = get16(p + 4);
    *made = get16(p + 6);
    p += 8;
    /* All made and none failed, or the failed one is the last made. */
    if (*made > count)
        return -1;
    /* Example with count 3: result 0 needs failed index 3 and made 3; a nonzero result with failed
       index 1 needs made 2. */
    if (*result == 0 ? (*failedIndex != count || *made != count) : (*failedIndex >= count || *made != *failedIndex + 1))
        return -1;
    for (uint16_t i = 0; i < *made; ++i) {
        /* p >= end is checked before p[0] is read; each length byte must equal the request item's
           dataLength and its data must fit. */
        if (p >= end || p[0] != items[i].dataLength || (size_t)(end - p) < 1u + p[0])
            return -1;
        /* The data goes straight into the caller's items, so a later -1 can leave earlier items
           already overwritten. */
        memcpy(items[i].data, p + 1, p[0]);
        p += 1u + p[0];
    }
    return p == end ? 0 : -1;
}

/* Notices carry no request id; EVM_NOTICE_FLAG_LOST is the only flag allowed. */
size_t evm_proto_encode_notice(uint8_t flags, const EvmNoticeItem* items, uint16_t count, uint8_t* out, size_t capacity)
{
    if (count > EVM_PROTO_MAX_NOTICES || (flags & ~EVM_NOTICE_FLAG_LOST) != 0)
        return 0;
    /* Flags (1) and count (2), then 9 fixed bytes per register plus its data. */
    size_t body = 3;
    for (uint16_t i = 0; i < count; ++i) {
        if (items[i].dataLength > EVM_PROTO_MAX_DATA)
            return 0;
        body += 9u + items[i].dataLength;
    }
    if (BODY_AT + body > EVM_PROTO_MAX_PAYLOAD_V2 || frameSize(body) > capacity)
        return 0;
    /* The id is always 0 for a notice, and decode_notice refuses any other. */
    uint8_t* p = begin(out, body, EVM_MSG_NOTICE, 0);
    p[0] = flags;
    put16(p + 1, count);
    p += 3;
    for (uint16_t i = 0; i < count; ++i) {
        put32(p, (uint32_t)items[i].device);
        put32(p + 4, (uint32_t)items[i].reg);
        p[8] = items[i].dataLength;
        memcpy(p + 9, items[i].data, items[i].dataLength);
        p += 9u + items[i].dataLength;
    }
    return frameSize(body);
}

int evm_proto_decode_notice(const uint8_t* payload, size_t length, uint8_t* flags, EvmNoticeItem* items, uint16_t* count)
{
    /* Type, id and the 3 fixed body bytes are checked before anything is read; a nonzero id is
       refused. */
    if (length < BODY_AT + 3 || length > EVM_PROTO_MAX_PAYLOAD_V2 || payload[0] != EVM_MSG_NOTICE ||
        get32(payload + ID_AT) != 0)
        return -1;
    const uint8_t* p = payload + BODY_AT;
    const uint8_t* end = payload + length;
    *flags = p[0];
    const uint16_t n = get16(p + 1);
    p += 3;
    /* Unknown flags or more than EVM_PROTO_MAX_NOTICES registers fail before any item is touched. */
    if ((*flags & ~EVM_NOTICE_FLAG_LOST) != 0 || n > EVM_PROTO_MAX_NOTICES)
        return -1;
    for (uint16_t i = 0; i < n; ++i) {
        /* The 9 fixed bytes of this item must be present before they are read. */
        if (end - p < 9)
            return -1;
        EvmNoticeItem* item = &items[i];
        memset(item, 0, sizeof *item);
        item->device = (int32_t)get32(p);
        item->reg = (int32_t)get32(p + 4);
        item->dataLength = p[8];
        /* The 64-byte bound keeps item->data from overflowing, and the data must fit in what is
           left. */
        if (item->dataLength > EVM_PROTO_MAX_DATA || (size_t)(end - p) < 9u + item->dataLength)
            return -1;
        memcpy(item->data, p + 9, item->dataLength);
        p += 9u + item->dataLength;
    }
    /* Bytes after the last register make the notice invalid; count is set only on success. */
    if (p != end)
        return -1;
    *count = n;
    return 0;
}
