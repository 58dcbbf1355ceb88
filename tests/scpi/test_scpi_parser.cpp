// The SCPI parser without any I/O: headers and the path rules, every kind of
// program data, the errors a malformed unit gives, and the input framing with its
// bounds (an endless line, a huge block header, LF inside a block).
#include "instrument/ScpiParser.h"
#include "instrument/ScpiStatus.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace evm::scpi;

namespace {

// The commands of a message as "HEADER[ p1|p2...]" texts, parameters shown by kind.
std::string show(const Parameter& p)
{
    // Decimal data shows its text, any suffix and "=whole" when a whole value was derived. "4.0"
    // shows as D(4.0=4), while "1.5" shows as D(1.5) with no whole value.
    switch (p.kind) {
    case DataKind::Decimal: return "D(" + p.text + (p.suffix.empty() ? "" : " " + p.suffix) + (p.whole ? "=" + std::to_string(*p.whole) : "") + ")";
    case DataKind::NonDecimal: return "N(" + p.text + (p.whole ? "=" + std::to_string(*p.whole) : "") + ")";
    case DataKind::Character: return "C(" + p.text + ")";
    case DataKind::String: return "S(" + p.text + ")";
    case DataKind::Block: return "B(" + p.text + ")";
    }
    // Reached only for a kind that none of the cases names.
    return "?";
}

// Non-common commands get a leading ':', so the expected texts show the path that was resolved
// from the root. Parameters follow one space and are separated by '|'.
std::vector<std::string> commands(const Message& m)
{
    std::vector<std::string> out;
    for (const Command& c : m.commands) {
        std::string text = (c.common ? "" : ":") + c.header();
        for (size_t i = 0; i < c.parameters.size(); ++i)
            text += (i == 0 ? " " : "|") + show(c.parameters[i]);
        out.push_back(text);
    }
    return out;
}

}  // namespace

// Worked values: #H49 = 73, #h4a = 74, #B1010 = 10, #Q17 = 15. The path is the last header without
// its final node, so after SYST:ERR:NEXT? the header COUN? becomes SYST:ERR:COUN?. Empty units
// from ";;" or a trailing ';' give no command.
TEST(ScpiParser, ReadsHeadersPathsAndData)
{
    struct Case {
        std::string message;
        std::vector<std::string> commands;
    };
    const std::vector<Case> cases = {
        {"*IDN?", {"*IDN?"}},
        {"*idn?", {"*idn?"}},
        {"", {}},
        {"   ", {}},
        {"REG #H49,128", {":REG N(#H49=73)|D(128=128)"}},
        {"reg:val? 73", {":reg:val? D(73=73)"}},
        {":REGister:VALue #h4a , #B1010", {":REGister:VALue N(#h4a=74)|N(#B1010=10)"}},
        {"DIAG:POKE #Q17,0", {":DIAG:POKE N(#Q17=15)|D(0=0)"}},
        // The path rules: relative to the last header's path; ':' goes back to the
        // root; a common command leaves the path alone.
        {"SYST:ERR?;COUN?", {":SYST:ERR?", ":SYST:COUN?"}},
        {"SYST:ERR:NEXT?;COUN?", {":SYST:ERR:NEXT?", ":SYST:ERR:COUN?"}},
        {"SYST:ERR:NEXT?;*CLS;COUN?", {":SYST:ERR:NEXT?", "*CLS", ":SYST:ERR:COUN?"}},
        {"SYST:ERR:NEXT?;:REG? 64", {":SYST:ERR:NEXT?", ":REG? D(64=64)"}},
        {"*OPC;REG 64,1;ALL?", {"*OPC", ":REG D(64=64)|D(1=1)", ":ALL?"}},
        {"*IDN?;;*OPC?;", {"*IDN?", "*OPC?"}},
        // Numbers: fractions, exponents, signs, suffixes.
        {"X 1.5,-2,+3,.5,1E3,2.5e-1,7 dB,-3.5dB", {":X D(1.5)|D(-2=-2)|D(+3=3)|D(.5)|D(1E3=1000)|D(2.5e-1)|D(7 dB=7)|D(-3.5 dB)"}},
        {"X 4.0", {":X D(4.0=4)"}},
        {"X 99999999999999999999", {":X D(99999999999999999999)"}},
        // Character data, strings with doubled quotes, blocks with any bytes.
        {"BUS spi", {":BUS C(spi)"}},
        {"FIEL \"HPL\",'a ''b'' \"c\"'", {":FIEL S(HPL)|S(a 'b' \"c\")"}},
        {"F \"\"\"\"", {":F S(\")"}},
        {std::string("PROG:DEF #15a\nb;c;X 1", 21), {":PROG:DEF B(a\nb;c)", ":PROG:X D(1=1)"}},
        {"PROG:DEF #10", {":PROG:DEF B()"}},
        {"PROG:DEF #206ab\"#1d", {":PROG:DEF B(ab\"#1d)"}},
        {"\t*RST \t;  *CLS  ", {"*RST", "*CLS"}},
    };
    for (const Case& c : cases) {
        const Message m = ParseScpiMessage(c.message);
        EXPECT_EQ(m.error.code, NoError) << c.message << ": " << m.error.detail;
        EXPECT_EQ(commands(m), c.commands) << c.message;
    }
}

// commandsBefore counts the commands kept ahead of the malformed unit. A message that parses
// without error yields its one command.
TEST(ScpiParser, StopsAtTheFirstMalformedUnitKeepingThoseBefore)
{
    struct Case {
        std::string message;
        size_t commandsBefore;
        int code;
    };
    const std::vector<Case> cases = {
        {"*IDN?;REG,1", 1, SyntaxError},
        {"REG 1,", 0, SyntaxError},
        {"REG ,1", 0, SyntaxError},
        {"REG 1 2", 0, SyntaxError},
        {"REG#H40", 0, SyntaxError},
        {"REG:", 0, SyntaxError},
        {"REG::VAL 1", 0, SyntaxError},
        {":", 0, SyntaxError},
        {"*", 0, SyntaxError},
        {"*IDN?x", 0, SyntaxError},
        {"X (1)", 0, SyntaxError},
        {"X 1.2.3", 0, SyntaxError},
        {"X -", 0, SyntaxError},
        {"X 1E", 0, NoError},  // 'E' without digits is a suffix
        {"X #", 0, SyntaxError},
        {"X #Z1", 0, SyntaxError},
        {"X #H", 0, SyntaxError},
        {"X #B102", 0, SyntaxError},
        {"X \"open", 0, InvalidStringData},
        {"*CLS;X 'open", 1, InvalidStringData},
        {"X #3", 0, InvalidBlockData},
        {"X #2a1", 0, InvalidBlockData},
        {"X #15ab", 0, InvalidBlockData},
        {"X #0abc", 0, InvalidBlockData},
        {"X \x80", 0, InvalidCharacter},
        {"\x01X 1", 0, NoError},  // control characters are white space
        {"X\x7F", 0, InvalidCharacter},
    };
    for (const Case& c : cases) {
        const Message m = ParseScpiMessage(c.message);
        EXPECT_EQ(m.error.code, c.code) << c.message;
        EXPECT_EQ(m.commands.size(), c.code == NoError ? 1u : c.commandsBefore) << c.message;
    }
}

// #H with 17 F's exceeds int64, and #H7FFFFFFFFFFFFFFF is exactly INT64_MAX. 1E400 overflows the
// double to infinity, and -1E400 stays negative. 9223372036854775808 is INT64_MAX + 1, so it has
// no whole value.
TEST(ScpiParser, NumbersBeyondTheirRangeHaveNoWholeValue)
{
    const Message m = ParseScpiMessage("X #HFFFFFFFFFFFFFFFFF,#H7FFFFFFFFFFFFFFF,1E400,-1E400,9223372036854775808");
    ASSERT_EQ(m.error.code, NoError);
    const auto& p = m.commands.at(0).parameters;
    ASSERT_EQ(p.size(), 5u);
    EXPECT_FALSE(p[0].whole);
    EXPECT_EQ(p[1].whole, INT64_MAX);
    EXPECT_FALSE(p[2].whole);
    EXPECT_TRUE(std::isinf(p[2].number));
    EXPECT_LT(p[3].number, 0);
    EXPECT_FALSE(p[4].whole);
}

// Quotes inside the text are doubled, and an empty text gives "\"\"".
TEST(ScpiParser, QuotesResponseStrings)
{
    EXPECT_EQ(QuoteString("a \"b\""), "\"a \"\"b\"\"\"");
    EXPECT_EQ(QuoteString(""), "\"\"");
}

// ---- framing ----

namespace {

// Feeds every chunk into the same input, so a message may span chunks. Items collect in order:
// "M:" with the message, or "E:" with the error code.
std::vector<std::string> feedAll(ScpiInput& input, const std::vector<std::string>& chunks)
{
    std::vector<ScpiInput::Item> items;
    for (const std::string& chunk : chunks)
        input.feed(chunk, items);
    std::vector<std::string> out;
    for (const auto& item : items)
        out.push_back(item.error.code == NoError ? "M:" + item.message : "E:" + std::to_string(item.error.code));
    return out;
}

}  // namespace

// A CR just before the LF is stripped, but inside a block it is data. In "P #13ab\r\r\n", the
// 3-byte block is "ab\r". In "#213", 13 bytes are taken, "0123456789\n12", LF included.
TEST(ScpiInput, CutsMessagesAtLineFeedsOutsideBlocks)
{
    struct Case {
        std::vector<std::string> chunks;
        std::vector<std::string> items;
    };
    const std::vector<Case> cases = {
        {{"*IDN?\n"}, {"M:*IDN?"}},
        {{"*IDN?\r\n*OPC?\n"}, {"M:*IDN?", "M:*OPC?"}},
        {{"*ID", "N?", "\r", "\n"}, {"M:*IDN?"}},
        {{"\n\n"}, {"M:", "M:"}},
        {{"no end yet"}, {}},
        // LF inside a block is data, and so is a CR that ends it.
        {{"P #16a\nb\r\nc\n"}, {"M:P #16a\nb\r\nc"}},
        {{"P #13ab\r\r\n"}, {"M:P #13ab\r"}},
        {{"P #1", "4", "a", "\nbc", "\n"}, {"M:P #14a\nbc"}},
        {{"P #213", "0123456789\n12\n"}, {"M:P #2130123456789\n12"}},
        // '#' in a string and #H numbers are no blocks; LF ends an open string.
        {{"F \"#9\"\nX #H10\n"}, {"M:F \"#9\"", "M:X #H10"}},
        {{"F 'a\nX 1\n"}, {"M:F 'a", "M:X 1"}},
        // A digit count with other characters is left to the parser.
        {{"X #3a\nY\n"}, {"M:X #3a", "M:Y"}},
    };
    for (const Case& c : cases) {
        // A bound of 1024 is larger than any message in the table.
        ScpiInput input(1024);
        EXPECT_EQ(feedAll(input, c.chunks), c.items) << c.chunks.front();
    }
}

// Input past the bound is dropped with a single error, and framing resumes after the next LF.
TEST(ScpiInput, DropsWhatDoesNotFitWithOneErrorAndGoesOn)
{
    {
        // An endless line: one error when it passes the bound, nothing held after it.
        ScpiInput input(64);
        std::vector<ScpiInput::Item> items;
        for (int i = 0; i < 1000; ++i)
            input.feed(std::string(100, 'A'), items);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].error.code, InputBufferOverrun);
        EXPECT_EQ(input.held(), 0u);
        // "rest\n" ends the dropped line, so only *IDN? comes out of it.
        input.feed("rest\n*IDN?\n", items);
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[1].message, "*IDN?");
    }
    {
        // A block header announcing more than a message may hold is refused at once.
        ScpiInput input(64);
        EXPECT_EQ(feedAll(input, {"PROG:DEF #9999999999", std::string(5000, 'x'), "\n*OPC?\n"}),
                  (std::vector<std::string>{"E:" + std::to_string(TooMuchData), "M:*OPC?"}));
        EXPECT_EQ(input.held(), 0u);
    }
    {
        // A block that fits alone but not after what came before it.
        ScpiInput input(64);
        // The 40 spaces and "P #230" make 46 bytes, plus a 30-byte block: 76, over the bound of
        // 64.
        EXPECT_EQ(feedAll(input, {std::string(40, ' ') + "P #230", "\nX\n"}),
                  (std::vector<std::string>{"E:" + std::to_string(TooMuchData), "M:X"}));
    }
    {
        // Exactly the bound is still a message.
        ScpiInput input(8);
        // The bound counts bytes before the LF. Eight bytes pass, nine overrun.
        EXPECT_EQ(feedAll(input, {"12345678\n123456789\nok\n"}),
                  (std::vector<std::string>{"M:12345678", "E:" + std::to_string(InputBufferOverrun), "M:ok"}));
    }
}

// ---- status ----

TEST(ScpiStatus, QueuesErrorsSetsTheirClassBitsAndOverflows)
{
    // The class bits follow the SCPI code ranges: -113 is a command error, -222 and -240 execution
    // errors, -350 device-specific, -410 a query error. next() returns errors oldest first. A -222
    // pushed without text uses only its standard message.
    ScpiStatus status;
    EXPECT_EQ(status.next(), "0,\"No error\"");
    status.push(UndefinedHeader, "FOO");
    status.push(DataOutOfRange);
    status.push(HardwareError, "read of 0x4A failed: RDERR0102");
    status.push(QueueOverflow);
    status.push(-410);
    EXPECT_EQ(status.eventRegister(), CommandErrorBit | ExecutionErrorBit | DeviceError | QueryError);
    EXPECT_EQ(status.next(), "-113,\"Undefined header;FOO\"");
    EXPECT_EQ(status.next(), "-222,\"Data out of range\"");
    EXPECT_EQ(status.next(), "-240,\"Hardware error;read of 0x4A failed: RDERR0102\"");
    status.clear();
    EXPECT_EQ(status.count(), 0u);
    EXPECT_EQ(status.eventRegister(), 0);

    // Of 100 pushes, the queue keeps QueueLength entries: the first QueueLength - 1 errors and
    // -350 in the last slot. After that it is empty again.
    for (int i = 0; i < 100; ++i)
        status.push(-100 - i % 10);
    EXPECT_EQ(status.count(), ScpiStatus::QueueLength);
    for (size_t i = 0; i + 1 < ScpiStatus::QueueLength; ++i)
        EXPECT_EQ(status.next().substr(0, 5), std::to_string(-100 - static_cast<int>(i % 10)) + ",") << i;
    EXPECT_EQ(status.next(), "-350,\"Queue overflow\"");
    EXPECT_EQ(status.next(), "0,\"No error\"");
}

// Only the text between the quotes is bounded by MaxErrorText. Quotes inside it are doubled.
TEST(ScpiStatus, BoundsTheTextAndQuotesIt)
{
    ScpiStatus status;
    status.push(ExecutionError, std::string(400, 'x') + "\"");
    const std::string text = status.next();
    EXPECT_EQ(text.size(), std::string("-200,\"\"").size() + ScpiStatus::MaxErrorText);
    status.push(ExecutionError, "say \"hi\"");
    EXPECT_EQ(status.next(), "-200,\"Execution error;say \"\"hi\"\"\"");
}

// The argument to statusByte() alone sets MessageAvailable. An event counts only when enabled, and
// a service enable of 0xFF keeps 0xBF. takeEventRegister() returns the register and clears it.
TEST(ScpiStatus, StatusByteSummarisesTheEnabledEvents)
{
    ScpiStatus status;
    EXPECT_EQ(status.statusByte(false), 0);
    EXPECT_EQ(status.statusByte(true), MessageAvailable);
    status.setEvent(OperationComplete);
    EXPECT_EQ(status.statusByte(false), 0);
    status.setEventEnable(OperationComplete);
    EXPECT_EQ(status.statusByte(false), EventSummary);
    status.setServiceEnable(0xFF);
    EXPECT_EQ(status.serviceEnable(), 0xBF);
    EXPECT_EQ(status.statusByte(false), EventSummary | ServiceRequest);
    status.push(CommandError);
    EXPECT_EQ(status.statusByte(false), ErrorAvailable | EventSummary | ServiceRequest);
    EXPECT_EQ(status.takeEventRegister(), OperationComplete | CommandErrorBit);
    EXPECT_EQ(status.eventRegister(), 0);
}
