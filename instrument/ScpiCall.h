/*
 * Holds one command's parameters and client while it runs, and gives every command the same
 * checks. Each check reports its own error through fail and returns nullopt or false, so a handler
 * only has to return. fail records every error on the client's status queue but keeps the code of
 * the first one. failed maps a BoardFailure to the hardware-missing or hardware-error code.
 * respond joins answers with ';' into the client's responses.
 */
#pragma once
// Inside the instrument: one command being run, with the checks its parameters
// share. Only the instrument's own sources include this.
#include "instrument/ScpiInstrument.h"

#include <cctype>
#include <cmath>
#include <string>

namespace evm {

using scpi::Command;
using scpi::DataKind;
using scpi::Parameter;

// Upper-case ASCII, for headers and character data.
inline std::string ScpiUpper(std::string_view text)
{
    std::string out(text);
    // The cast to unsigned char keeps bytes above 127 valid input for toupper.
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A codec field or a receiver field, as evmctl names them.
struct NamedField {
    const FieldInfo* codec = nullptr;
    const ReceiverFieldInfo* receiver = nullptr;
};

// One command being run: its client, its parameters, its first error.
struct ScpiInstrument::Call {
    ScpiClient& client;
    const Command& command;
    int firstError = scpi::NoError;

    void fail(int code, const std::string& detail)
    {
        client.status.push(code, detail);
        // Later errors still go to the status queue, but firstError keeps the code of the first.
        if (firstError == scpi::NoError)
            firstError = code;
    }
    void failed(const BoardFailure& failure)
    {
        fail(failure.missing ? scpi::HardwareMissing : scpi::HardwareError, failure.message.toStdString());
    }
    void respond(const std::string& text)
    {
        // Several queries in one line produce answers joined with ';', such as "3;SPI".
        if (!client.responses.empty())
            client.responses += ';';
        client.responses += text;
    }
    size_t count() const { return command.parameters.size(); }
    const Parameter& at(size_t i) const { return command.parameters[i]; }

    // The parameter count within min..max.
    bool expect(size_t min, size_t max)
    {
        if (count() < min) {
            fail(scpi::MissingParameter,
                 command.header() + " takes " + std::to_string(min) + (min == 1 ? " parameter" : " parameters"));
            return false;
        }
        if (count() > max) {
            // max 0 gives "takes no parameters"; any other max gives "takes at most N".
            fail(scpi::ParameterNotAllowed,
                 command.header() + (max == 0 ? " takes no parameters" : " takes at most " + std::to_string(max)));
            return false;
        }
        return true;
    }
    // A whole number lo..hi; `what` names it in messages.
    std::optional<int64_t> whole(size_t i, int64_t lo, int64_t hi, const std::string& what)
    {
        const Parameter& p = at(i);
        if (p.kind != DataKind::Decimal && p.kind != DataKind::NonDecimal) {
            fail(scpi::DataTypeError, what + ": a number is expected");
            return std::nullopt;
        }
        if (!p.suffix.empty()) {
            fail(scpi::SuffixNotAllowed, what + ": no unit is taken ('" + p.suffix + "')");
            return std::nullopt;
        }
        // An empty whole means either a fraction or a number too large. 2.5 is finite and not
        // whole, so it gives IllegalParameterValue. 1e30 is whole but does not fit, so it gives
        // DataOutOfRange with the parameter's own text.
        if (!p.whole) {
            if (std::isfinite(p.number) && std::trunc(p.number) != p.number)
                fail(scpi::IllegalParameterValue, what + ": a whole number is expected, not " + p.text);
            else
                fail(scpi::DataOutOfRange,
                     what + " " + p.text + " is outside " + std::to_string(lo) + ".." + std::to_string(hi));
            return std::nullopt;
        }
        // The bounds are inclusive: with 0..9, both 0 and 9 pass and 10 fails.
        if (*p.whole < lo || *p.whole > hi) {
            fail(scpi::DataOutOfRange, what + " " + std::to_string(*p.whole) + " is outside " + std::to_string(lo) +
                                           ".." + std::to_string(hi));
            return std::nullopt;
        }
        return p.whole;
    }
    // A name: a string or character data.
    std::optional<std::string> name(size_t i, const std::string& what)
    {
        const Parameter& p = at(i);
        if (p.kind != DataKind::String && p.kind != DataKind::Character) {
            fail(scpi::DataTypeError, what + ": a string is expected");
            return std::nullopt;
        }
        return p.text;
    }
    // One of `words` (character data, any case); its index.
    std::optional<size_t> choice(size_t i, const std::vector<std::string>& words)
    {
        const Parameter& p = at(i);
        std::string list;
        for (const std::string& w : words)
            list += (list.empty() ? "" : "|") + w;
        // Quoted strings are rejected even when their text matches one of the words.
        if (p.kind != DataKind::Character) {
            fail(scpi::DataTypeError, list + " expected");
            return std::nullopt;
        }
        // Only the input is upper-cased, so the words passed in must already be upper case to
        // match.
        const std::string given = ScpiUpper(p.text);
        for (size_t k = 0; k < words.size(); ++k)
            if (given == words[k])
                return k;
        fail(scpi::IllegalParameterValue, list + " expected, not " + p.text);
        return std::nullopt;
    }
    // A field by id or control name.
    std::optional<NamedField> field(size_t i)
    {
        const auto id = name(i, "the field");
        if (!id)
            return std::nullopt;
        const QString text = QString::fromStdString(*id);
        // Both tables are searched, and the name is an error only when neither finds it.
        NamedField f{FindFieldById(text), FindReceiverField(text)};
        if (!f.codec && !f.receiver) {
            fail(scpi::IllegalParameterValue, "no field '" + *id + "' (FIELd:CATalog? lists them)");
            return std::nullopt;
        }
        return f;
    }
};

}  // namespace evm
