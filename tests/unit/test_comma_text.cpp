#include "scripts/CommaText.h"

#include <gtest/gtest.h>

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
