/* The hardware board on Linux: the four entry points of the board-access library
 * carried over the kernel's i2c-dev (/dev/i2c-N) and spidev (/dev/spidevB.C)
 * interfaces, so any USB-to-I2C bridge or single-board computer with a kernel
 * driver reaches the codec without vendor software.
 *
 * Settings come from the environment, read again at every _init (the program
 * keeps none). A value that is set but malformed (empty included) is reported on
 * standard error and _init finds no board; the default is never used in its place.
 *
 *   EVM_I2C_DEVICE        I2C device node                 default /dev/i2c-1
 *   EVM_SPI_DEVICE        spidev device node              default /dev/spidev0.0
 *   EVM_CODEC_ADDRESS     codec's 7-bit I2C address       default: from the program's
 *                                                         configuration block, 0x23 (0x03..0x77)
 *   EVM_RECEIVER_ADDRESS  receiver's 7-bit I2C address    default 0x74 (0x03..0x77)
 *   EVM_SPI_MODE          SPI mode, CPOL/CPHA             default 0    (0..3)
 *   EVM_SPI_SPEED_HZ      SPI clock in Hz                 default 1000000 (1000..50000000)
 * Numbers are decimal or hexadecimal with 0x.
 *
 * The receiver's bridge address on the board is not documented; 0x74 is the
 * receiver's CCB address 0xE8 read as an 8-bit I2C write address, the same way
 * the codec's 0x46 becomes 0x23.
 *
 * I2C (configuration element 0 is 1). Codec: EVM_CODEC_ADDRESS when set, else the
 * 7-bit address = element 1 >> 1 (the program passes 0x46, so 0x23).
 * Receiver (device 6): EVM_RECEIVER_ADDRESS. Every transfer is one I2C_RDWR ioctl:
 *   write:  one message   addr, flags 0,        bytes [reg, data...]
 *   read:   two messages  addr, flags 0,        bytes [reg]
 *                         addr, flags I2C_M_RD, count bytes      (repeated start)
 * A receiver word goes as [sub-address, high byte, low byte], the order the
 * program passes the buffer in.
 *
 * SPI (element 0 is 3), codec only, one full-duplex transfer, 8-bit words:
 *   write:  tx [reg, data...]                    (reg 0x00..0x7F, bit 7 clear)
 *   read:   tx [reg | 0x80, 0x00 x count]; the data are rx bytes 1..count
 * The mode, 8 bits per word and the clock are set on the node at _init, and the
 * clock again in every transfer.
 *
 * _init opens the node and checks it before any transfer: a node that is not a
 * character device, or one that does not answer the interface's own query
 * (I2C_FUNCS; on SPI, SPI_IOC_RD_MODE), is reported as "not an I2C adapter" or
 * "not an SPI device" with its path, and an I2C adapter that cannot do plain
 * I2C transfers (SMBus only) is reported as such. It then reads codec register 0x40 (the first register the
 * program reads) as the probe: only a read the codec acknowledges gives a
 * non-zero handle. SPI has no acknowledge, so on SPI the probe only shows that
 * the node and its settings work. Every failed _init says why on standard error.
 *
 * Result codes of _readData and _writeData (the program shows them after
 * "WRERR"/"RDERR"):
 *   0x0000         success
 *   0xE000 + errno the kernel refused the transfer, e.g.
 *                  0xE006 ENXIO / 0xE079 EREMOTEIO: no acknowledge (NACK),
 *                  0xE06E ETIMEDOUT, 0xE005 EIO, 0xE05F EOPNOTSUPP (the adapter
 *                  cannot do combined transfers)
 *   0xEF01         no board open: _init not yet called, _close called, or the
 *                  last _init found no board
 *   0xEF02         device number not served: only 0 (codec) and 6 (receiver, on I2C)
 *   0xEF03         byte count outside 1..32
 *   0xEF04         null buffer
 *   0xEF05         short transfer: the driver did less than asked
 *   0xEF06         the last _init had a malformed setting or configuration block
 *   0xEF07         register address does not fit the frame (0x00..0xFF on I2C,
 *                  0x00..0x7F on SPI)
 * A failed read leaves the caller's buffer untouched. */
#ifndef LINUX_BOARD_H
#define LINUX_BOARD_H

#include <stdint.h>
#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    LB_ERR_SYSTEM = 0xE000,
    LB_ERR_NOT_OPEN = 0xEF01,
    LB_ERR_DEVICE = 0xEF02,
    LB_ERR_COUNT = 0xEF03,
    LB_ERR_BUFFER = 0xEF04,
    LB_ERR_SHORT = 0xEF05,
    LB_ERR_CONFIG = 0xEF06,
    LB_ERR_REGISTER = 0xEF07,
    LB_ERR_SYSTEM_UNKNOWN = 0xEFFF /* an errno too large for the low bits */
};

enum {
    LB_BUS_I2C = 1,
    LB_BUS_SPI = 3,
    LB_CODEC = 0,
    LB_RECEIVER = 6,
    LB_MAX_COUNT = 32,
    LB_PROBE_REGISTER = 0x40,
    LB_SPI_READ_BIT = 0x80,
    LB_HANDLE = 1
};

#define LB_DEFAULT_I2C_DEVICE "/dev/i2c-1"
#define LB_DEFAULT_SPI_DEVICE "/dev/spidev0.0"
#define LB_DEFAULT_RECEIVER_ADDRESS 0x74
#define LB_DEFAULT_SPI_MODE 0
#define LB_DEFAULT_SPI_SPEED_HZ 1000000u

/* The device calls, replaceable by tests. open/close/ioctl behave as the system
 * calls: -1 with errno set on failure. */
typedef struct LinuxBoardIo {
    int (*open)(const char* path, int flags);
    int (*close)(int fd);
    int (*ioctl)(int fd, unsigned long request, void* argument);
    const char* (*getenv)(const char* name);
    void (*report)(const char* line); /* one line for standard error, no newline */
    int (*fstat)(int fd, struct stat* info);
} LinuxBoardIo;

typedef struct LinuxBoard {
    const LinuxBoardIo* io;
    int fd; /* -1 while no board is open */
    int bus;
    int closedResult; /* what data calls return while no board is open */
    int codecAddress;
    int receiverAddress;
    uint8_t spiMode;
    uint32_t spiSpeedHz;
} LinuxBoard;

/* The state before the first _init. */
void lb_setup(LinuxBoard* board, const LinuxBoardIo* io);

/* The four entry points on one board state. */
int lb_init(LinuxBoard* board, int handle, const int* config);
int lb_close(LinuxBoard* board);
int lb_read(LinuxBoard* board, int device, int reg, unsigned char* buffer, int count);
int lb_write(LinuxBoard* board, int device, int reg, const unsigned char* buffer, int count);

#ifdef __cplusplus
}
#endif

#endif
