#include "scripts/CommaText.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace evm;

namespace {

using Fields = std::vector<std::string>;

struct SplitCase {
    std::string line;
    Fields fields;
};

const SplitCase kSplitCases[] = {
    {"0x49 0x80", {"0x49", "0x80"}},
    {"0x49, 0x80", {"0x49", "0x80"}},
    {"  0x49\t,\t0x80  ", {"0x49", "0x80"}},
    {"a,,b", {"a", "", "b"}},
    {"a,", {"a", ""}},
    {"a, ", {"a"}},
    {",a", {"", "a"}},
    {",", {"", ""}},  // an empty field before the comma, one more after it
    {"a , , b", {"a", "", "b"}},
    {"", {}},
    {"   ", {}},
    {"\t\r\x01 \x1F", {}},                               // every code 1..32 is a blank
    {std::string("a\0b", 3), {std::string("a\0b", 3)}},  // code 0 is not
    {"\x80\xFF,b", {"\x80\xFF", "b"}},
    {"\"0x40\",\"0x12\"", {"0x40", "0x12"}},
    {"\"a, b\" c", {"a, b", "c"}},
    {"\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
    {"\"\"", {""}},
    {"\"\"\"\"", {"\""}},
    {"\"ab\"cd", {"ab", "cd"}},          // after the closing quote the next field starts
    {"x\"y", {"x\"y"}},                  // a quote inside a field is ordinary
    {"\"open, field", {"open, field"}},  // unterminated: to the end of the line
    {"\"open \"\" quote", {"open \" quote"}},
    {"\"", {""}},
    {"sleep, 5, anything", {"sleep", "5", "anything"}},
};

}  // namespace

TEST(CommaText, FieldRule) {
    // One scratch vector for all lines, as the script runner uses it: leftovers of a
    // longer line must not survive into a shorter one.
    Fields scratch;
    for (const SplitCase& c : kSplitCases) {
        SplitCommaText(c.line, scratch);
        EXPECT_EQ(scratch, c.fields) << "line '" << c.line << "'";
        EXPECT_EQ(SplitCommaText(c.line), c.fields) << "line '" << c.line << "'";
    }
}

namespace {

// A quoted field's view keeps doubled quotes; undoubling gives the field.
std::string Undoubled(std::string_view view) {
    std::string out;
    for (size_t k = 0; k < view.size(); ++k) {
        out.push_back(view[k]);
        if (view[k] == '"' && k + 1 < view.size() && view[k + 1] == '"') ++k;
    }
    return out;
}

}  // namespace

TEST(CommaText, LeadingFieldsAgreeWithTheFullSplit) {
    for (const SplitCase& c : kSplitCases) {
        for (size_t wanted : {1u, 2u, 3u}) {
            std::string_view views[3];
            const size_t count = LeadingCommaFields(c.line, views, wanted);
            EXPECT_EQ(count, std::min(wanted, c.fields.size())) << "line '" << c.line << "' wanted " << wanted;
            for (size_t k = 0; k < count && k < c.fields.size(); ++k) {
                // A quoted field's view keeps its doubled quotes; an unquoted one is the field itself.
                EXPECT_TRUE(views[k] == c.fields[k] || Undoubled(views[k]) == c.fields[k])
                    << "line '" << c.line << "' field " << k << " view '" << views[k] << "'";
                EXPECT_GE(views[k].data(), c.line.data());
                EXPECT_LE(views[k].data() + views[k].size(), c.line.data() + c.line.size());
            }
        }
    }
}

TEST(CommaText, LeadingFieldsReadNoFurtherThanTheLastFieldWanted) {
    // The line runs on into a page that cannot be read: touching anything after
    // the byte that ends the second field would crash.
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    char* base = static_cast<char*>(map);
    ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
    for (const std::string_view head : {"0x49, 0x80,", "sleep \"5\" ", ",,", "a,\"b\"\"c\" "}) {
        char* start = base + page - head.size();
        head.copy(start, head.size());
        const std::string_view line(start, head.size() + 1024 * 1024);
        std::string_view views[2];
        EXPECT_EQ(LeadingCommaFields(line, views, 2), 2u) << head;
    }
    munmap(map, 2 * page);
}
