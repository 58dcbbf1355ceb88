// evm.notch_response(): the notch filters' response, from a board's registers or
// from given coefficient words, as evmctl notch-response computes it.

// Python first: its headers name a member `slots`, which Qt defines as a keyword.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "python/NotchResponseModule.h"

#include "codec/NotchResponse.h"
#include "core/NotchFilters.h"
#include "text/EvmError.h"
#include "text/NumberText.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

// Raises evm.UsageError with the message. The class is looked up in the evm module at each call,
// an instance is built and set as the pending Python error, and error_already_set carries it out
// through pybind11 to the caller.
[[noreturn]] void usageError(const std::string& message)
{
    const py::object type = py::module_::import("evm").attr("UsageError");
    PyErr_SetObject(type.ptr(), type(message).ptr());
    throw py::error_already_set();
}

// One codec register of an evm.Board, through its read(): a failed read raises
// the board's own CommunicationError. The one place this function reads a board.
int readRegister(const py::object& board, int address) { return board.attr("read")(address).cast<int>(); }

// Turns an int or a text into one coefficient word; `name` only labels the error. Ints are held to
// -32768..65535, so both the signed and the unsigned 16-bit form of a word pass, e.g. -32483 and
// 33053.
int wordOf(const py::handle& value, const char* name)
{
    if (py::isinstance<py::str>(value)) {
        const std::string text = value.cast<std::string>();
        if (const std::optional<int32_t> n = evm::TryParseInteger(text))
            return *n;
        usageError(std::string(name) + ": '" + text + "' is not a valid integer value");
    }
    // bool is a subclass of int in Python, so True is refused here rather than read as 1.
    if (py::isinstance<py::int_>(value) && !py::isinstance<py::bool_>(value)) {
        const long long n = value.cast<long long>();
        if (n >= -0x8000 && n <= 0xFFFF)
            return static_cast<int>(n);
        usageError(std::string(name) + ": a coefficient word is -32768..65535");
    }
    usageError(std::string(name) + ": a coefficient word is an int or a str such as '0x811D'");
}

// None means the pair is not given, which leaves the board's registers to supply it.
std::optional<evm::NotchWords> wordsOf(const py::object& pair, const char* name)
{
    if (pair.is_none())
        return std::nullopt;
    // A str is itself a Python sequence, so it is excluded before the length check.
    if (!py::isinstance<py::sequence>(pair) || py::isinstance<py::str>(pair) || py::len(pair) != 2)
        usageError(std::string(name) + " takes two coefficient words (a1, a2)");
    const py::sequence s = pair.cast<py::sequence>();
    return evm::NotchWords{wordOf(s[0], name), wordOf(s[1], name)};
}

// Accepts any iterable of 1s and 2s, in any order and with repeats. An empty one disables both
// filters.
std::pair<bool, bool> enabledOf(const py::object& filters)
{
    std::pair<bool, bool> on{false, false};
    if (!py::isinstance<py::iterable>(filters) || py::isinstance<py::str>(filters))
        usageError("enabled takes the numbers of the enabled filters, e.g. (1, 2) or ()");
    for (const py::handle& f : filters) {
        // A non-int item becomes 0 and so fails like any other wrong number.
        const int n = py::isinstance<py::int_>(f) ? f.cast<int>() : 0;
        if (n == 1)
            on.first = true;
        else if (n == 2)
            on.second = true;
        else
            usageError("enabled takes the numbers of the enabled filters, 1 and 2");
    }
    return on;
}

// When both pairs are given, the board is not touched and both filters count as enabled. Otherwise
// every notch register is read, and a given pair then replaces only that filter's words; the
// enabled flags stay as the registers set them.
evm::NotchSettings settingsOf(const py::object& board, const std::optional<evm::NotchWords>& one,
                              const std::optional<evm::NotchWords>& two)
{
    evm::NotchSettings s;
    if (one && two) {
        s.filter1 = *one;
        s.filter2 = *two;
        s.enabled1 = s.enabled2 = true;
        return s;
    }
    if (board.is_none())
        usageError("without a board, give both filters' coefficients (filter1=(a1, a2), filter2=(a1, a2))");
    std::map<int, int> values;
    for (int address : evm::NotchRegisters())
        values[address] = readRegister(board, address);
    // The lookup answers 0 for an address that was not read.
    s = evm::NotchSettingsOf([&values](int address) { return values.count(address) ? values[address] : 0; });
    if (one)
        s.filter1 = *one;
    if (two)
        s.filter2 = *two;
    return s;
}

py::object bandOf(evm::NotchWords words, double samplingHz)
{
    const std::optional<evm::NotchBand> band = evm::NotchBandOf(evm::FilterOfWords(words), samplingHz);
    // There is no band for these words, so the key holds None.
    if (!band)
        return py::none();
    return py::dict(py::arg("centre_hz") = band->centreHz, py::arg("low_hz") = band->lowHz,
                    py::arg("high_hz") = band->highHz);
}

py::dict notchResponse(const py::object& board, double fsKhz, int points, const py::object& filter1,
                       const py::object& filter2, const py::object& enabled, const py::object& frequencies)
{
    // For example, fs_khz=48 gives 48000 Hz, which bounds given frequencies to 0..24000.
    const double samplingHz = fsKhz * 1000.0;
    if (!evm::UsableSamplingHz(samplingHz))
        usageError("fs_khz must be a sampling frequency above 0.02 kHz");
    // All arguments are checked before settingsOf, so a bad argument raises before any register is
    // read.
    const std::optional<evm::NotchWords> one = wordsOf(filter1, "filter1");
    const std::optional<evm::NotchWords> two = wordsOf(filter2, "filter2");
    std::vector<double> hz;
    if (frequencies.is_none()) {
        try {
            hz = evm::LogFrequencies(samplingHz, points);
        } catch (const evm::EvmError& e) {
            // An EvmError from building the grid is re-raised as UsageError, like the other
            // argument errors.
            usageError(e.message().toStdString());
        }
    } else {
        if (!py::isinstance<py::iterable>(frequencies))
            usageError("frequencies takes a list of frequencies in Hz");
        for (const py::handle& f : frequencies) {
            if (!py::isinstance<py::float_>(f) && !(py::isinstance<py::int_>(f) && !py::isinstance<py::bool_>(f)))
                usageError("frequencies takes numbers (Hz)");
            const double v = f.cast<double>();
            // The check is written as a negation so that NaN, which fails every comparison, is
            // rejected too.
            if (!(v >= 0.0 && v <= samplingHz / 2.0))
                usageError("frequencies must lie in 0..fs/2 Hz");
            hz.push_back(v);
        }
    }
    evm::NotchSettings s = settingsOf(board, one, two);
    // An explicit enabled overrides both flags, whichever source gave the words.
    if (!enabled.is_none())
        std::tie(s.enabled1, s.enabled2) = enabledOf(enabled);

    py::list list;
    for (const evm::NotchResponsePoint& p : evm::NotchResponse(s, samplingHz, hz))
        list.append(py::dict(py::arg("hz") = p.hz, py::arg("filter1_db") = p.filter1Db,
                             py::arg("filter2_db") = p.filter2Db, py::arg("both_db") = p.bothDb));
    py::list filters;
    for (int n : {1, 2}) {
        const evm::NotchWords w = n == 1 ? s.filter1 : s.filter2;
        // Words go out as unsigned 16-bit values: -32483 & 0xFFFF gives 33053, that is 0x811D.
        filters.append(py::dict(py::arg("a1") = w.a1 & 0xFFFF, py::arg("a2") = w.a2 & 0xFFFF,
                                py::arg("enabled") = n == 1 ? s.enabled1 : s.enabled2,
                                py::arg("band") = bandOf(w, samplingHz)));
    }
    return py::dict(py::arg("fs_hz") = samplingHz, py::arg("points") = list, py::arg("filters") = filters);
}

}  // namespace

void AddNotchResponse(py::module_& m)
{
    // board may be passed by position; py::kw_only makes every later argument keyword-only.
    m.def("notch_response", &notchResponse, py::arg("board") = py::none(), py::kw_only(), py::arg("fs_khz") = 48.0,
          py::arg("points") = 200, py::arg("filter1") = py::none(), py::arg("filter2") = py::none(),
          py::arg("enabled") = py::none(), py::arg("frequencies") = py::none(),
          R"(The magnitude response in dB of the two notch filters, as evmctl notch-response gives it.

The coefficient words come from the board's registers (board, an evm.Board) unless
given: filter1=(a1, a2) as ints or texts ('0x811D', -32483). Without a board both
filters must be given. enabled: the numbers of the enabled filters, e.g. (1, 2) or
(); by default register 0x60 says, or both when both filters are given. The
frequencies are `points` from 10 Hz to fs/2 spaced logarithmically, or the given
list in Hz. Returns {'fs_hz', 'points': [{'hz', 'filter1_db', 'filter2_db',
'both_db'}], 'filters': [{'a1', 'a2', 'enabled', 'band': {'centre_hz', 'low_hz',
'high_hz'} or None}]}; both_db is the enabled filters in cascade.)");
}
