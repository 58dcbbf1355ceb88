// The instrument's command tree on the simulated board, without sockets: a table
// of commands with their exact answers and the errors they queue, programs run
// with *OPC? and *WAI and stopped, snapshots kept and recalled, the board's own
// failures with register and code, the token, clients kept apart, and output held
// back while a client does not read.
#include "CoreTestBoard.h"
#include "core/ScriptRunner.h"
#include "instrument/ScpiInstrument.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <memory>

using namespace evm;

namespace {

// Fixture for the instrument on the simulated board. The members are built in declaration order,
// and each one binds to an earlier one: access wraps session, and runner uses access. Every test
// talks through send(), which serves a client until it is idle. Clients live in a std::map, so a
// client keeps its queues and token state from one send() to the next.
class Instrument : public testing::Test {
protected:
    // The session must load the simulated board's folder before open() can succeed, and the board
    // is reset after the load. setWritesSuppressed(false) lets REG writes reach the board, so
    // later reads see them, e.g. REG #H49,128 then REG? #H49 gives 128.
    void SetUp() override
    {
        ASSERT_EQ(session.load(QString::fromStdString(CoreTestBoard::folder())), BoardSession::LoadResult::Loaded);
        board.reset();
        ASSERT_TRUE(session.open());
        session.setWritesSuppressed(false);
        // An empty token means no command is protected. With a token, as
        // WithATokenTheBoardWaitsForIt shows, REG? is refused until SYSTem:PASSword:CENable is
        // sent.
        start(std::string());
    }

    // Replaces the instrument with a fresh one built from these options. maxMessage 4096 is the
    // input bound that the overrun errors quote. stateFolder is the dir/state subfolder, where
    // *SAV n writes staten.csv.
    void start(const std::string& token)
    {
        InstrumentOptions options;
        options.identity = "EVM Controller,VRX2231 EVM,0,test";
        options.token = token;
        options.stateFolder = dir.filePath(QStringLiteral("state"));
        options.programFolder = dir.path();
        options.maxMessage = 4096;
        // Clients belong to one instrument, so the old ones are dropped together with it.
        clients.clear();
        instrument = std::make_unique<ScpiInstrument>(access, runner, options);
    }

    // Creates client `id` on first use, with the instrument's message bound. Inserting into the
    // std::map leaves references to other clients valid.
    ScpiClient& client(int id)
    {
        auto it = clients.find(id);
        if (it == clients.end())
            it = clients.emplace(id, ScpiClient(id, instrument->options().maxMessage)).first;
        return it->second;
    }

    // Sends `text` as client `id` and runs it to its end, waiting for programs
    // where *OPC? or *WAI asks to; returns what the client reads.
    std::string send(const std::string& text, int id = 1)
    {
        // The text is queued as input only once. The loop then serves until everything has run and
        // been answered.
        ScpiClient& c = client(id);
        c.receive(text);
        std::string out;
        for (;;) {
            // An output bound of 1 << 20 = 1048576 bytes is far above any answer here. Only a
            // *OPC? or *WAI waiting for a program leaves the client not idle.
            instrument->serve(c, out, 1 << 20);
            if (c.idle())
                return out;
            // Blocks until the runner has news. A query waiting on a program that never ends would
            // block here. That is why ProgramsStopOnRequestAndOnReset uses *OPC without '?' for
            // its long pause.
            runner.waitForNews();
            takeNews();
        }
    }
    void takeNews()
    {
        // Hands program news to clients by id. An id with no client in the map gets nullptr.
        instrument->takeProgramNews([this](int id) -> ScpiClient* {
            auto it = clients.find(id);
            return it == clients.end() ? nullptr : &it->second;
        });
    }
    // The client's error queue, emptied.
    std::string errors(int id = 1) { return send("SYST:ERR:ALL?\n", id); }

    // Simulated board. force() makes a later read or write fail with a given code, and
    // clearTrace()/codecWrites() show what reached the codec.
    CoreTestBoard board;
    BoardSession session;
    BoardAccess access{session};
    ProgramRunner runner{access};
    // Temporary folder holding the programs and the state snapshots, removed when the fixture
    // ends.
    QTemporaryDir dir;
    std::unique_ptr<ScpiInstrument> instrument;
    std::map<int, ScpiClient> clients;
};

// What SYST:ERR:ALL? answers when the queue is empty.
const std::string NoErrors = "0,\"No error\"\n";

}  // namespace

// Each case is sent, then the error queue is read and emptied, so errors never carry over.
// Register values and status masks do carry over: "register:value? 73" reads the 128 written by
// the case before, and #H49 = 73.
TEST_F(Instrument, AnswersAndQueuesErrorsAsTheTableSays)
{
    struct Case {
        std::string send;
        std::string answer;
        std::string errors;  // SYSTem:ERRor:ALL? afterwards
    };
    // Worked examples from the table. *SRE 255 reads back 191 (0xBF), because bit 6 cannot be
    // enabled. After FOO, *STB? 100 = 64 + 32 + 4 (service request, event summary, error
    // available). After *CLS it is 16, with only the pending answer left. RX_FORMAT IIS moves the
    // second receiver word from 2 to 258 (+256). The program block #224 is 24 bytes long: two
    // lines of 10 characters, each followed by CR LF. They write 0x12 = 18 and 0x34 = 52.
    const std::vector<Case> cases = {
        {"*IDN?\n", "EVM Controller,VRX2231 EVM,0,test\n", NoErrors},
        {"*idn?\r\n", "EVM Controller,VRX2231 EVM,0,test\n", NoErrors},
        {"SYSTem:VERSion?\n", "1999.0\n", NoErrors},
        // Registers, in decimal or #H, long or short form, the path rules.
        {"REG #H49,128;REG? #H49\n", "128\n", NoErrors},
        {"register:value? 73;:REG:VAL #H49,#B11;VAL? 73\n", "128;3\n", NoErrors},
        {"REG #H40,1;REG #H7E,2;REG? 64;REG? 126\n", "1;2\n", NoErrors},
        {"REG #H3F,1\n", "", "-222,\"Data out of range;register 0x3F is outside 0x40..0x7E (DIAGnostic:POKE writes any)\"\n"},
        {"REG? #H7F\n", "", "-222,\"Data out of range;register 0x7F is outside 0x40..0x7E (DIAGnostic:PEEK? reads any)\"\n"},
        {"REG #H49,256\n", "", "-222,\"Data out of range;the value 256 is outside 0..255\"\n"},
        {"REG #H49,1.5\n", "", "-224,\"Illegal parameter value;the value: a whole number is expected, not 1.5\"\n"},
        {"REG #H49\n", "", "-109,\"Missing parameter;REG takes 2 parameters\"\n"},
        {"REG #H49,1,2\n", "", "-108,\"Parameter not allowed;REG takes at most 2\"\n"},
        {"REG \"x\",1\n", "", "-104,\"Data type error;the address: a number is expected\"\n"},
        {"REG #H49,5 V\n", "", "-138,\"Suffix not allowed;the value: no unit is taken ('V')\"\n"},
        {"REG:ALL? 1\n", "", "-108,\"Parameter not allowed;REG:ALL? takes no parameters\"\n"},
        {"DIAG:POKE #H100,1\n", "", "-222,\"Data out of range;register 0x100 is outside 0x00..0xFF\"\n"},
        {"DIAG:POKE #H4B,7;PEEK? #H4B;:REG? #H4B\n", "7;7\n", NoErrors},
        // Fields by id or control name, in raw values, items, on/off and dB.
        {"FIEL \"HPL\",\"-3.5 dB\";FIEL? \"HPL\";FIEL:TEXT? \"HPL\"\n", "44;\"-3.5 dB\"\n", NoErrors},
        {"FIELd:VALue HPL,-6dB;VAL? hpl;:FIEL:TEXT? HPL\n", "39;\"-6.0 dB\"\n", NoErrors},
        {"FIEL \"HPL\",#H10;FIEL? \"HPL\"\n", "16\n", NoErrors},
        {"FIEL \"HPL\",999\n", "", "-222,\"Data out of range;field HPL: '999' is out of range (0..63, or -70..6 dB)\"\n"},
        {"FIEL \"NOPE\",1\n", "", "-224,\"Illegal parameter value;no field 'NOPE' (FIELd:CATalog? lists them)\"\n"},
        {"FIEL? 5\n", "", "-104,\"Data type error;the field: a string is expected\"\n"},
        {"FIEL \"HPL\",#15abcde\n", "", "-104,\"Data type error;the value: a number or a text is expected\"\n"},
        // The receiver's words as this process sent them.
        {"RECeiver:WORDs?\n", "4096,2\n", NoErrors},
        {"FIEL RX_FORMAT,IIS;FIEL? RX_FORMAT;:FIEL:TEXT? RX_FORMAT;:REC:WORD?\n", "1;\"IIS\";4096,258\n", NoErrors},
        // The bus.
        {"BUS?\n", "I2C\n", NoErrors},
        {"BUS spi;BUS?;BUS I2C;BUS?\n", "SPI;I2C\n", NoErrors},
        {"BUS USB\n", "", "-224,\"Illegal parameter value;I2C|SPI expected, not USB\"\n"},
        {"BUS 1\n", "", "-104,\"Data type error;I2C|SPI expected\"\n"},
        // Headers not known, and what a command error drops.
        {"FOO?\n", "", "-113,\"Undefined header;FOO?\"\n"},
        {"REG:ALL\n", "", "-113,\"Undefined header;REG:ALL\"\n"},
        {"*IDN\n", "", "-113,\"Undefined header;*IDN\"\n"},
        {"REG1? 64\n", "", "-113,\"Undefined header;REG1?\"\n"},
        {"*IDN?;FOO;*OPC?\n", "EVM Controller,VRX2231 EVM,0,test\n", "-113,\"Undefined header;FOO\"\n"},
        {"*OPC?;REG,1;*OPC?\n", "1\n", "-102,\"Syntax error;unexpected ','\"\n"},
        {"*IDN? 1\n", "", "-108,\"Parameter not allowed;*IDN? takes no parameters\"\n"},
        // An execution error does not drop the rest.
        {"REG #H30,1;REG? #H49\n", "3\n", "-222,\"Data out of range;register 0x30 is outside 0x40..0x7E (DIAGnostic:POKE writes any)\"\n"},
        // Status registers.
        {"*ESE 255;*ESE?;*SRE 255;*SRE?\n", "255;191\n", NoErrors},
        {"*ESE 256\n", "", "-222,\"Data out of range;the mask 256 is outside 0..255\"\n"},
        {"*CLS;*ESR?\n", "0\n", NoErrors},
        {"FOO;\n*ESR?\n", "32\n", "-113,\"Undefined header;FOO\"\n"},
        {"REG #H30,1\n*ESR?;*ESR?\n", "16;0\n", "-222,\"Data out of range;register 0x30 is outside 0x40..0x7E (DIAGnostic:POKE writes any)\"\n"},
        {"*OPC;*ESR?\n", "1\n", NoErrors},
        {"*CLS;*ESE 0;*SRE 0;*STB?;*IDN?;*STB?\n", "0;EVM Controller,VRX2231 EVM,0,test;16\n", NoErrors},
        {"FOO\n*ESE 32;*SRE 32;*STB?;*CLS;*STB?\n", "100;16\n", NoErrors},
        {"*TST?\n", "0\n", NoErrors},
        {"*WAI;*OPC?\n", "1\n", NoErrors},
        {"SYST:PASS:STAT?\n", "1\n", NoErrors},
        // Programs.
        {"PROG:STAT?;ERR?\n", "STOP;0,\"\"\n", NoErrors},
        {"PROG:STAT RUN\n", "", "-221,\"Settings conflict;no program is defined (PROGram:DEFine)\"\n"},
        {"PROG:STAT PAUSE\n", "", "-224,\"Illegal parameter value;RUN|STOP expected, not PAUSE\"\n"},
        {"PROG:DEF #224" "0x40, 0x12\r\n0x41, 0x34\r\n;:PROG:STAT RUN;*OPC?;:PROG:ERR?;:REG? #H40;REG? #H41\n",
         "1;0,\"\";18;52\n", NoErrors},
        {"PROG:DEF?\n", "#224" "0x40, 0x12\r\n0x41, 0x34\r\n\n", NoErrors},
        {"PROG:DEF \"0x40, 0x01\rbad\";:PROG:STAT RUN;*WAI;:PROG:ERR?;STAT?;:REG? #H40\n",
         "2," + evm::scpi::QuoteString(ScriptStopMessage(ScriptLineKind::InvalidRecord, 2).toStdString()) + ";STOP;1\n",
         NoErrors},
        {"PROG:DEF 5\n", "", "-104,\"Data type error;the program: a block or a string is expected\"\n"},
        // Snapshots.
        {"REG #H45,9;*SAV 3;REG #H45,1;*RCL 3;REG? #H45\n", "9\n", NoErrors},
        {"*RCL 10\n", "", "-222,\"Data out of range;the slot 10 is outside 0..9\"\n"},
        {"SYST:ERR?;ERR?;:SYST:ERR:COUN?\n", "0,\"No error\";0,\"No error\";0\n", NoErrors},
    };
    // Each failing check is tagged with the case's text.
    for (const Case& c : cases) {
        EXPECT_EQ(send(c.send), c.answer) << c.send;
        EXPECT_EQ(errors(), c.errors) << c.send;
    }
}

// Recalling a slot that has never been saved gives -256 and names the file it looked for,
// state4.csv under stateFolder.
TEST_F(Instrument, RecallOfAnEmptySlotNamesTheFile)
{
    EXPECT_EQ(send("*RCL 4\n"), "");
    const std::string path = dir.filePath(QStringLiteral("state/state4.csv")).toStdString();
    EXPECT_EQ(errors(), "-256,\"File name not found;nothing saved in 4 (" + path + ")\"\n");
    EXPECT_EQ(send("*SAV 4\n"), "");
    QFile saved(QString::fromStdString(path));
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray text = saved.readAll();
    // A snapshot holds one CR LF line per register, "0x40, 0x..". That is 61 lines, as many as the
    // values REG:ALL? gives (60 commas).
    EXPECT_EQ(text.count("\r\n"), 61);
    EXPECT_TRUE(text.startsWith("0x40, 0x"));
}

// The code passed to force() comes back in hex after RDERR or WRERR. A forced 0x0102 on a read is
// reported as RDERR0102, together with the register.
TEST_F(Instrument, TheBoardsFailuresNameTheCallTheRegisterAndTheCode)
{
    board.force(SIM_CALL_READ, 0x0102, 1);
    // A failed read is an execution error, which does not drop the rest: *OPC? still answers 1.
    EXPECT_EQ(send("REG? #H4A;*OPC?\n"), "1\n");
    EXPECT_EQ(errors(), "-240,\"Hardware error;read of 0x4A failed: RDERR0102\"\n");

    board.force(SIM_CALL_WRITE, 0x0103, 1);
    EXPECT_EQ(send("REG #H4A,1\n"), "");
    EXPECT_EQ(errors(), "-240,\"Hardware error;write of 0x4A failed: WRERR0103\"\n");

    // A field's read fails before anything is written.
    board.clearTrace();
    board.force(SIM_CALL_READ, 0x0104, 1);
    // Setting a field reads its register first. When that read fails, nothing is written.
    EXPECT_EQ(send("FIEL HPL,0\n"), "");
    EXPECT_EQ(errors(), "-240,\"Hardware error;read of 0x40 failed: RDERR0104\"\n");
    EXPECT_TRUE(board.codecWrites().empty());

    // REGister:ALL? answers all or nothing.
    board.force(SIM_CALL_READ, 0x0105, 1);
    EXPECT_EQ(send("REG:ALL?\n"), "");
    EXPECT_EQ(errors(), "-240,\"Hardware error;read of 0x40 failed: RDERR0105\"\n");
    // A single forced failure affects only one REG:ALL?. The repeat gets all 61 values.
    const std::string all = send("REG:ALL?\n");
    EXPECT_EQ(std::count(all.begin(), all.end(), ','), 60);

    board.force(SIM_CALL_READ, 0x0106, 1);
    // *TST? reports a failing read in its answer (1) and queues no error.
    EXPECT_EQ(send("*TST?\n"), "1\n");
    EXPECT_EQ(errors(), NoErrors);

    board.force(SIM_CALL_WRITE, 0x0107, 1);
    // RX_FORMAT lives in a receiver word (0xE9), not in a codec register, so its failure names the
    // word.
    EXPECT_EQ(send("FIEL RX_FORMAT,0\n"), "");
    EXPECT_EQ(errors(), "-240,\"Hardware error;write of receiver word 0xE9 failed: WRERR0107C\"\n");
}

// Forty undefined headers overflow the queue. It then holds 32 entries: the first 31 errors and a
// final -350, and the later errors are lost.
TEST_F(Instrument, AFullQueueEndsInOverflow)
{
    std::string many;
    for (int i = 0; i < 40; ++i)
        many += "FOO" + std::to_string(i) + "\n";
    EXPECT_EQ(send(many), "");
    EXPECT_EQ(send("SYST:ERR:COUN?\n"), "32\n");
    std::string expected;
    for (int i = 0; i < 31; ++i)
        expected += (i ? "," : "") + std::string("-113,\"Undefined header;FOO") + std::to_string(i) + "\"";
    EXPECT_EQ(errors(), expected + ",-350,\"Queue overflow\"\n");
}

TEST_F(Instrument, ProgramsStopOnRequestAndOnReset)
{
    send("REG #H40,0\n");
    // A pause longer than any test: only a stop ends it.
    EXPECT_EQ(send("PROG:DEF \"sleep, 1000000\r0x40, 0x07\";:PROG:STAT RUN;STAT?\n"), "RUN\n");
    EXPECT_EQ(send("PROG:STAT RUN\n"), "");
    EXPECT_EQ(errors(), "-221,\"Settings conflict;the program is running\"\n");
    send("*CLS\n");
    // *OPC waits for the program; its bit is set when the program ends.
    EXPECT_EQ(send("*OPC;*ESR?\n"), "0\n");
    EXPECT_EQ(send("PROG:STAT STOP;STAT?;ERR?;:REG? #H40;*ESR?\n"), "STOP;1,\"stopped\";0;1\n");

    // *RST stops the program just as STOP does, but the pending *OPC then leaves *ESR? at 0.
    EXPECT_EQ(send("PROG:STAT RUN;*OPC;*RST;:PROG:STAT?;ERR?;:REG? #H40;*ESR?\n"), "STOP;1,\"stopped\";0;0\n");
    EXPECT_EQ(errors(), NoErrors);
}

// Client 1's program pauses while client 2 is served. Client 2's PROG:STAT? answers STOP, and its
// FOO error stays in its own queue.
TEST_F(Instrument, ClientsHaveTheirOwnQueuesAndOneProgramRunsAtATime)
{
    send("PROG:DEF \"sleep, 1000000\";:PROG:STAT RUN\n", 1);
    // The other client is served while the program pauses.
    EXPECT_EQ(send("FOO\nREG #H49,5;REG? #H49;:PROG:STAT?\n", 2), "5;STOP\n");
    EXPECT_EQ(send("PROG:DEF \"0x49, 0x06\";:PROG:STAT RUN\n", 2), "");
    EXPECT_EQ(errors(2), "-113,\"Undefined header;FOO\",-221,\"Settings conflict;another client's program is running\"\n");
    EXPECT_EQ(errors(1), NoErrors);
    // A client that goes stops its program; the next may run its own.
    instrument->release(client(1));
    EXPECT_EQ(send("PROG:STAT RUN;*OPC?;:REG? #H49\n", 2), "1;6\n");
}

// 1000 writes in one input, in order. The last value is 999 % 256 = 231, which REG? returns after
// *OPC?.
TEST_F(Instrument, PipelinedCommandsRunInOrder)
{
    std::string many;
    for (int i = 0; i < 1000; ++i)
        many += "REG #H49," + std::to_string(i % 256) + "\n";
    EXPECT_EQ(send(many + "*OPC?;REG? #H49\n"), "1;231\n");
    EXPECT_EQ(errors(), NoErrors);
}

// With a bound of 1000 bytes, serving stops after the answer that crosses it, not inside that
// answer. This leaves 1000 to 1500 bytes and the client not idle. A second serve gives the rest,
// 100 LF-ended answers in all.
TEST_F(Instrument, OutputStopsAtItsBoundUntilTheClientReads)
{
    ScpiClient& c = client(1);
    std::string queries;
    for (int i = 0; i < 100; ++i)
        queries += "REG:ALL?\n";
    c.receive(queries);
    std::string out;
    instrument->serve(c, out, 1000);
    EXPECT_GE(out.size(), 1000u);
    EXPECT_LT(out.size(), 1500u);
    EXPECT_FALSE(c.idle());
    size_t lines = static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
    out.clear();
    instrument->serve(c, out, 1 << 20);
    EXPECT_TRUE(c.idle());
    lines += static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
    EXPECT_EQ(lines, 100u);
}

// A 10000-byte line passes the 4096 bound. It is dropped up to its LF with -363, and the next
// line's *IDN? is still answered.
TEST_F(Instrument, InputBeyondItsBoundsIsDroppedWithAClearError)
{
    EXPECT_EQ(send(std::string(10000, 'A') + "\n*IDN?\n"), "EVM Controller,VRX2231 EVM,0,test\n");
    EXPECT_EQ(errors(), "-363,\"Input buffer overrun;a message longer than 4096 bytes; dropped up to its LF\"\n");
    // #9999999999: digit count 9, so the header announces 999999999 bytes. The header is refused
    // with -223, and the rest of the message up to its LF is dropped.
    EXPECT_EQ(send("PROG:DEF #9999999999\n*OPC?\n"), "1\n");
    EXPECT_EQ(errors(), "-223,\"Too much data;a block of 999999999 bytes; at most 4096 bytes a message; the rest of "
                        "the message up to its LF is dropped\"\n");
}

// Without the token, *IDN? answers and REG? is refused. *STB? 20 = 16 + 4: an answer is pending
// and an error is queued.
TEST_F(Instrument, WithATokenTheBoardWaitsForIt)
{
    start("s3cret");
    EXPECT_EQ(send("*IDN?;REG? #H40;*STB?\n"), "EVM Controller,VRX2231 EVM,0,test;20\n");
    EXPECT_EQ(errors(), "-203,\"Command protected;send SYSTem:PASSword:CENable with the token first\"\n");
    EXPECT_EQ(send("SYST:PASS:CEN \"wrong\";STAT?\n"), "0\n");
    EXPECT_EQ(errors(), "-224,\"Illegal parameter value;the token does not match\"\n");
    EXPECT_EQ(send("SYST:PASS:CEN \"s3cret\";STAT?;:REG #H40,9;REG? #H40\n"), "1;9\n");
    EXPECT_EQ(errors(), NoErrors);
    // Another client has not given it.
    EXPECT_EQ(send("REG? #H40;:FIEL:CAT?\n", 2).substr(0, 6), "\"HPL\",");
    EXPECT_EQ(errors(2), "-203,\"Command protected;send SYSTem:PASSword:CENable with the token first\"\n");
    // CDIS withdraws the token: REG? is refused again and STAT? gives 0.
    EXPECT_EQ(send("SYST:PASS:CDIS;:REG? #H40;:SYST:PASS:STAT?\n"), "0\n");
}
