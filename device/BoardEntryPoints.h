/* The board library's optional entry points, beside the four every library has.
 * A library may export any of them; a program looks them up at load time and,
 * without one, goes on as before (one call at a time, no notices). Plain C: a
 * board library is C, and so is the remote board library.
 *
 *   int32_t _batchData(EvmBoardCall* calls, int32_t count, int32_t* failedIndex)
 *       Makes the calls in order, each as _readData or _writeData would, and stops
 *       at the first that does not return 0. Returns 0 with *failedIndex = count
 *       when every call returned 0; otherwise that call's result, with *failedIndex
 *       its index. The calls after it are not made. Buffers are the caller's, as
 *       with _readData and _writeData.
 *
 *   int32_t _noticeFd(void)
 *       Asks for notices of what other programs write to the board, and gives a
 *       file descriptor that is readable while _pollNotices may have some (watch
 *       it with poll() or an event loop; never read it). -1: no notices.
 *
 *   int32_t _pollNotices(EvmBoardNotice* out, int32_t capacity)
 *       Never blocks. Copies up to `capacity` notices, oldest first, and returns
 *       how many (0: none now). */
#ifndef EVM_BOARD_ENTRY_POINTS_H
#define EVM_BOARD_ENTRY_POINTS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { EVM_CALL_READ = 0, EVM_CALL_WRITE = 1 };

typedef struct EvmBoardCall {
    int32_t operation; /* EVM_CALL_READ or EVM_CALL_WRITE */
    int32_t device;
    int32_t reg;
    int32_t count;
    uint8_t* buffer;
} EvmBoardCall;

enum { EVM_NOTICE_MAX_DATA = 64, EVM_NOTICE_LOST = -1 };

/* Another program wrote `count` bytes to register `reg` of `device`, and they
 * were accepted (the write returned 0). A count of EVM_NOTICE_LOST says notices
 * were lost (too many at once, or the connection to the board was made again):
 * whatever is shown of the board should be read again. */
typedef struct EvmBoardNotice {
    int32_t device;
    int32_t reg;
    int32_t count;
    uint8_t data[EVM_NOTICE_MAX_DATA];
} EvmBoardNotice;

typedef int32_t (*EvmBatchEntry)(EvmBoardCall* calls, int32_t count, int32_t* failedIndex);
typedef int32_t (*EvmNoticeFdEntry)(void);
typedef int32_t (*EvmPollNoticesEntry)(EvmBoardNotice* out, int32_t capacity);

#ifdef __cplusplus
}
#endif

#endif
