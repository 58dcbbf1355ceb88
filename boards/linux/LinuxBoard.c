/* How the hardware board talks to the kernel; what it offers is in LinuxBoard.h. */
#define _POSIX_C_SOURCE 200809L /* O_CLOEXEC */
#include "LinuxBoard.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/spi/spidev.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

/* Holds the values read from the environment at one _init. lb_init copies what it needs into the
   board, and the two path pointers point either at the environment's strings or at the default
   literals. */
typedef struct Settings {
    const char* i2cDevice;
    const char* spiDevice;
    int codecAddress; /* -1: from the configuration block */
    int receiverAddress;
    uint8_t spiMode;
    uint32_t spiSpeedHz;
} Settings;

/* tools/use-board.sh tells this library from the simulated one by the words
 * "Linux hardware board" in it. */
static void report(const LinuxBoard* board, const char* format, ...)
{
    char line[512];
    /* The prefix always fits in the 512 bytes, so line + used stays inside the buffer. vsnprintf
       then cuts the message to the space left, so a long path truncates the line rather than
       overflowing it. */
    int used = snprintf(line, sizeof line, "Dorvak.dll (Linux hardware board): ");
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(line + used, sizeof line - (size_t)used, format, arguments);
    va_end(arguments);
    board->io->report(line);
}

static int systemError(int number)
{
    /* Only errno values 1..0xEFF are packed: the largest gives 0xEEFF, which stays below the
       library's own 0xEF01..0xEFFF codes. Zero, negative and larger values all become 0xEFFF.
       Example: EIO (5) gives 0xE005. */
    if (number <= 0 || number > 0xEFF)
        return LB_ERR_SYSTEM_UNKNOWN;
    return LB_ERR_SYSTEM | number;
}

static const char* describe(int result)
{
    if (result == LB_ERR_SHORT)
        return "short transfer";
    /* This undoes systemError: any code strictly between 0xE000 and 0xEF01 carries an errno in its
       low 12 bits. 0xEFFF and every other code fall through to the generic text. */
    if (result > LB_ERR_SYSTEM && result < LB_ERR_NOT_OPEN)
        return strerror(result - LB_ERR_SYSTEM);
    return "unknown system error";
}

/* Decimal, or hexadecimal after 0x; nothing else, not even spaces, and no octal
 * surprise from a leading 0. */
static int parseNumber(const char* text, unsigned long maximum, unsigned long* value)
{
    unsigned long base = 10;
    /* Only a leading 0x or 0X switches to hexadecimal. "010" stays decimal 10, and "0x" with
       nothing after it is rejected by the empty check below. */
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    if (*text == '\0')
        return 0;
    unsigned long result = 0;
    for (; *text; ++text) {
        unsigned long digit;
        if (*text >= '0' && *text <= '9')
            digit = (unsigned long)(*text - '0');
        else if (base == 16 && *text >= 'a' && *text <= 'f')
            digit = (unsigned long)(*text - 'a' + 10);
        else if (base == 16 && *text >= 'A' && *text <= 'F')
            digit = (unsigned long)(*text - 'A' + 10);
        else
            return 0;
        /* This tests result * base + digit <= maximum without ever computing a value that could
           overflow. Example with maximum 0x77 (119) and "200": after "20", result is 20 and digit
           is 0, and 20 > 119 / 10 = 11, so the text is rejected. */
        if (digit > maximum || result > (maximum - digit) / base)
            return 0;
        result = result * base + digit;
    }
    *value = result;
    return 1;
}

static int readPath(const LinuxBoard* board, const char* name, const char* fallback, const char** path)
{
    const char* text = board->io->getenv(name);
    /* An unset variable takes the default; only a set value is checked. */
    if (!text) {
        *path = fallback;
        return 1;
    }
    /* An empty value is an error, not a request for the default, so _init fails rather than
       opening the default node. */
    if (*text == '\0') {
        report(board, "%s is set but empty; set it to a device node or unset it", name);
        return 0;
    }
    *path = text;
    return 1;
}

static int readNumber(const LinuxBoard* board, const char* name, unsigned long fallback, unsigned long minimum,
                      unsigned long maximum, const char* expected, unsigned long* value)
{
    const char* text = board->io->getenv(name);
    if (!text) {
        *value = fallback;
        return 1;
    }
    /* parseNumber already enforces the maximum, so only the minimum is left to test here. */
    if (!parseNumber(text, maximum, value) || *value < minimum) {
        report(board, "%s=\"%s\" is not valid: expected %s", name, text, expected);
        return 0;
    }
    return 1;
}

/* Every setting is checked at every _init, so a typo shows at once, not at the
 * first switch of bus. */
static int readSettings(const LinuxBoard* board, Settings* settings)
{
    /* The checks are combined with &= rather than &&, so every setting is read and each bad one is
       reported in the same _init. */
    unsigned long codec = 0, receiver = 0, mode = 0, speed = 0;
    int ok = readPath(board, "EVM_I2C_DEVICE", LB_DEFAULT_I2C_DEVICE, &settings->i2cDevice);
    ok &= readPath(board, "EVM_SPI_DEVICE", LB_DEFAULT_SPI_DEVICE, &settings->spiDevice);
    settings->codecAddress = -1;
    /* The codec has no numeric default here: while unset it stays -1, and lb_init then takes the
       address from configuration element 1. */
    if (board->io->getenv("EVM_CODEC_ADDRESS")) {
        const int valid = readNumber(board, "EVM_CODEC_ADDRESS", 0, 0x03, 0x77, "a 7-bit I2C address 0x03..0x77",
                                     &codec);
        ok &= valid;
        if (valid)
            settings->codecAddress = (int)codec;
    }
    ok &= readNumber(board, "EVM_RECEIVER_ADDRESS", LB_DEFAULT_RECEIVER_ADDRESS, 0x03, 0x77,
                     "a 7-bit I2C address 0x03..0x77", &receiver);
    ok &= readNumber(board, "EVM_SPI_MODE", LB_DEFAULT_SPI_MODE, 0, 3, "0, 1, 2 or 3", &mode);
    ok &= readNumber(board, "EVM_SPI_SPEED_HZ", LB_DEFAULT_SPI_SPEED_HZ, 1000, 50000000,
                     "a clock in Hz, 1000..50000000", &speed);
    /* These casts cannot lose bits, because each value was bounded by its readNumber. When any
       reading failed, ok is 0 and lb_init never uses them. */
    settings->receiverAddress = (int)receiver;
    settings->spiMode = (uint8_t)mode;
    settings->spiSpeedHz = (uint32_t)speed;
    return ok;
}

static void closeDevice(LinuxBoard* board)
{
    /* Calling this twice is harmless: fd -1 skips the close. Resetting bus to 0 keeps a closed
       board from looking like either bus. */
    if (board->fd >= 0)
        board->io->close(board->fd);
    board->fd = -1;
    board->bus = 0;
}

void lb_setup(LinuxBoard* board, const LinuxBoardIo* io)
{
    /* Zeroing alone would leave fd 0, a real descriptor. fd -1 and 0xEF01 make data calls before
       the first _init fail in route. */
    memset(board, 0, sizeof *board);
    board->io = io;
    board->fd = -1;
    board->closedResult = LB_ERR_NOT_OPEN;
}

/* ---- transfers ---- */

static int i2cTransfer(LinuxBoard* board, struct i2c_msg* messages, int count)
{
    /* I2C_RDWR sends all the messages as one combined transaction. A non-negative return is the
       number of messages done, so fewer than count means a short transfer. */
    struct i2c_rdwr_ioctl_data data = {messages, (uint32_t)count};
    int done = board->io->ioctl(board->fd, I2C_RDWR, &data);
    if (done < 0)
        return systemError(errno);
    return done < count ? LB_ERR_SHORT : 0;
}

static int i2cRead(LinuxBoard* board, int address, int reg, unsigned char* data, int count)
{
    unsigned char regByte = (unsigned char)reg;
    /* The first message writes the register byte; the second reads count bytes after a repeated
       start. route keeps count within 1..32, so it fits the uint16_t length. */
    struct i2c_msg messages[2] = {
        {(uint16_t)address, 0, 1, &regByte},
        {(uint16_t)address, I2C_M_RD, (uint16_t)count, data},
    };
    return i2cTransfer(board, messages, 2);
}

static int i2cWrite(LinuxBoard* board, int address, int reg, const unsigned char* data, int count)
{
    /* One register byte plus at most LB_MAX_COUNT data bytes, a limit route has already enforced
       before any write reaches here. */
    unsigned char frame[1 + LB_MAX_COUNT];
    frame[0] = (unsigned char)reg;
    memcpy(frame + 1, data, (size_t)count);
    struct i2c_msg message = {(uint16_t)address, 0, (uint16_t)(count + 1), frame};
    return i2cTransfer(board, &message, 1);
}

static int spiTransfer(LinuxBoard* board, const unsigned char* tx, unsigned char* rx, int length)
{
    struct spi_ioc_transfer transfer;
    /* Zeroing leaves every field not set below at 0. The clock is passed in each transfer as well
       as being set on the node at _init. */
    memset(&transfer, 0, sizeof transfer);
    transfer.tx_buf = (uintptr_t)tx;
    transfer.rx_buf = (uintptr_t)rx;
    transfer.len = (uint32_t)length;
    transfer.speed_hz = board->spiSpeedHz;
    transfer.bits_per_word = 8;
    int done = board->io->ioctl(board->fd, SPI_IOC_MESSAGE(1), &transfer);
    if (done < 0)
        return systemError(errno);
    return done < length ? LB_ERR_SHORT : 0;
}

static int spiRead(LinuxBoard* board, int reg, unsigned char* data, int count)
{
    /* For reg 0x40 and count 1, tx is [0xC0, 0x00]. The zero bytes clock out while the codec
       answers, rx[0] (received during the command byte) is dropped, and the data is rx[1]. */
    unsigned char tx[1 + LB_MAX_COUNT] = {0};
    unsigned char rx[1 + LB_MAX_COUNT] = {0};
    tx[0] = (unsigned char)(reg | LB_SPI_READ_BIT);
    int result = spiTransfer(board, tx, rx, count + 1);
    if (result == 0)
        memcpy(data, rx + 1, (size_t)count);
    return result;
}

static int spiWrite(LinuxBoard* board, int reg, const unsigned char* data, int count)
{
    unsigned char tx[1 + LB_MAX_COUNT];
    tx[0] = (unsigned char)reg;
    memcpy(tx + 1, data, (size_t)count);
    /* A NULL rx buffer discards what is clocked in during a write. */
    return spiTransfer(board, tx, NULL, count + 1);
}

/* Checks a request and says where it goes: the I2C address, or 0 on SPI. */
static int route(const LinuxBoard* board, int device, int reg, const unsigned char* buffer, int count, int* address)
{
    /* The order of checks decides which code a bad request gets: no board first, then device,
       buffer, count and register. For example, the receiver on SPI gives 0xEF02 even with a null
       buffer. */
    if (board->fd < 0)
        return board->closedResult;
    if (device == LB_CODEC)
        *address = board->codecAddress;
    else if (device == LB_RECEIVER && board->bus == LB_BUS_I2C)
        *address = board->receiverAddress;
    else
        return LB_ERR_DEVICE;
    if (!buffer)
        return LB_ERR_BUFFER;
    if (count < 1 || count > LB_MAX_COUNT)
        return LB_ERR_COUNT;
    /* On SPI, bit 7 of the command byte is the read flag, so registers above 0x7F cannot be
       written as plain addresses. */
    int highest = board->bus == LB_BUS_SPI ? 0x7F : 0xFF;
    if (reg < 0 || reg > highest)
        return LB_ERR_REGISTER;
    return 0;
}

int lb_read(LinuxBoard* board, int device, int reg, unsigned char* buffer, int count)
{
    int address = 0;
    int result = route(board, device, reg, buffer, count, &address);
    if (result != 0)
        return result;
    /* Through a buffer of our own, so a failed read leaves the caller's as it was. */
    unsigned char data[LB_MAX_COUNT] = {0};
    result = board->bus == LB_BUS_SPI ? spiRead(board, reg, data, count) : i2cRead(board, address, reg, data, count);
    if (result == 0)
        memcpy(buffer, data, (size_t)count);
    return result;
}

int lb_write(LinuxBoard* board, int device, int reg, const unsigned char* buffer, int count)
{
    int address = 0;
    int result = route(board, device, reg, buffer, count, &address);
    if (result != 0)
        return result;
    /* A write needs no private buffer: both write paths copy the caller's bytes into their own
       frame. */
    return board->bus == LB_BUS_SPI ? spiWrite(board, reg, buffer, count)
                                    : i2cWrite(board, address, reg, buffer, count);
}

/* ---- bring-up ---- */

static const char* fileKind(mode_t mode)
{
    if (S_ISREG(mode))
        return "a regular file";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a character device";
}

/* Before any transfer: is the node what the bus needs? A wrong node would
 * otherwise show only as a failed transfer, far from its cause. */
static int checkNode(LinuxBoard* board, int bus, const char* path)
{
    const char* what = bus == LB_BUS_I2C ? "not an I2C adapter" : "not an SPI device";
    struct stat info;
    if (board->io->fstat(board->fd, &info) != 0) {
        report(board, "%s: cannot examine it: %s", path, strerror(errno));
        return 0;
    }
    if (!S_ISCHR(info.st_mode)) {
        report(board, "%s: %s (it is %s, not a character device)", path, what, fileKind(info.st_mode));
        return 0;
    }
    if (bus == LB_BUS_I2C) {
        unsigned long functions = 0;
        /* Only an I2C adapter answers I2C_FUNCS. I2C_FUNC_I2C is needed for the combined I2C_RDWR
           messages that every transfer uses. */
        if (board->io->ioctl(board->fd, I2C_FUNCS, &functions) < 0) {
            report(board, "%s: %s (it does not answer I2C_FUNCS: %s)", path, what, strerror(errno));
            return 0;
        }
        if (!(functions & I2C_FUNC_I2C)) {
            report(board, "%s: the I2C adapter cannot do plain I2C transfers (SMBus only), which the codec needs",
                   path);
            return 0;
        }
    } else {
        uint8_t mode = 0;
        /* The mode is read only to prove the node is spidev; the value is discarded, and
           configureSpi writes the wanted mode next. */
        if (board->io->ioctl(board->fd, SPI_IOC_RD_MODE, &mode) < 0) {
            report(board, "%s: %s (it does not answer SPI_IOC_RD_MODE: %s)", path, what, strerror(errno));
            return 0;
        }
    }
    return 1;
}

static int configureSpi(LinuxBoard* board, const char* path)
{
    /* These are copies, because the write ioctls take pointers. The steps run in order (mode, word
       size, clock), and the first one refused stops _init. */
    uint8_t mode = board->spiMode;
    uint8_t bits = 8;
    uint32_t speed = board->spiSpeedHz;
    struct {
        unsigned long request;
        void* value;
        const char* what;
    } steps[] = {
        {SPI_IOC_WR_MODE, &mode, "mode"},
        {SPI_IOC_WR_BITS_PER_WORD, &bits, "8 bits per word"},
        {SPI_IOC_WR_MAX_SPEED_HZ, &speed, "clock"},
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
        if (board->io->ioctl(board->fd, steps[i].request, steps[i].value) < 0) {
            report(board, "%s does not take the SPI %s: %s", path, steps[i].what, strerror(errno));
            return 0;
        }
    }
    return 1;
}

int lb_init(LinuxBoard* board, int handle, const int* config)
{
    (void)handle; /* a bus change passes the old handle; the configuration says it all */
    /* Any node left open by an earlier _init is closed first, including on a bus change. A failed
       _init therefore always leaves no board open. closedResult becomes 0xEF06 only for setting or
       configuration errors; open and probe failures leave 0xEF01. */
    closeDevice(board);
    board->closedResult = LB_ERR_NOT_OPEN;

    Settings settings = {0};
    if (!readSettings(board, &settings)) {
        board->closedResult = LB_ERR_CONFIG;
        return 0;
    }
    if (!config || (config[0] != LB_BUS_I2C && config[0] != LB_BUS_SPI)) {
        report(board, "the interface configuration names no bus this library knows (1 = I2C, 3 = SPI)");
        board->closedResult = LB_ERR_CONFIG;
        return 0;
    }
    const int bus = config[0];
    /* On I2C, a valid EVM_CODEC_ADDRESS overrides the configuration block. */
    if (bus == LB_BUS_I2C && settings.codecAddress >= 0) {
        board->codecAddress = settings.codecAddress;
    } else if (bus == LB_BUS_I2C) {
        /* Element 1 is the 8-bit (write) form of the address. */
        const int address = config[1] >> 1;
        /* The range is checked on both forms. 0x46 becomes 0x23 and passes; 0x04 becomes 0x02 and
           0xF0 becomes 0x78, and both are rejected. */
        if (config[1] < 0 || config[1] > 0xFF || address < 0x03 || address > 0x77) {
            report(board, "codec address 0x%X in the interface configuration is not an I2C address", config[1]);
            board->closedResult = LB_ERR_CONFIG;
            return 0;
        }
        board->codecAddress = address;
    } else {
        /* SPI carries no address, and route sends only the codec there. */
        board->codecAddress = 0;
    }
    board->receiverAddress = settings.receiverAddress;
    board->spiMode = settings.spiMode;
    board->spiSpeedHz = settings.spiSpeedHz;

    const char* path = bus == LB_BUS_I2C ? settings.i2cDevice : settings.spiDevice;
    const int fd = board->io->open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        report(board, "cannot open %s: %s", path, strerror(errno));
        return 0;
    }
    /* fd and bus are stored before checkNode, configureSpi and the probe, because all three work
       through the board. closeDevice undoes both on any failure. */
    board->fd = fd;
    board->bus = bus;
    if (!checkNode(board, bus, path) || (bus == LB_BUS_SPI && !configureSpi(board, path))) {
        closeDevice(board);
        return 0;
    }

    unsigned char value = 0;
    /* The probe goes through lb_read, so it takes the same checks and framing as any program read. */
    const int result = lb_read(board, LB_CODEC, LB_PROBE_REGISTER, &value, 1);
    if (result != 0) {
        if (bus == LB_BUS_I2C)
            report(board,
                   "no codec answers at I2C address 0x%02X on %s: reading register 0x%02X gave 0x%04X (%s); "
                   "EVM_CODEC_ADDRESS sets the address of a board strapped otherwise",
                   board->codecAddress, path, LB_PROBE_REGISTER, result, describe(result));
        else
            report(board, "reading codec register 0x%02X over %s gave 0x%04X (%s)", LB_PROBE_REGISTER, path, result,
                   describe(result));
        closeDevice(board);
        return 0;
    }
    /* Any non-zero value means a board was found; 0 means _init failed. */
    return LB_HANDLE;
}

int lb_close(LinuxBoard* board)
{
    closeDevice(board);
    /* This also clears a 0xEF06 left by a failed _init, so data calls after _close report only
       that no board is open. */
    board->closedResult = LB_ERR_NOT_OPEN;
    return 0;
}
