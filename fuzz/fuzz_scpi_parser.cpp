// The SCPI instrument's input: a byte stream cut into messages (in chunks whose
// sizes the first byte plans) and each message parsed. The framing never holds
// more than its bound, a message never exceeds it, and feeding the stream in other
// chunks gives the same messages. A parsed message written back in a canonical
// form (absolute headers, parameters as read) parses to the same commands.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "instrument/ScpiParser.h"

namespace {

using namespace evm::scpi;

constexpr size_t MaxMessage = 4096;

std::vector<ScpiInput::Item> frame(std::string_view stream, size_t chunk)
{
    ScpiInput input(MaxMessage);
    std::vector<ScpiInput::Item> items;
    for (size_t at = 0; at < stream.size(); at += chunk) {
        input.feed(stream.substr(at, chunk), items);
        EVM_FUZZ_CHECK(input.held() <= MaxMessage, "the framing holds more than its bound");
    }
    return items;
}

std::string canonical(const Message& m)
{
    std::string out;
    for (const Command& c : m.commands) {
        if (!out.empty())
            out += ';';
        out += (c.common ? "" : ":") + c.header();
        for (size_t i = 0; i < c.parameters.size(); ++i) {
            const Parameter& p = c.parameters[i];
            out += i == 0 ? " " : ",";
            switch (p.kind) {
                case DataKind::Decimal: out += p.text + (p.suffix.empty() ? "" : " " + p.suffix); break;
                case DataKind::NonDecimal:
                case DataKind::Character: out += p.text; break;
                case DataKind::String: out += QuoteString(p.text); break;
                case DataKind::Block: {
                    const std::string length = std::to_string(p.text.size());
                    out += "#" + std::to_string(length.size()) + length + p.text;
                    break;
                }
            }
        }
    }
    return out;
}

bool same(const Message& a, const Message& b)
{
    if (a.commands.size() != b.commands.size())
        return false;
    for (size_t i = 0; i < a.commands.size(); ++i) {
        const Command& x = a.commands[i];
        const Command& y = b.commands[i];
        if (x.common != y.common || x.path != y.path || x.query != y.query ||
            x.parameters.size() != y.parameters.size())
            return false;
        for (size_t k = 0; k < x.parameters.size(); ++k) {
            const Parameter& p = x.parameters[k];
            const Parameter& q = y.parameters[k];
            if (p.kind != q.kind || p.text != q.text || p.suffix != q.suffix || p.whole != q.whole)
                return false;
        }
    }
    return true;
}

void checkMessage(std::string_view text)
{
    const Message m = ParseScpiMessage(text);
    size_t data = 0;
    for (const Command& c : m.commands) {
        EVM_FUZZ_CHECK(!c.path.empty(), "a command without a header");
        for (const Parameter& p : c.parameters)
            data += p.text.size();
    }
    // Every parameter is made of the message's own bytes (a relative header may
    // repeat path nodes, so only the data is counted).
    EVM_FUZZ_CHECK(data <= text.size(), "parameters hold more bytes than the message");
    if (m.error.code == NoError) {
        const Message again = ParseScpiMessage(canonical(m));
        EVM_FUZZ_CHECK(again.error.code == NoError, "the canonical form does not parse");
        EVM_FUZZ_CHECK(same(m, again), "the canonical form parses to other commands");
    } else {
        EVM_FUZZ_CHECK(m.error.code <= -100 && m.error.code > -200, "a parse error outside the command errors");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t chunk = 1 + data[0] % 64;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    const std::vector<ScpiInput::Item> items = frame(stream, chunk);
    const std::vector<ScpiInput::Item> whole = frame(stream, stream.size() ? stream.size() : 1);
    EVM_FUZZ_CHECK(items.size() == whole.size(), "the chunk sizes changed the messages");
    for (size_t i = 0; i < items.size(); ++i) {
        EVM_FUZZ_CHECK(items[i].message == whole[i].message && items[i].error.code == whole[i].error.code,
                       "the chunk sizes changed a message");
        EVM_FUZZ_CHECK(items[i].message.size() <= MaxMessage, "a message beyond the bound");
        if (items[i].error.code == NoError)
            checkMessage(items[i].message);
        else
            EVM_FUZZ_CHECK(items[i].message.empty(), "an error with a message");
    }
    // The parser alone, on the bytes as they came (line feeds and all).
    checkMessage(stream.substr(0, 65536));
    return 0;
}
