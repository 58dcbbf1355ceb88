// The hardware board against a fake kernel: the exact I2C and SPI transactions,
// the settings from the environment, and every failure path with its code.
#include "LinuxBoard.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/spi/spidev.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// One message of an I2C_RDWR call as the fake recorded it.
struct Message {
    int addr, flags, len;
    Bytes bytes;  // what was sent; empty for a read message
};

// One device call as the kernel saw it.
struct Call {
    // Which fields are filled depends on kind: path and flags for Open, fd for Close, the rest for
    // Ioctl.
    enum Kind { Open, Close, Ioctl } kind = Open;
    std::string path;
    int flags = 0;
    int fd = -1;
    unsigned long request = 0;
    std::vector<Message> messages;  // I2C_RDWR
    Bytes tx;                       // SPI transfer
    bool hasRx = false;
    // Copied from the spi_ioc_transfer of an SPI_IOC_MESSAGE(1).
    uint32_t len = 0, speed = 0, bits = 0;
    uint32_t value = 0;  // the setting of SPI_IOC_WR_*
};

// What the next ioctl does: fail with an errno, or report `done` units done.
struct Outcome {
    int error = 0;
    // finish returns done in place of the full total: messages for I2C_RDWR, bytes for an SPI
    // transfer.
    int done = -1;  // -1: all of it
};

// Shared by every fake function through the global kernel pointer. Each recorded ioctl takes one
// outcome from the front of the queue, and an empty queue means full success.
struct FakeKernel {
    std::map<std::string, std::string> env;
    std::vector<std::string> reports;
    std::vector<Call> calls;
    int openError = 0;
    std::deque<Outcome> outcomes;
    // Reads repeat this pattern: a 6-byte read gets 5A A5 3C C3 5A A5.
    Bytes answer = {0x5A, 0xA5, 0x3C, 0xC3};  // what the device puts on the bus for reads
    // The node's check: its kind, and the answer to the interface's own query
    // (I2C_FUNCS, SPI_IOC_RD_MODE), kept apart from `calls` and `outcomes`.
    mode_t nodeMode = S_IFCHR | 0660;
    // Fails only the interface query, never a recorded ioctl.
    int queryError = 0;
    unsigned long i2cFunctions = I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL;
    std::vector<unsigned long> queries;
    // SIZE_MAX until the first query, then the number of calls recorded before it: 1 means only
    // the open came first.
    size_t callsBeforeFirstQuery = SIZE_MAX;

    std::vector<Call> ioctls() const
    {
        std::vector<Call> result;
        for (const Call& call : calls)
            if (call.kind == Call::Ioctl)
                result.push_back(call);
        return result;
    }
};

// A global because the fake functions are plain function pointers with no context argument; SetUp
// points it at the fixture's fake.
FakeKernel* kernel = nullptr;
// Every successful open returns this, so tests can check that close and ioctl got the same
// descriptor.
constexpr int FakeFd = 7;

// The open is recorded even when it fails, so a failed open still shows as one call.
int fakeOpen(const char* path, int flags)
{
    Call call;
    call.path = path;
    call.flags = flags;
    kernel->calls.push_back(call);
    if (kernel->openError) {
        errno = kernel->openError;
        return -1;
    }
    return FakeFd;
}

int fakeClose(int fd)
{
    Call call;
    call.kind = Call::Close;
    call.fd = fd;
    kernel->calls.push_back(call);
    return 0;
}

// Takes the next outcome if there is one: an error sets errno and returns -1, otherwise done or,
// when done is -1, the full total.
int finish(int total)
{
    Outcome outcome;
    if (!kernel->outcomes.empty()) {
        outcome = kernel->outcomes.front();
        kernel->outcomes.pop_front();
    }
    if (outcome.error) {
        errno = outcome.error;
        return -1;
    }
    return outcome.done < 0 ? total : outcome.done;
}

int fakeIoctl(int fd, unsigned long request, void* argument)
{
    // Queries are answered here and are neither recorded in calls nor given an outcome, so
    // transfer tests see no trace of them.
    if (request == I2C_FUNCS || request == SPI_IOC_RD_MODE) {
        if (kernel->queries.empty())
            kernel->callsBeforeFirstQuery = kernel->calls.size();
        kernel->queries.push_back(request);
        if (kernel->queryError) {
            errno = kernel->queryError;
            return -1;
        }
        // An SPI mode query is always answered with mode 0.
        if (request == I2C_FUNCS)
            *static_cast<unsigned long*>(argument) = kernel->i2cFunctions;
        else
            *static_cast<uint8_t*>(argument) = 0;
        return 0;
    }
    Call call;
    call.kind = Call::Ioctl;
    call.fd = fd;
    call.request = request;
    int total = 0;
    if (request == I2C_RDWR) {
        auto* data = static_cast<i2c_rdwr_ioctl_data*>(argument);
        for (uint32_t i = 0; i < data->nmsgs; ++i) {
            const i2c_msg& m = data->msgs[i];
            Message message{m.addr, m.flags, m.len, {}};
            // Read messages are filled before finish decides the outcome, so a failed transfer
            // still changes the read buffer.
            if (m.flags & I2C_M_RD) {
                // Filled whatever the outcome, so a failed read shows if it leaks.
                for (int b = 0; b < m.len; ++b)
                    m.buf[b] = kernel->answer[b % kernel->answer.size()];
            } else {
                message.bytes.assign(m.buf, m.buf + m.len);
            }
            call.messages.push_back(message);
        }
        // A successful I2C_RDWR reports the number of messages done, as a count, not bytes.
        total = static_cast<int>(data->nmsgs);
    } else if (request == SPI_IOC_MESSAGE(1)) {
        auto* transfer = static_cast<spi_ioc_transfer*>(argument);
        // tx_buf holds an address as an integer, so it goes through uintptr_t back to a pointer.
        const auto* tx = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(transfer->tx_buf));
        call.tx.assign(tx, tx + transfer->len);
        call.len = transfer->len;
        call.speed = transfer->speed_hz;
        call.bits = transfer->bits_per_word;
        call.hasRx = transfer->rx_buf != 0;
        if (call.hasRx) {
            auto* rx = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(transfer->rx_buf));
            for (uint32_t b = 0; b < transfer->len; ++b)
                rx[b] = kernel->answer[b % kernel->answer.size()];
        }
        // An SPI transfer reports bytes done.
        total = static_cast<int>(transfer->len);
    } else if (request == SPI_IOC_WR_MODE || request == SPI_IOC_WR_BITS_PER_WORD) {
        call.value = *static_cast<uint8_t*>(argument);
    } else if (request == SPI_IOC_WR_MAX_SPEED_HZ) {
        call.value = *static_cast<uint32_t*>(argument);
    }
    kernel->calls.push_back(call);
    const int result = finish(total);
    // Transfers return finish's count; a setting returns 0 or -1 whatever done says.
    return request == I2C_RDWR || request == SPI_IOC_MESSAGE(1) ? result : (result < 0 ? -1 : 0);
}

const char* fakeGetenv(const char* name)
{
    auto it = kernel->env.find(name);
    return it == kernel->env.end() ? nullptr : it->second.c_str();
}

void fakeReport(const char* line) { kernel->reports.push_back(line); }

// The descriptor is ignored; only st_mode is set from nodeMode and the rest is zero.
int fakeFstat(int, struct stat* info)
{
    *info = {};
    info->st_mode = kernel->nodeMode;
    return 0;
}

// Aggregate initialisation, so the order must follow LinuxBoardIo's field order.
const LinuxBoardIo fakeIo = {fakeOpen, fakeClose, fakeIoctl, fakeGetenv, fakeReport, fakeFstat};

class LinuxBoardTest : public testing::Test {
protected:
    void SetUp() override
    {
        kernel = &fake;
        // A fresh board for each test, bound to the fake kernel.
        lb_setup(&board, &fakeIo);
    }
    void TearDown() override { kernel = nullptr; }

    int initI2c() { return lb_init(&board, 0, i2cConfig); }
    int initSpi() { return lb_init(&board, 0, spiConfig); }
    // Opens the bus and forgets the bring-up's calls.
    void openI2c()
    {
        ASSERT_NE(initI2c(), 0);
        // After this, calls[0] is the first call of the step under test.
        fake.calls.clear();
    }
    void openSpi()
    {
        ASSERT_NE(initSpi(), 0);
        fake.calls.clear();
    }
    std::string reports() const
    {
        std::string all;
        for (const std::string& line : fake.reports)
            all += line + "\n";
        return all;
    }

    // Word 0 is 1 for I2C (3 for SPI below, 2 is refused); word 1, 0x46, makes the probe go to
    // 0x23, one bit to the right.
    int i2cConfig[16] = {1, 0x46, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4};
    int spiConfig[16] = {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4};
    FakeKernel fake;
    LinuxBoard board;
};

// The probe: one I2C_RDWR that writes register 0x40 and then reads one byte from the same address.
void expectProbeRead(const Call& call, int address)
{
    EXPECT_EQ(call.request, static_cast<unsigned long>(I2C_RDWR));
    ASSERT_EQ(call.messages.size(), 2u) << "a read is write-then-read in one transfer: repeated start";
    EXPECT_EQ(call.messages[0].addr, address);
    EXPECT_EQ(call.messages[0].flags, 0);
    EXPECT_EQ(call.messages[0].bytes, Bytes{0x40});
    EXPECT_EQ(call.messages[1].addr, address);
    EXPECT_EQ(call.messages[1].flags, I2C_M_RD);
    EXPECT_EQ(call.messages[1].len, 1);
}

TEST_F(LinuxBoardTest, I2cInitOpensTheNodeAndProbesRegister40AtTheSevenBitAddress)
{
    EXPECT_EQ(initI2c(), LB_HANDLE);
    // Open and probe only: the I2C_FUNCS query is answered but not recorded.
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[0].kind, Call::Open);
    EXPECT_EQ(fake.calls[0].path, "/dev/i2c-1");
    EXPECT_EQ(fake.calls[0].flags, O_RDWR | O_CLOEXEC);
    EXPECT_EQ(fake.calls[1].fd, FakeFd);
    expectProbeRead(fake.calls[1], 0x23);
    EXPECT_TRUE(fake.reports.empty()) << reports();
}

TEST_F(LinuxBoardTest, I2cCodecReadIsOneTransferWithRepeatedStart)
{
    openI2c();
    uint8_t buffer[10] = {};
    // Count 1: only buffer[0] receives the answer's first byte, 0x5A.
    ASSERT_EQ(lb_read(&board, 0, 0x55, buffer, 1), 0);
    EXPECT_EQ(buffer[0], 0x5A);
    EXPECT_EQ(buffer[1], 0) << "only count bytes are stored";
    ASSERT_EQ(fake.calls.size(), 1u);
    const Call& call = fake.calls[0];
    ASSERT_EQ(call.messages.size(), 2u);
    EXPECT_EQ(call.messages[0].addr, 0x23);
    EXPECT_EQ(call.messages[0].flags, 0);
    EXPECT_EQ(call.messages[0].bytes, Bytes{0x55});
    EXPECT_EQ(call.messages[1].flags, I2C_M_RD);
    EXPECT_EQ(call.messages[1].len, 1);

    ASSERT_EQ(lb_read(&board, 0, 0x40, buffer, 3), 0);
    EXPECT_EQ(fake.calls[1].messages[1].len, 3);
    EXPECT_EQ(Bytes(buffer, buffer + 3), (Bytes{0x5A, 0xA5, 0x3C}));
}

TEST_F(LinuxBoardTest, I2cWritesAreOneMessageWithTheRegisterFirst)
{
    openI2c();
    struct Case {
        int device, reg;
        Bytes data;
        int address;
        Bytes wire;
    };
    // Device 0 goes to 0x23 and device 6 to 0x74 by default; the wire is the register byte
    // followed by the data unchanged.
    const Case cases[] = {
        {0, 0x49, {0x80}, 0x23, {0x49, 0x80}},
        {0, 0x61, {0x12, 0x34}, 0x23, {0x61, 0x12, 0x34}},
        // Receiver words go high byte first, as the program fills the buffer.
        {6, 0xE8, {0x10, 0x60}, 0x74, {0xE8, 0x10, 0x60}},
        {6, 0xE9, {0x04, 0x02}, 0x74, {0xE9, 0x04, 0x02}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "device " << c.device << " reg " << std::hex << c.reg);
        fake.calls.clear();
        Bytes buffer = c.data;
        ASSERT_EQ(lb_write(&board, c.device, c.reg, buffer.data(), static_cast<int>(buffer.size())), 0);
        ASSERT_EQ(fake.calls.size(), 1u);
        EXPECT_EQ(fake.calls[0].request, static_cast<unsigned long>(I2C_RDWR));
        ASSERT_EQ(fake.calls[0].messages.size(), 1u);
        EXPECT_EQ(fake.calls[0].messages[0].addr, c.address);
        EXPECT_EQ(fake.calls[0].messages[0].flags, 0);
        EXPECT_EQ(fake.calls[0].messages[0].bytes, c.wire);
    }
}

TEST_F(LinuxBoardTest, SettingsFromTheEnvironmentChooseNodeAndReceiverAddress)
{
    // A hex value is accepted; it moves device 6 only.
    fake.env = {{"EVM_I2C_DEVICE", "/dev/i2c-7"}, {"EVM_RECEIVER_ADDRESS", "0x2c"}};
    openI2c();
    EXPECT_TRUE(fake.reports.empty()) << reports();
    uint8_t word[2] = {0x80, 0x60};
    ASSERT_EQ(lb_write(&board, 6, 0xE8, word, 2), 0);
    EXPECT_EQ(fake.calls[0].messages[0].addr, 0x2C);

    // A leading zero is still decimal.
    fake.env = {{"EVM_RECEIVER_ADDRESS", "035"}};
    // A second init without close; EVM_I2C_DEVICE is gone, so the default node is opened again and
    // probed last.
    ASSERT_NE(initI2c(), 0);
    EXPECT_EQ(fake.calls.back().kind, Call::Ioctl);
    EXPECT_EQ(fake.calls[fake.calls.size() - 2].path, "/dev/i2c-1");
    fake.calls.clear();
    ASSERT_EQ(lb_write(&board, 6, 0xE8, word, 2), 0);
    EXPECT_EQ(fake.calls[0].messages[0].addr, 35);
}

TEST_F(LinuxBoardTest, MalformedSettingIsReportedAndNoBoardIsOpened)
{
    // Each value is refused: out of range, reserved, not a number, empty, with spaces, negative, a
    // bare prefix, an SPI mode above 3, a fraction, a speed just beyond either bound tested, an
    // overflowing speed, and empty node paths.
    const std::pair<const char*, const char*> cases[] = {
        {"EVM_RECEIVER_ADDRESS", "0x78"}, {"EVM_RECEIVER_ADDRESS", "2"},   {"EVM_RECEIVER_ADDRESS", "abc"},
        {"EVM_RECEIVER_ADDRESS", ""},     {"EVM_RECEIVER_ADDRESS", " 0x74"}, {"EVM_RECEIVER_ADDRESS", "0x74 "},
        {"EVM_RECEIVER_ADDRESS", "-1"},   {"EVM_RECEIVER_ADDRESS", "0x"},  {"EVM_SPI_MODE", "4"},
        {"EVM_SPI_MODE", "1.5"},          {"EVM_SPI_SPEED_HZ", "999"},     {"EVM_SPI_SPEED_HZ", "1MHz"},
        {"EVM_SPI_SPEED_HZ", "50000001"}, {"EVM_SPI_SPEED_HZ", "99999999999999999999999"},
        {"EVM_I2C_DEVICE", ""},           {"EVM_SPI_DEVICE", ""},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(testing::Message() << name << "=\"" << value << "\"");
        // A fresh fake and setup per case, so each starts with no board and no recorded calls.
        fake = FakeKernel();
        fake.env = {{name, value}};
        lb_setup(&board, &fakeIo);
        // SPI settings are checked on an I2C init as well: any malformed variable stops it.
        EXPECT_EQ(initI2c(), 0);
        EXPECT_TRUE(fake.calls.empty()) << "no device is opened with a default in place of a bad value";
        ASSERT_EQ(fake.reports.size(), 1u);
        EXPECT_NE(fake.reports[0].find(name), std::string::npos) << fake.reports[0];
        uint8_t buffer[2] = {};
        // A refused setting leaves LB_ERR_CONFIG, distinct from the LB_ERR_NOT_OPEN of a failed
        // open.
        EXPECT_EQ(lb_read(&board, 0, 0x40, buffer, 1), LB_ERR_CONFIG);
        EXPECT_EQ(lb_write(&board, 6, 0xE8, buffer, 2), LB_ERR_CONFIG);
    }
}

TEST_F(LinuxBoardTest, ConfigurationBlockWithoutAKnownBusOrAddressFindsNoBoard)
{
    // Unknown bus 2, an address wider than 8 bits, and 0x04, whose 7-bit form 0x02 is reserved;
    // nullptr is the missing block.
    int unknownBus[16] = {2, 0x46};
    int wideAddress[16] = {1, 0x146};
    int reservedAddress[16] = {1, 0x04};
    int* cases[] = {nullptr, unknownBus, wideAddress, reservedAddress};
    for (int* config : cases) {
        fake = FakeKernel();
        EXPECT_EQ(lb_init(&board, 0, config), 0);
        EXPECT_TRUE(fake.calls.empty());
        EXPECT_EQ(fake.reports.size(), 1u);
        uint8_t buffer[1] = {};
        EXPECT_EQ(lb_read(&board, 0, 0x40, buffer, 1), LB_ERR_CONFIG);
    }
}

TEST_F(LinuxBoardTest, InitFailuresGiveZeroSayWhyAndLeaveNothingOpen)
{
    struct Case {
        const char* what;
        int openError;
        Outcome probe;
        const char* reportHas;
    };
    // For the errno cases the code is 0xE000 plus the errno: ENXIO is 6, EREMOTEIO 121 (0x79). The
    // short case completes one of the probe's two messages.
    const Case cases[] = {
        {"no device node", ENOENT, {}, "No such file or directory"},
        {"permission denied", EACCES, {}, "Permission denied"},
        {"NACK as ENXIO", 0, {ENXIO, -1}, "0xE006"},
        {"NACK as EREMOTEIO", 0, {EREMOTEIO, -1}, "0xE079"},
        {"short transfer", 0, {0, 1}, "0xEF05"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake = FakeKernel();
        fake.openError = c.openError;
        fake.outcomes = {c.probe};
        EXPECT_EQ(initI2c(), 0);
        ASSERT_EQ(fake.reports.size(), 1u);
        EXPECT_NE(fake.reports[0].find(c.reportHas), std::string::npos) << fake.reports[0];
        if (c.openError == 0) {
            EXPECT_NE(fake.reports[0].find("/dev/i2c-1"), std::string::npos) << fake.reports[0];
            // Open, probe, close: the node is not kept after a failed probe.
            ASSERT_EQ(fake.calls.size(), 3u);
            EXPECT_EQ(fake.calls[2].kind, Call::Close) << "the node is closed again";
            EXPECT_EQ(fake.calls[2].fd, FakeFd);
        } else {
            EXPECT_EQ(fake.calls.size(), 1u);
        }
        uint8_t buffer[2] = {};
        // After a failed open or probe the board reports LB_ERR_NOT_OPEN, not LB_ERR_CONFIG.
        EXPECT_EQ(lb_read(&board, 0, 0x40, buffer, 1), LB_ERR_NOT_OPEN);
        EXPECT_EQ(lb_write(&board, 6, 0xE8, buffer, 2), LB_ERR_NOT_OPEN);
    }
}

TEST_F(LinuxBoardTest, TransferFailuresGiveTheirCodesAndAFailedReadLeavesTheBuffer)
{
    openI2c();
    struct Case {
        Outcome outcome;
        int code;
    };
    const Case cases[] = {
        {{ENXIO, -1}, 0xE006},
        {{EREMOTEIO, -1}, 0xE079},
        {{ETIMEDOUT, -1}, 0xE06E},
        {{0, 0}, LB_ERR_SHORT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.code);
        // The fake fills read messages even on failure, so buffer[0] staying 0x11 shows the board
        // copies a read out only after success.
        uint8_t buffer[10] = {0x11};
        fake.outcomes = {c.outcome};
        EXPECT_EQ(lb_write(&board, 0, 0x49, buffer, 1), c.code);
        fake.outcomes = {c.outcome};
        EXPECT_EQ(lb_write(&board, 6, 0xE8, buffer, 2), c.code);
        fake.outcomes = {c.outcome};
        EXPECT_EQ(lb_read(&board, 0, 0x49, buffer, 1), c.code);
        EXPECT_EQ(buffer[0], 0x11);
    }
    uint8_t buffer[1] = {};
    // One of two messages done: only the register write of the read ran.
    fake.outcomes = {{0, 1}};
    EXPECT_EQ(lb_read(&board, 0, 0x49, buffer, 1), LB_ERR_SHORT) << "the read message never ran";
    EXPECT_EQ(buffer[0], 0);
}

TEST_F(LinuxBoardTest, ImpossibleRequestsAreRefusedWithoutTouchingTheBus)
{
    uint8_t buffer[40] = {};
    EXPECT_EQ(lb_read(&board, 0, 0x40, buffer, 1), LB_ERR_NOT_OPEN) << "before _init";
    EXPECT_EQ(lb_write(&board, 6, 0xE8, buffer, 2), LB_ERR_NOT_OPEN) << "before _init";
    openI2c();
    struct Case {
        int device, reg, count;
        bool nullBuffer;
        int code;
    };
    // Devices other than 0 and 6, counts outside 1..32, a null buffer, and registers beyond 8
    // bits, including 0x1E8 on device 6, are all refused.
    const Case cases[] = {
        {3, 0x40, 1, false, LB_ERR_DEVICE}, {-1, 0x40, 1, false, LB_ERR_DEVICE},
        {0, 0x40, 0, false, LB_ERR_COUNT},  {0, 0x40, 33, false, LB_ERR_COUNT},
        {0, 0x40, -1, false, LB_ERR_COUNT}, {0, 0x40, 1, true, LB_ERR_BUFFER},
        {0, 0x100, 1, false, LB_ERR_REGISTER}, {0, -1, 1, false, LB_ERR_REGISTER},
        {6, 0x1E8, 2, false, LB_ERR_REGISTER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "device " << c.device << " reg " << c.reg << " count " << c.count);
        uint8_t* target = c.nullBuffer ? nullptr : buffer;
        EXPECT_EQ(lb_read(&board, c.device, c.reg, target, c.count), c.code);
        EXPECT_EQ(lb_write(&board, c.device, c.reg, target, c.count), c.code);
    }
    // None of the refused requests reached the fake.
    EXPECT_TRUE(fake.calls.empty());
    // 33 is refused above, so 32 is the top count.
    EXPECT_EQ(lb_write(&board, 0, 0x7E, buffer, 32), 0) << "32 bytes is the most";

    fake.calls.clear();
    EXPECT_EQ(lb_close(&board), 0);
    ASSERT_EQ(fake.calls.size(), 1u);
    EXPECT_EQ(fake.calls[0].kind, Call::Close);
    EXPECT_EQ(fake.calls[0].fd, FakeFd);
    EXPECT_EQ(lb_read(&board, 0, 0x40, buffer, 1), LB_ERR_NOT_OPEN) << "after _close";
}

TEST_F(LinuxBoardTest, SpiInitSetsModeWordAndClockThenProbesWithAReadFrame)
{
    EXPECT_EQ(initSpi(), LB_HANDLE);
    // Open, three settings and the probe; the mode query is not recorded.
    ASSERT_EQ(fake.calls.size(), 5u);
    EXPECT_EQ(fake.calls[0].path, "/dev/spidev0.0");
    EXPECT_EQ(fake.calls[1].request, static_cast<unsigned long>(SPI_IOC_WR_MODE));
    EXPECT_EQ(fake.calls[1].value, 0u);
    EXPECT_EQ(fake.calls[2].request, static_cast<unsigned long>(SPI_IOC_WR_BITS_PER_WORD));
    EXPECT_EQ(fake.calls[2].value, 8u);
    EXPECT_EQ(fake.calls[3].request, static_cast<unsigned long>(SPI_IOC_WR_MAX_SPEED_HZ));
    EXPECT_EQ(fake.calls[3].value, 1000000u);
    const Call& probe = fake.calls[4];
    EXPECT_EQ(probe.request, static_cast<unsigned long>(SPI_IOC_MESSAGE(1)));
    // 0x40 with bit 7 set gives 0xC0, followed by one byte clocked out for the answer.
    EXPECT_EQ(probe.tx, (Bytes{0xC0, 0x00}));
    EXPECT_TRUE(probe.hasRx);
    EXPECT_EQ(probe.speed, 1000000u);
    EXPECT_EQ(probe.bits, 8u);
}

TEST_F(LinuxBoardTest, SpiFramesCarryTheReadBitAndTakeDataFromTheSecondByte)
{
    // The speed may be given in hex: 0x1E8480 is 2000000.
    fake.env = {{"EVM_SPI_DEVICE", "/dev/spidev1.2"}, {"EVM_SPI_MODE", "3"}, {"EVM_SPI_SPEED_HZ", "0x1E8480"}};
    ASSERT_NE(initSpi(), 0);
    EXPECT_EQ(fake.calls[0].path, "/dev/spidev1.2");
    EXPECT_EQ(fake.calls[1].value, 3u);
    EXPECT_EQ(fake.calls[3].value, 2000000u);
    fake.calls.clear();

    uint8_t buffer[10] = {};
    ASSERT_EQ(lb_read(&board, 0, 0x4D, buffer, 1), 0);
    // The answer's byte 0 arrives during the command byte, so the data is answer[1], 0xA5.
    EXPECT_EQ(buffer[0], 0xA5) << "the byte clocked in while the data byte goes out";
    ASSERT_EQ(fake.calls.size(), 1u);
    // 0x4D with the read bit becomes 0xCD.
    EXPECT_EQ(fake.calls[0].tx, (Bytes{0xCD, 0x00}));
    EXPECT_EQ(fake.calls[0].len, 2u);
    EXPECT_EQ(fake.calls[0].speed, 2000000u);

    buffer[0] = 0x80;
    ASSERT_EQ(lb_write(&board, 0, 0x49, buffer, 1), 0);
    EXPECT_EQ(fake.calls[1].tx, (Bytes{0x49, 0x80}));
    // A write sends no receive buffer.
    EXPECT_FALSE(fake.calls[1].hasRx);

    EXPECT_EQ(lb_write(&board, 0, 0x80, buffer, 1), LB_ERR_REGISTER) << "bit 7 is the read bit";
    EXPECT_EQ(lb_write(&board, 6, 0xE8, buffer, 2), LB_ERR_DEVICE) << "the receiver is not on SPI";
    fake.outcomes = {{0, 1}};
    EXPECT_EQ(lb_read(&board, 0, 0x4D, buffer, 1), LB_ERR_SHORT);
    fake.outcomes = {{EIO, -1}};
    // EIO is 5, hence 0xE005.
    EXPECT_EQ(lb_write(&board, 0, 0x49, buffer, 1), 0xE005);
}

TEST_F(LinuxBoardTest, SpiNodeRefusingASettingFindsNoBoard)
{
    // The first outcome goes to SPI_IOC_WR_MODE, so the mode setting fails and the node is closed:
    // open, mode, close.
    fake.outcomes = {{EINVAL, -1}};
    EXPECT_EQ(initSpi(), 0);
    ASSERT_EQ(fake.calls.size(), 3u);
    EXPECT_EQ(fake.calls[2].kind, Call::Close);
    ASSERT_EQ(fake.reports.size(), 1u);
    EXPECT_NE(fake.reports[0].find("mode"), std::string::npos) << fake.reports[0];
}

TEST_F(LinuxBoardTest, BusChangeReopensByTheNewConfiguration)
{
    openI2c();
    // What the program does: _close, then _init with its old handle.
    EXPECT_EQ(lb_close(&board), 0);
    // Init with the old handle returns LB_HANDLE again and reopens by the new block's bus.
    EXPECT_EQ(lb_init(&board, LB_HANDLE, spiConfig), LB_HANDLE);
    EXPECT_EQ(fake.calls[0].kind, Call::Close);
    EXPECT_EQ(fake.calls[1].path, "/dev/spidev0.0");
    fake.calls.clear();
    // The open SPI node is closed before the I2C one is opened, then probed.
    EXPECT_EQ(lb_init(&board, LB_HANDLE, i2cConfig), LB_HANDLE) << "a second _init without _close";
    EXPECT_EQ(fake.calls[0].kind, Call::Close) << "the SPI node is not left open";
    EXPECT_EQ(fake.calls[1].path, "/dev/i2c-1");
    expectProbeRead(fake.calls[2], 0x23);

    // A bus change after a start-up that found no board.
    lb_close(&board);
    fake.openError = ENOENT;
    EXPECT_EQ(initI2c(), 0);
    fake.openError = 0;
    // An init after a failed one still opens the board.
    EXPECT_EQ(lb_init(&board, 0, spiConfig), LB_HANDLE);
}

TEST_F(LinuxBoardTest, NodeIsCheckedBeforeAnyTransfer)
{
    EXPECT_EQ(initI2c(), LB_HANDLE);
    // Exactly one query per init, of the bus's own kind.
    EXPECT_EQ(fake.queries, std::vector<unsigned long>{I2C_FUNCS});
    EXPECT_EQ(fake.callsBeforeFirstQuery, 1u) << "right after opening, before the probe";
    lb_close(&board);
    fake = FakeKernel();
    EXPECT_EQ(initSpi(), LB_HANDLE);
    EXPECT_EQ(fake.queries, std::vector<unsigned long>{SPI_IOC_RD_MODE});
    EXPECT_EQ(fake.callsBeforeFirstQuery, 1u) << "before the settings and the probe";
}

TEST_F(LinuxBoardTest, NodeThatIsNoAdapterIsSaidSoAndNothingIsSent)
{
    struct Case {
        const char* what;
        bool i2c;
        mode_t mode;
        int queryError;
        unsigned long functions;
        const char* reportHas;
    };
    // Each case stops at a different check: the node's kind from fstat, a query that fails, or an
    // adapter lacking plain I2C.
    const Case cases[] = {
        {"regular file on I2C", true, S_IFREG | 0644, 0, I2C_FUNC_I2C,
         "/dev/i2c-1: not an I2C adapter (it is a regular file"},
        {"FIFO on I2C", true, S_IFIFO | 0600, 0, I2C_FUNC_I2C, "/dev/i2c-1: not an I2C adapter (it is a FIFO"},
        {"block device on SPI", false, S_IFBLK | 0600, 0, 0,
         "/dev/spidev0.0: not an SPI device (it is a block device"},
        {"character device without I2C_FUNCS", true, S_IFCHR | 0666, ENOTTY, 0,
         "/dev/i2c-1: not an I2C adapter (it does not answer I2C_FUNCS"},
        {"character device without SPI_IOC_RD_MODE", false, S_IFCHR | 0666, ENOTTY, 0,
         "/dev/spidev0.0: not an SPI device (it does not answer SPI_IOC_RD_MODE"},
        {"SMBus-only adapter", true, S_IFCHR | 0660, 0, I2C_FUNC_SMBUS_BYTE_DATA,
         "/dev/i2c-1: the I2C adapter cannot do plain I2C transfers"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake = FakeKernel();
        fake.nodeMode = c.mode;
        fake.queryError = c.queryError;
        fake.i2cFunctions = c.functions;
        EXPECT_EQ(c.i2c ? initI2c() : initSpi(), 0);
        ASSERT_EQ(fake.reports.size(), 1u) << reports();
        EXPECT_NE(fake.reports[0].find(c.reportHas), std::string::npos) << fake.reports[0];
        // ioctls() leaves out the query, which is never recorded, so an empty list means no
        // setting or transfer.
        EXPECT_TRUE(fake.ioctls().empty()) << "no setting and no transfer reached the node";
        // Open and close only.
        ASSERT_EQ(fake.calls.size(), 2u);
        EXPECT_EQ(fake.calls[1].kind, Call::Close) << "the node is closed again";
        uint8_t buffer[1] = {};
        EXPECT_EQ(lb_read(&board, 0, 0x40, buffer, 1), LB_ERR_NOT_OPEN);
    }
}

TEST_F(LinuxBoardTest, CodecAddressComesFromTheEnvironmentWhenSet)
{
    struct Case {
        const char* value;
        int address;  // 0: refused
    };
    // Accepted are 0x03..0x77 in hex, with either x, or in decimal (119 is 0x77); everything else
    // is refused.
    const Case cases[] = {
        {"0x1A", 0x1A}, {"0x03", 0x03}, {"119", 0x77}, {"0X50", 0x50},
        {"0x78", 0},    {"0x02", 0},    {"0x80", 0},   {"", 0},
        {"0x", 0},      {"26 ", 0},     {"-1", 0},     {"0x1G", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // The board is closed before the fake is reset, so the close lands in the old fake's
        // record.
        lb_close(&board);
        fake = FakeKernel();
        fake.env = {{"EVM_CODEC_ADDRESS", c.value}};
        if (c.address) {
            EXPECT_EQ(initI2c(), LB_HANDLE) << reports();
            ASSERT_EQ(fake.ioctls().size(), 1u);
            // The probe goes to the variable's address instead of the block's 0x23.
            expectProbeRead(fake.ioctls()[0], c.address);
            uint8_t byte = 0x80;
            fake.calls.clear();
            ASSERT_EQ(lb_write(&board, 0, 0x49, &byte, 1), 0);
            EXPECT_EQ(fake.calls[0].messages[0].addr, c.address);
        } else {
            EXPECT_EQ(initI2c(), 0);
            ASSERT_EQ(fake.reports.size(), 1u) << reports();
            const std::string expected = std::string("Dorvak.dll (Linux hardware board): EVM_CODEC_ADDRESS=\"") +
                                         c.value + "\" is not valid: expected a 7-bit I2C address 0x03..0x77";
            EXPECT_EQ(fake.reports[0], expected);
            EXPECT_TRUE(fake.calls.empty()) << "nothing is opened";
            uint8_t buffer[1] = {};
            EXPECT_EQ(lb_read(&board, 0, 0x40, buffer, 1), LB_ERR_CONFIG);
        }
    }
    // Unset: derived from the configuration block as before; SPI has no address to take.
    fake = FakeKernel();
    EXPECT_EQ(initI2c(), LB_HANDLE);
    expectProbeRead(fake.ioctls()[0], 0x23);
    fake = FakeKernel();
    fake.env = {{"EVM_CODEC_ADDRESS", "0x1A"}};
    // An SPI init ignores the codec address and reports nothing.
    EXPECT_EQ(initSpi(), LB_HANDLE);
    EXPECT_TRUE(fake.reports.empty()) << reports();
    // A probe nobody answers names the address and the variable that changes it.
    fake = FakeKernel();
    // The probe fails as a NACK would.
    fake.outcomes = {{ENXIO, -1}};
    EXPECT_EQ(initI2c(), 0);
    ASSERT_EQ(fake.reports.size(), 1u);
    EXPECT_NE(fake.reports[0].find("I2C address 0x23"), std::string::npos) << fake.reports[0];
    EXPECT_NE(fake.reports[0].find("EVM_CODEC_ADDRESS"), std::string::npos) << fake.reports[0];
}

// ---- the check on real nodes, through the real system calls ----

std::vector<unsigned long>* realRequests = nullptr;
// Globals for the same reason as the fake kernel pointer: the functions carry no context.
std::vector<std::string>* realReports = nullptr;
std::map<std::string, std::string>* realEnv = nullptr;

int realOpen(const char* path, int flags) { return open(path, flags); }
int realClose(int fd) { return close(fd); }
// Every request is recorded, queries included, before the real ioctl runs.
int realIoctl(int fd, unsigned long request, void* argument)
{
    realRequests->push_back(request);
    return ioctl(fd, request, argument);
}
const char* realGetenv(const char* name)
{
    auto it = realEnv->find(name);
    return it == realEnv->end() ? nullptr : it->second.c_str();
}
void realReport(const char* line) { realReports->push_back(line); }
int realFstat(int fd, struct stat* info) { return fstat(fd, info); }

const LinuxBoardIo realIo = {realOpen, realClose, realIoctl, realGetenv, realReport, realFstat};

class LinuxBoardOnNodes : public testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces XXXXXX in place, so the string's buffer must be writable.
        std::string pattern = (std::filesystem::temp_directory_path() / "evm-nodes-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        realRequests = &requests;
        realReports = &reports;
        realEnv = &env;
        lb_setup(&board, &realIo);
    }
    void TearDown() override
    {
        lb_close(&board);
        realRequests = nullptr;
        realReports = nullptr;
        realEnv = nullptr;
        // Removes the folder together with any node a test made in it.
        std::filesystem::remove_all(folder);
    }

    // Opens `node` as the I2C and then the SPI node: each must be refused as
    // what it is not, with its path, before any transfer.
    void expectRefused(const std::string& node)
    {
        env = {{"EVM_I2C_DEVICE", node}, {"EVM_SPI_DEVICE", node}};
        int i2c[16] = {1, 0x46};
        int spi[16] = {3};
        // The same node is tried as I2C and then as SPI, with reports and requests cleared for
        // each pass.
        for (int* config : {i2c, spi}) {
            const bool isI2c = config == i2c;
            SCOPED_TRACE(isI2c ? "I2C" : "SPI");
            reports.clear();
            requests.clear();
            EXPECT_EQ(lb_init(&board, 0, config), 0);
            ASSERT_EQ(reports.size(), 1u);
            const std::string expected = node + (isI2c ? ": not an I2C adapter" : ": not an SPI device");
            EXPECT_NE(reports[0].find(expected), std::string::npos) << reports[0];
            // Queries may reach the node, but no transfer and no SPI mode setting may.
            for (unsigned long request : requests) {
                EXPECT_NE(request, static_cast<unsigned long>(I2C_RDWR));
                EXPECT_NE(request, static_cast<unsigned long>(SPI_IOC_MESSAGE(1)));
                EXPECT_NE(request, static_cast<unsigned long>(SPI_IOC_WR_MODE));
            }
            uint8_t buffer[1] = {};
            EXPECT_EQ(lb_read(&board, 0, 0x40, buffer, 1), LB_ERR_NOT_OPEN);
        }
    }

    std::filesystem::path folder;
    std::vector<unsigned long> requests;
    std::vector<std::string> reports;
    std::map<std::string, std::string> env;
    LinuxBoard board;
};

TEST_F(LinuxBoardOnNodes, RegularFileAndFifoAreNoAdapters)
{
    const std::string file = (folder / "i2c-9").string();
    std::FILE* made = std::fopen(file.c_str(), "w");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    expectRefused(file);
    const std::string fifo = (folder / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    expectRefused(fifo);
}

TEST_F(LinuxBoardOnNodes, CharacterDeviceThatIsNoAdapterIsRefused)
{
    // A null device of our own, where this test may make one.
    const std::string node = (folder / "null").string();
    // Making a device node usually needs privilege, so the test is skipped where that is refused.
    if (mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
    // Making the node is not enough: it must also open, or the test is skipped.
    const int fd = open(node.c_str(), O_RDWR);
    if (fd < 0)
        GTEST_SKIP() << "cannot open a device node here (a nodev mount?): " << std::strerror(errno);
    close(fd);
    expectRefused(node);
}

}  // namespace
