#include "scripts/ScriptParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace evm;

TEST(ScriptLines, SplitAtEachKindOfLineBreak) {
    using Lines = std::vector<std::string_view>;
    const struct {
        std::string contents;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"\n", {""}},
        {"\r\n", {""}},
        {"a", {"a"}},
        {"a\r\n", {"a"}},
        {"a\r\nb", {"a", "b"}},
        {"a\rb\nc\r\nd", {"a", "b", "c", "d"}},
        {"a\n\nb\n", {"a", "", "b"}},
        {"a\n\r", {"a", ""}},  // LF then a lone CR: two breaks
        {"a\r\r\n", {"a", ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitScriptLines(c.contents), c.lines) << c.contents;
        EXPECT_EQ(CountScriptLines(c.contents), c.lines.size()) << c.contents;
        // Read in small chunks, a break (CR LF too) can straddle two of them.
        for (size_t chunk : {1, 2, 3, 64}) {
            ScriptLineStream stream(ReadFromMemory(c.contents), chunk);
            std::vector<std::string> lines;
            for (std::string_view line; stream.next(line);) lines.emplace_back(line);
            EXPECT_EQ(lines, std::vector<std::string>(c.lines.begin(), c.lines.end())) << c.contents << " chunk " << chunk;
            EXPECT_FALSE(stream.failed());
        }
    }
}

TEST(ScriptLines, ReadErrorEndsTheLinesAndIsReported) {
    int calls = 0;
    ScriptLineStream stream(
        [&](char* buffer, int64_t) -> int64_t {
            if (calls++ > 0) return -1;
            std::string_view("a\nb").copy(buffer, 3);
            return 3;
        },
        3);
    std::string_view line;
    ASSERT_TRUE(stream.next(line));
    EXPECT_EQ(line, "a");
    EXPECT_FALSE(stream.next(line)) << "the unfinished line is not run";
    EXPECT_TRUE(stream.failed());
}

TEST(ScriptLines, GrammarOfEachLine) {
    const struct {
        std::string line;
        ScriptLineKind kind;
        int32_t first;   // address or milliseconds
        int32_t second;  // value
    } cases[] = {
        {"SLEEP 5", ScriptLineKind::Pause, 5, 0},
        {"Sleep,5", ScriptLineKind::Pause, 5, 0},
        {"sleep, 5, anything", ScriptLineKind::Pause, 5, 0},
        {"sleep, -5", ScriptLineKind::Pause, -5, 0},
        {"sleep, 0x10", ScriptLineKind::Pause, 16, 0},
        {"sleep", ScriptLineKind::InvalidSleep, 0, 0},
        {"sleep, ten", ScriptLineKind::InvalidSleep, 0, 0},
        {"sleep,", ScriptLineKind::InvalidSleep, 0, 0},
        {"sleeps, 5", ScriptLineKind::InvalidRecord, 0, 0},
        {"73,128", ScriptLineKind::Write, 0x49, 0x80},
        {"$49 $80", ScriptLineKind::Write, 0x49, 0x80},
        {"0x49, 0x80", ScriptLineKind::Write, 0x49, 0x80},
        {"0x49, 0x80, extra", ScriptLineKind::Write, 0x49, 0x80},
        {"0x40, 255", ScriptLineKind::Write, 0x40, 0xFF},
        {"0x40, 0xFF", ScriptLineKind::Write, 0x40, 0xFF},
        {"0x40, 0", ScriptLineKind::Write, 0x40, 0},
        {"0x40, 0x12 ", ScriptLineKind::Write, 0x40, 0x12},
        {"\"0x40\",\"0x12\"", ScriptLineKind::Write, 0x40, 0x12},
        {"0x1FF, 0x12", ScriptLineKind::Write, 0x1FF, 0x12},
        {"0x40", ScriptLineKind::InvalidRecord, 0, 0},
        {"0x40,", ScriptLineKind::InvalidRecord, 0, 0},
        {"0x40, 0x1G", ScriptLineKind::InvalidRecord, 0, 0},
        {"zz, 0x100", ScriptLineKind::InvalidRecord, 0, 0},
        {"Address, Data", ScriptLineKind::InvalidRecord, 0, 0},
        {"0x40, 0x100", ScriptLineKind::InvalidData, 0, 0},
        {"0x40, 256", ScriptLineKind::InvalidData, 0, 0},
        {"0x40, -1", ScriptLineKind::InvalidData, 0, 0},
        {"0x40, 0xFFFFFFFF", ScriptLineKind::InvalidData, 0, 0},
        {"", ScriptLineKind::NoField, 0, 0},
        {" \t ", ScriptLineKind::NoField, 0, 0},
    };
    std::vector<std::string> fields;
    for (const auto& c : cases) {
        const ScriptLine parsed = ParseScriptLine(c.line, fields);
        EXPECT_EQ(parsed.kind, c.kind) << "line '" << c.line << "'";
        if (c.kind == ScriptLineKind::Pause) {
            EXPECT_EQ(parsed.milliseconds, c.first) << c.line;
        }
        if (c.kind == ScriptLineKind::Write) {
            EXPECT_EQ(parsed.address, c.first) << c.line;
            EXPECT_EQ(parsed.value, c.second) << c.line;
        }
    }
}

TEST(ScriptLines, ErrorMessages) {
    EXPECT_STREQ(ScriptErrorMessage(ScriptLineKind::InvalidSleep), "Invalid sleep time.");
    EXPECT_STREQ(ScriptErrorMessage(ScriptLineKind::InvalidRecord),
                 "Invalid record was found on the Register setting file.");
    EXPECT_STREQ(ScriptErrorMessage(ScriptLineKind::InvalidData), "Invalid register data!");
    EXPECT_STREQ(ScriptErrorMessage(ScriptLineKind::Write), "");
    EXPECT_STREQ(ScriptErrorMessage(ScriptLineKind::Pause), "");
}
