/* Encoding and decoding of the board server's frames; see BoardProtocol.h. */
#include "BoardProtocol.h"

#include <string.h>

static const uint8_t helloMagic[4] = {'E', 'V', 'M', 'B'};

enum { ID_AT = 1, BODY_AT = 5 };

static void put16(uint8_t* p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static void put32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

static uint16_t get16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

static uint32_t get32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

uint8_t evm_proto_transfer_bytes(int32_t count, uint8_t flags)
{
    if (flags & EVM_TRANSFER_NULL_BUFFER)
        return 0;
    if (count <= 0)
        return 0;
    return (uint8_t)(count > EVM_PROTO_MAX_DATA ? EVM_PROTO_MAX_DATA : count);
}

int evm_proto_take_frame(const uint8_t* buffer, size_t size, const uint8_t** payload, size_t* payloadLength)
{
    if (size < EVM_PROTO_HEADER)
        return 0;
    const uint32_t length = get32(buffer);
    if (length < BODY_AT || length > EVM_PROTO_MAX_PAYLOAD)
        return -1;
    if (size - EVM_PROTO_HEADER < length)
        return 0;
    *payload = buffer + EVM_PROTO_HEADER;
    *payloadLength = length;
    return (int)(EVM_PROTO_HEADER + length);
}

/* Writes the header and the common payload start; returns where the body goes. */
static uint8_t* begin(uint8_t* out, size_t bodyLength, uint8_t type, uint32_t id)
{
    put32(out, (uint32_t)(BODY_AT + bodyLength));
    out[EVM_PROTO_HEADER] = type;
    put32(out + EVM_PROTO_HEADER + ID_AT, id);
    return out + EVM_PROTO_HEADER + BODY_AT;
}

static size_t frameSize(size_t bodyLength) { return EVM_PROTO_HEADER + BODY_AT + bodyLength; }

static int validFlags(uint8_t flags) { return (flags & ~EVM_TRANSFER_NULL_BUFFER) == 0; }

size_t evm_proto_encode_request(const EvmRequest* r, uint8_t* out, size_t capacity)
{
    size_t body;
    switch (r->type) {
    case EVM_MSG_HELLO:
        if (r->tokenLength > EVM_PROTO_MAX_TOKEN)
            return 0;
        body = 8u + r->tokenLength;
        break;
    case EVM_MSG_INIT: body = 4u + 4u * EVM_PROTO_CONFIG_WORDS; break;
    case EVM_MSG_CLOSE: body = 0; break;
    case EVM_MSG_READ:
    case EVM_MSG_WRITE:
        if (!validFlags(r->flags) || r->dataLength != evm_proto_transfer_bytes(r->count, r->flags))
            return 0;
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
    case EVM_MSG_HELLO | EVM_MSG_REPLY: body = 3; break;
    case EVM_MSG_INIT | EVM_MSG_REPLY: body = 4u + 4u * EVM_PROTO_CONFIG_WORDS; break;
    case EVM_MSG_CLOSE | EVM_MSG_REPLY: body = 4; break;
    case EVM_MSG_READ | EVM_MSG_REPLY:
    case EVM_MSG_WRITE | EVM_MSG_REPLY:
        if (r->dataLength > EVM_PROTO_MAX_DATA)
            return 0;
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
    default:
        put32(p, (uint32_t)r->result);
        p[4] = r->dataLength;
        memcpy(p + 5, r->data, r->dataLength);
        break;
    }
    return frameSize(body);
}

int evm_proto_decode_request(const uint8_t* payload, size_t length, EvmRequest* r)
{
    if (length < BODY_AT || length > EVM_PROTO_MAX_PAYLOAD)
        return -1;
    memset(r, 0, sizeof *r);
    r->type = payload[0];
    r->id = get32(payload + ID_AT);
    const uint8_t* p = payload + BODY_AT;
    const size_t body = length - BODY_AT;
    switch (r->type) {
    case EVM_MSG_HELLO:
        if (body < 8 || memcmp(p, helloMagic, 4) != 0)
            return -1;
        r->version = get16(p + 4);
        r->tokenLength = get16(p + 6);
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
    case EVM_MSG_READ:
    case EVM_MSG_WRITE:
        if (body < 14)
            return -1;
        r->device = (int32_t)get32(p);
        r->reg = (int32_t)get32(p + 4);
        r->count = (int32_t)get32(p + 8);
        r->flags = p[12];
        r->dataLength = p[13];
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
    case EVM_MSG_READ | EVM_MSG_REPLY:
    case EVM_MSG_WRITE | EVM_MSG_REPLY:
        if (body < 5)
            return -1;
        r->result = (int32_t)get32(p);
        r->dataLength = p[4];
        if (r->dataLength > EVM_PROTO_MAX_DATA || body != 5u + r->dataLength)
            return -1;
        memcpy(r->data, p + 5, r->dataLength);
        return 0;
    default: return -1;
    }
}
