/* The board server's wire protocol: frames and their encoding, pure functions
 * with no I/O, shared by evm-boardd and the remote board library (which is C and
 * loaded into any host, so this unit is plain C too).
 *
 * A frame is a 4-byte little-endian payload length, then the payload:
 *   type (1 byte), request id (4 bytes LE), body.
 * Every integer is little-endian; signed ones are two's complement. A payload is
 * 5..EVM_PROTO_MAX_PAYLOAD bytes; anything else ends the connection. A reply has
 * its request's type with bit 7 set and echoes its request id. The layout of each
 * body is in docs/board-server.md. */
#ifndef EVM_BOARD_PROTOCOL_H
#define EVM_BOARD_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    EVM_PROTO_VERSION = 2,        /* the newest this side speaks */
    EVM_PROTO_VERSION_1 = 1,      /* the oldest it still speaks */
    EVM_PROTO_HEADER = 4,         /* length prefix */
    EVM_PROTO_MAX_PAYLOAD = 512,  /* version 1, and any frame before the greeting */
    EVM_PROTO_MAX_FRAME = EVM_PROTO_HEADER + EVM_PROTO_MAX_PAYLOAD,
    EVM_PROTO_MAX_PAYLOAD_V2 = 32768, /* version 2: a batch, a notice */
    EVM_PROTO_MAX_FRAME_V2 = EVM_PROTO_HEADER + EVM_PROTO_MAX_PAYLOAD_V2,
    EVM_PROTO_MAX_BATCH = 256,    /* calls in one batch frame */
    EVM_PROTO_MAX_NOTICES = 128,  /* registers in one notice frame */
    EVM_PROTO_MAX_TOKEN = 256,
    EVM_PROTO_MAX_DATA = 64,      /* bytes of one read or write */
    EVM_PROTO_CONFIG_WORDS = 16
};

enum EvmProtoType {
    EVM_MSG_HELLO = 0x01,
    EVM_MSG_INIT = 0x02,
    EVM_MSG_CLOSE = 0x03,
    EVM_MSG_READ = 0x04,
    EVM_MSG_WRITE = 0x05,
    EVM_MSG_BATCH = 0x06,         /* version 2: calls run in order, whole */
    EVM_MSG_SUBSCRIBE = 0x07,     /* version 2: notices on (flags bit 0) or off */
    EVM_MSG_NOTICE = 0x10,        /* version 2, server to client, unasked: never a reply */
    EVM_MSG_REPLY = 0x80          /* or-ed into the request's type */
};

/* Notice flags. */
enum { EVM_NOTICE_FLAG_LOST = 0x01 /* notices were dropped: read again */ };

/* Answer to a hello. */
enum EvmProtoHelloStatus {
    EVM_HELLO_OK = 0,
    EVM_HELLO_VERSION = 1,        /* the server speaks another version */
    EVM_HELLO_TOKEN = 2           /* token missing or wrong */
};

/* Transfer flags. */
enum { EVM_TRANSFER_NULL_BUFFER = 0x01 };

typedef struct EvmRequest {
    uint8_t type;
    uint32_t id;
    /* hello */
    uint16_t version;
    uint16_t tokenLength;
    uint8_t token[EVM_PROTO_MAX_TOKEN];
    /* init */
    int32_t handle;
    int32_t config[EVM_PROTO_CONFIG_WORDS];
    /* read, write */
    int32_t device;
    int32_t reg;
    int32_t count;
    uint8_t flags;
    uint8_t dataLength;
    uint8_t data[EVM_PROTO_MAX_DATA];
} EvmRequest;

typedef struct EvmReply {
    uint8_t type;                 /* the request's type, bit 7 set */
    uint32_t id;
    /* hello */
    uint8_t status;
    uint16_t version;
    /* init, close, read, write */
    int32_t result;
    /* init: the block after the call */
    int32_t config[EVM_PROTO_CONFIG_WORDS];
    /* read, write: the buffer after the call */
    uint8_t dataLength;
    uint8_t data[EVM_PROTO_MAX_DATA];
} EvmReply;

/* One call of a batch frame, and in its reply the buffer after the call. */
typedef struct EvmBatchItem {
    uint8_t operation;            /* 0 read, 1 write */
    uint8_t flags;                /* EVM_TRANSFER_NULL_BUFFER */
    int32_t device;
    int32_t reg;
    int32_t count;
    uint8_t dataLength;           /* evm_proto_transfer_bytes(count, flags) */
    uint8_t data[EVM_PROTO_MAX_DATA];
} EvmBatchItem;

/* One register another client wrote. */
typedef struct EvmNoticeItem {
    int32_t device;
    int32_t reg;
    uint8_t dataLength;
    uint8_t data[EVM_PROTO_MAX_DATA];
} EvmNoticeItem;

/* Bytes of a transfer's buffer that travel: none for a null buffer, else the
 * count clamped to 0..EVM_PROTO_MAX_DATA. */
uint8_t evm_proto_transfer_bytes(int32_t count, uint8_t flags);

/* Looks for one whole frame at the start of `buffer`. Returns the frame's total
 * size (header included) with `*payload` and `*payloadLength` set; 0 when more
 * bytes are needed; -1 when the length prefix is out of bounds (the stream can
 * no longer be trusted). */
int evm_proto_take_frame(const uint8_t* buffer, size_t size, const uint8_t** payload, size_t* payloadLength);

/* Encode a whole frame (header included) into `out` of `capacity` bytes. Return
 * its size, or 0 when the message is not valid (a hello's token too long, a
 * transfer whose data length does not match its count) or does not fit. */
size_t evm_proto_encode_request(const EvmRequest* request, uint8_t* out, size_t capacity);
size_t evm_proto_encode_reply(const EvmReply* reply, uint8_t* out, size_t capacity);

/* Decode one payload. Return 0 when it is a well-formed message, -1 otherwise
 * (unknown type, wrong size for its type, bad magic, inconsistent lengths). */
int evm_proto_decode_request(const uint8_t* payload, size_t length, EvmRequest* request);
int evm_proto_decode_reply(const uint8_t* payload, size_t length, EvmReply* reply);

/* As evm_proto_take_frame, with payloads of up to `maxPayload` bytes (version 2:
 * EVM_PROTO_MAX_PAYLOAD_V2). */
int evm_proto_take_frame_limit(const uint8_t* buffer, size_t size, size_t maxPayload, const uint8_t** payload,
                               size_t* payloadLength);

/* Version 2 frames. A batch request's body: count (u16, 1..EVM_PROTO_MAX_BATCH),
 * then per call: operation (u8), flags (u8), device, register, count (i32 each),
 * n (u8), n bytes. Its reply's body: result (i32: 0, or the code of the call that
 * failed), failed index (u16: the count when none failed), calls made (u16: all,
 * or up to the failed one included), then per call made: n (u8, as in the request),
 * the n bytes of its buffer after the call. Encoders return the frame's size or 0
 * (invalid, or beyond `capacity`); decoders 0 or -1. `items` holds
 * EVM_PROTO_MAX_BATCH entries; a reply is checked against its request's items. */
size_t evm_proto_encode_batch(uint32_t id, const EvmBatchItem* items, uint16_t count, uint8_t* out, size_t capacity);
int evm_proto_decode_batch(const uint8_t* payload, size_t length, uint32_t* id, EvmBatchItem* items, uint16_t* count);
size_t evm_proto_encode_batch_reply(uint32_t id, int32_t result, uint16_t failedIndex, const EvmBatchItem* items,
                                    uint16_t made, uint8_t* out, size_t capacity);
/* Fills the data of items[0..*made-1] from the reply; -1 when the reply does not
 * fit the request (`count` items): a made count beyond it, a data length that is
 * not the request's, a failed index with no failure or after the calls made. */
int evm_proto_decode_batch_reply(const uint8_t* payload, size_t length, uint16_t count, uint32_t* id, int32_t* result,
                                 uint16_t* failedIndex, uint16_t* made, EvmBatchItem* items);

/* A notice: id 0, type EVM_MSG_NOTICE (no reply bit), body: flags (u8), count
 * (u16, 0..EVM_PROTO_MAX_NOTICES), then per register: device, register (i32
 * each), n (u8, 0..64), n bytes as written. `items` holds EVM_PROTO_MAX_NOTICES. */
size_t evm_proto_encode_notice(uint8_t flags, const EvmNoticeItem* items, uint16_t count, uint8_t* out, size_t capacity);
int evm_proto_decode_notice(const uint8_t* payload, size_t length, uint8_t* flags, EvmNoticeItem* items, uint16_t* count);

/* The server's default Unix socket: $XDG_RUNTIME_DIR/evm-boardd.sock, or
 * /run/user/<uid>/evm-boardd.sock without that variable. Returns 0, or -1 when it
 * does not fit in `capacity` bytes. */
int evm_proto_default_socket(char* out, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif
