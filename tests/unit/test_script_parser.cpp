/*
 * Tests reading register scripts. SplitScriptLines, CountScriptLines and ScriptLineStream split
 * text at CR, LF or CR LF, and ParseScriptLine sorts each line into a pause, a write, an error
 * kind or no field. The stream pulls bytes from a Source callback in chunks of a set size, so a
 * break can straddle two chunks; a read error ends the lines and sets failed(). The parser is
 * checked against ParseScriptLineByFieldRule and against a reference built on SplitCommaText. A
 * counting operator new and the heap statistics check that parsing allocates nothing and that
 * streaming keeps at most one line.
 */
#include "scripts/ScriptParser.h"

#include "scripts/CommaText.h"
#include "text/NumberText.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

using namespace evm;

// A last line without a break still counts, but a break at the very end adds no empty line. CR
// directly followed by LF is one break; any other CR or LF is one break each, so "a\n\r" gives "a"
// and "".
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
        // Long enough for eight bytes at a time, breaks at every position of a word.
        {"0123456\n89abcdef01\n\n\n3456789abcdef\n0", {"0123456", "89abcdef01", "", "", "3456789abcdef", "0"}},
        {"\n\n\n\n\n\n\n\n\n", {"", "", "", "", "", "", "", "", ""}},
        {"0x40, 0x12\r\n0x41, 0x13\n0x42, 0x14\r0x43", {"0x40, 0x12", "0x41, 0x13", "0x42, 0x14", "0x43"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SplitScriptLines(c.contents), c.lines) << c.contents;
        EXPECT_EQ(CountScriptLines(c.contents), c.lines.size()) << c.contents;
        // Read in small chunks, a break (CR LF too) can straddle two of them.
        for (size_t chunk : {1, 2, 3, 64}) {
            // With a chunk of 1, every CR LF straddles two reads, and the stream must still treat
            // it as a single break.
            ScriptLineStream stream(ReadFromMemory(c.contents), chunk);
            std::vector<std::string> lines;
            for (std::string_view line; stream.next(line);) lines.emplace_back(line);
            EXPECT_EQ(lines, std::vector<std::string>(c.lines.begin(), c.lines.end())) << c.contents << " chunk " << chunk;
            EXPECT_FALSE(stream.failed());
            // A fresh stream is needed because the first one has used up its source;
            // countRemaining must give the same count as reading the lines.
            ScriptLineStream counting(ReadFromMemory(c.contents), chunk);
            EXPECT_EQ(counting.countRemaining(), c.lines.size()) << c.contents << " chunk " << chunk;
        }
    }
}

// Counting reads eight bytes at a time; reading the lines one at a time is the
// reference, over every mix of breaks at every position of a word and a chunk.
TEST(ScriptLines, CountingAgreesWithReadingTheLines) {
    // A linear congruential generator with a fixed seed makes all 3000 rounds repeatable; next
    // returns the upper 16 bits of the new seed. Each text is up to 39 bytes drawn from letters,
    // CR, LF and commas. CR and LF appear twice in the pool, so breaks are frequent.
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1103515245u + 12345u, seed >> 16; };
    const char bytes[] = {'a', '\r', '\n', '\r', '\n', ','};
    for (int round = 0; round < 3000; ++round) {
        std::string contents(next() % 40, 'a');
        for (char& c : contents) c = bytes[next() % sizeof bytes];
        const size_t expected = SplitScriptLines(contents).size();
        EXPECT_EQ(CountScriptLines(contents), expected) << contents;
        // Chunks of 8 and 9 put a chunk boundary at an eight-byte word boundary and one byte past
        // it.
        for (size_t chunk : {1, 3, 8, 9}) {
            ScriptLineStream counting(ReadFromMemory(contents), chunk);
            ASSERT_EQ(counting.countRemaining(), expected) << "chunk " << chunk << ": " << testing::PrintToString(contents);
        }
    }
}

// The source gives "a\nb" on its first call and -1 on every later call. The stream must return
// "a", then stop without returning the unfinished "b", and report failed().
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

// "sleep" matches in any letter case, and fields split at commas or whitespace, with quoted fields
// unwrapped. The milliseconds take any integer, even a negative one, and later fields are ignored.
// A write needs two integer fields: the address may be any int32_t, but a negative value or one
// above 255 is InvalidData. Any other first field gives InvalidRecord, and an empty or blank line
// gives NoField.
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
        {"0X4a,\t$eD", ScriptLineKind::Write, 0x4A, 0xED},
        {"x4A,0", ScriptLineKind::Write, 0x4A, 0},
        {"0xFFFFFFFF, 1", ScriptLineKind::Write, -1, 1},
        {"0x000000049, 1", ScriptLineKind::Write, 0x49, 1},
        {"999999999,0x0000000FF", ScriptLineKind::Write, 999999999, 0xFF},
        {"2147483647,1", ScriptLineKind::Write, 2147483647, 1},
        {"2147483648,1", ScriptLineKind::InvalidRecord, 0, 0},
        {"0x100000000, 1", ScriptLineKind::InvalidRecord, 0, 0},
        {"0x40,0x12\"", ScriptLineKind::InvalidRecord, 0, 0},
        {"0x40,0x12,", ScriptLineKind::Write, 0x40, 0x12},
        {"0x40 ,0x12", ScriptLineKind::Write, 0x40, 0x12},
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
    for (const auto& c : cases) {
        const ScriptLine parsed = ParseScriptLine(c.line);
        EXPECT_EQ(parsed.kind, c.kind) << "line '" << c.line << "'";
        // Only the members that belong to the expected kind are compared.
        if (c.kind == ScriptLineKind::Pause) {
            EXPECT_EQ(parsed.milliseconds, c.first) << c.line;
        }
        if (c.kind == ScriptLineKind::Write) {
            EXPECT_EQ(parsed.address, c.first) << c.line;
            EXPECT_EQ(parsed.value, c.second) << c.line;
        }
    }
}

// The quick reading of common write lines against the field rule, over lines
// made of every combination of pieces where the two could part.
TEST(ScriptLines, QuickReadingAgreesWithTheFieldRule) {
    // The pieces sit near boundaries: prefixes with no digits, 0xFF against 0x100, the int32_t
    // limits, signs, quotes, a bad hex digit and "sleep".
    const std::string numbers[] = {"", "0", "7", "0x", "0x4a", "$4A", "x4A", "X", "0xFF", "0x100", "255", "256",
                                   "0x0000000FF", "0xFFFFFFFF", "0x1FFFFFFFF", "999999999", "2147483647",
                                   "2147483648", "-1", "+5", "0x4G", "4a", "\"5\"", "sleep"};
    // The separators and tails include NUL bytes, quotes and tabs, because the quick reading must
    // treat every byte as the field rule does. This gives 24 x 8 x 24 x 8 = 36864 lines; ASSERT
    // stops at the first mismatch, so one bad byte does not flood the output.
    const std::string separators[] = {",", ", ", ",\t", " ,", " ", ",,", ", \"", std::string(1, '\0')};
    const std::string tails[] = {"", " ", ",", ", extra", "x", "\"", std::string(1, '\0'), "\t1"};
    for (const std::string& first : numbers)
        for (const std::string& separator : separators)
            for (const std::string& second : numbers)
                for (const std::string& tail : tails) {
                    const std::string line = first + separator + second + tail;
                    const ScriptLine quick = ParseScriptLine(line);
                    const ScriptLine rule = ParseScriptLineByFieldRule(line);
                    ASSERT_EQ(quick.kind, rule.kind) << "'" << line << "'";
                    ASSERT_EQ(quick.address, rule.address) << "'" << line << "'";
                    ASSERT_EQ(quick.value, rule.value) << "'" << line << "'";
                    ASSERT_EQ(quick.milliseconds, rule.milliseconds) << "'" << line << "'";
                }
}

// Write and Pause are not errors, so both map to an empty message.
TEST(ScriptLines, ErrorMessages) {
    EXPECT_STREQ(ScriptErrorMessage(ScriptLineKind::InvalidSleep), "Invalid sleep time.");
    EXPECT_STREQ(ScriptErrorMessage(ScriptLineKind::InvalidRecord),
                 "Invalid record was found on the Register setting file.");
    EXPECT_STREQ(ScriptErrorMessage(ScriptLineKind::InvalidData), "Invalid register data!");
    EXPECT_STREQ(ScriptErrorMessage(ScriptLineKind::Write), "");
    EXPECT_STREQ(ScriptErrorMessage(ScriptLineKind::Pause), "");
}

// ---- Memory: the runner holds one line at most, and nothing per field.

namespace {

// Counts each call of the replaced global operator new below; the tests read it before and after a
// parse.
std::atomic<long> g_allocations{0};

// The grammar over every field, as a full split gives them: what the parser must
// keep answering while reading only the first two.
ScriptLine ReferenceParse(std::string_view line) {
    // The reference keeps every field as a std::string and allocates freely, so its result is
    // computed before the allocation counter is read.
    const std::vector<std::string> fields = SplitCommaText(line);
    ScriptLine result;
    if (fields.empty()) return result;
    if (EqualsIgnoringAsciiCase(fields[0], "sleep")) {
        const auto ms = fields.size() >= 2 ? TryParseInteger(fields[1]) : std::nullopt;
        result.kind = ms ? ScriptLineKind::Pause : ScriptLineKind::InvalidSleep;
        result.milliseconds = ms.value_or(0);
        return result;
    }
    const auto address = TryParseInteger(fields[0]);
    const auto value = address && fields.size() >= 2 ? TryParseInteger(fields[1]) : std::nullopt;
    if (!address || !value) {
        result.kind = ScriptLineKind::InvalidRecord;
    } else if (static_cast<uint32_t>(*value) > 255u) {
        result.kind = ScriptLineKind::InvalidData;
    } else {
        result.kind = ScriptLineKind::Write;
        result.address = *address;
        result.value = *value;
    }
    return result;
}

// Heap bytes in use (small blocks and mapped ones); not meaningful under ASan.
size_t HeapInUse() {
    // These are glibc's counts of bytes held in ordinary allocated blocks and in mmapped blocks; a
    // very long line's buffer can land in the second.
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer the allocator is replaced, so mallinfo2 no longer shows the program's own
// blocks and the heap test is skipped.
constexpr bool kHeapStatsWork = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kHeapStatsWork = false;
#else
constexpr bool kHeapStatsWork = true;
#endif
#else
constexpr bool kHeapStatsWork = true;
#endif

// One long line made on the fly, so the test itself holds none of it.
ScriptLineStream::Source Generated(char fill, size_t length, std::string_view tail, size_t* peakHeap) {
    // The copies of the counters live in the mutable lambda. It sends `length` fill bytes in
    // pieces of at most `capacity`, then the tail once, then 0 to mark the end of input. It
    // samples heap use at each read, so the peak covers whatever the stream holds between reads.
    return [=, sent = size_t(0), tailSent = false](char* buffer, int64_t capacity) mutable -> int64_t {
        if (peakHeap) *peakHeap = std::max(*peakHeap, HeapInUse());
        if (sent < length) {
            const size_t n = std::min(length - sent, static_cast<size_t>(capacity));
            std::memset(buffer, fill, n);
            sent += n;
            return static_cast<int64_t>(n);
        }
        if (tailSent) return 0;
        tailSent = true;
        tail.copy(buffer, tail.size());
        return static_cast<int64_t>(tail.size());
    };
}

}  // namespace

// Replaces the global operator new so that every allocation is counted. A zero-size request asks
// malloc for one byte so that a distinct pointer comes back, and a failed request throws
// bad_alloc.
void* operator new(size_t size) {
    ++g_allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Both the sized and the unsized delete call free, to match the malloc in operator new.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

// The lines cover doubled quotes, unterminated quotes, blank fields and leading NUL bytes, where
// field splitting is easy to get wrong. Each reference result is computed before the counter is
// read, so only ParseScriptLine's own allocations count.
TEST(ScriptMemory, ParsingALineAgreesWithTheFullSplitAndAllocatesNothing) {
    const std::string lines[] = {
        "0x49, 0x80",          "sleep, 5, x",       "\"sleep\", \"5\"",   "\"sl\"\"eep\", 5",
        "\"0x4\"\"9\", 1",     "0x40, \"1\"\"2\"",  "\"  7\", \"  8\"",  ",",
        "0x40,",               "\"0x40\"\"",        "sleep \"",          "0x40 \"0x12",
        "  , 5",               "0x40, 0x12, \"",    std::string(3, '\0') + ",1",
    };
    for (const std::string& line : lines) {
        const ScriptLine expected = ReferenceParse(line);
        const long before = g_allocations.load();
        const ScriptLine parsed = ParseScriptLine(line);
        EXPECT_EQ(g_allocations.load(), before) << line;
        EXPECT_EQ(parsed.kind, expected.kind) << line;
        EXPECT_EQ(parsed.address, expected.address) << line;
        EXPECT_EQ(parsed.value, expected.value) << line;
        EXPECT_EQ(parsed.milliseconds, expected.milliseconds) << line;
    }
    // Ten megabytes of commas: one empty first field, nothing copied.
    const std::string commas(10 * 1024 * 1024, ',');
    // The first field of the commas line is empty, so the result must be InvalidRecord without the
    // parser copying any of the line.
    const long before = g_allocations.load();
    EXPECT_EQ(ParseScriptLine(commas).kind, ScriptLineKind::InvalidRecord);
    EXPECT_EQ(g_allocations.load(), before);
}

// The counting pass reads a 48 MiB line followed by "\r\n0x40,1". It must count 2 lines while the
// heap grows by less than four chunks. The running pass must hand over the whole long line, and
// its peak must stay below one line plus an eighth plus four chunks.
TEST(ScriptMemory, CountingHoldsNoLineAndRunningHoldsOneCopy) {
    if (!kHeapStatsWork) GTEST_SKIP() << "heap statistics are the sanitizer's";
    constexpr size_t kLine = 48 * 1024 * 1024;
    constexpr size_t kChunk = 64 * 1024;

    size_t start = HeapInUse();
    size_t peak = start;
    ScriptLineStream counting(Generated('a', kLine, "\r\n0x40,1", &peak), kChunk);
    EXPECT_EQ(CountScriptLines(counting), 2u);
    EXPECT_FALSE(counting.failed());
    EXPECT_LT(peak - start, 4 * kChunk) << "the counting pass held a line";

    start = HeapInUse();
    peak = start;
    ScriptLineStream running(Generated(',', kLine, "\n0x40,1", &peak), kChunk);
    std::string_view line;
    ASSERT_TRUE(running.next(line));
    EXPECT_EQ(line.size(), kLine);
    EXPECT_EQ(ParseScriptLine(line).kind, ScriptLineKind::InvalidRecord);
    // The source samples the heap only during reads, so this sample catches the moment after the
    // long line is parsed while the stream still holds it.
    peak = std::max(peak, HeapInUse());
    ASSERT_TRUE(running.next(line));
    EXPECT_EQ(ParseScriptLine(line).kind, ScriptLineKind::Write);
    // After the last line, next returns false and gives no empty line.
    EXPECT_FALSE(running.next(line));
    // One copy of the line, with the growth margin of its buffer.
    EXPECT_LT(peak - start, kLine + kLine / 8 + 4 * kChunk);
}

// A file's size decides the count, so it is 64 bits wide whatever size_t is.
static_assert(std::is_same_v<decltype(CountScriptLines(std::declval<ScriptLineStream&>())), uint64_t>);
// The in-memory overload returns the same 64-bit type as the stream overload.
static_assert(std::is_same_v<decltype(CountScriptLines(std::string_view())), uint64_t>);
