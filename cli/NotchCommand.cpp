/*
 * Runs the notch-response command: it parses its own options, gets both filters' coefficient words
 * and enable flags, computes their magnitude response at log-spaced frequencies and writes a text
 * table or JSON to standard output. RunNotchCommand first calls parseOptions, which returns
 * nullopt for any other command. It then calls settingsFor, which reads registers through
 * readNotchRegisters unless both filters were given. Next come LogFrequencies and NotchResponse,
 * and last responseText or responseJson. Any error ends the command through fail, with a usage,
 * communication or file error code.
 */
#include "cli/NotchCommand.h"

#include "cli/Commands.h"
#include "cli/CommandSupport.h"
#include "codec/NotchResponse.h"
#include "core/BoardChoice.h"
#include "core/BoardSession.h"
#include "core/NotchFilters.h"
#include "text/EvmError.h"
#include "text/NumberText.h"

#include <QLocale>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

namespace evmctl {


namespace {

const QString CommandName = QStringLiteral("notch-response");

// Defaults are the I2C bus, 48 kHz and 200 points. The filters and enable flags stay unset unless
// given, and settingsFor uses that to decide what to take from the board.
struct Options {
    QString library;
    evm::Bus bus = evm::Bus::I2C;
    bool json = false;
    double samplingHz = evm::DefaultNotchSamplingHz;
    int points = 200;
    std::optional<evm::NotchWords> filter1, filter2;
    std::optional<std::pair<bool, bool>> enabled;
};

// Text that does not parse ends the command with a usage error that names the option and repeats
// the text.
double realValue(const QString& option, const QString& text)
{
    const std::optional<double> v = evm::TryParseReal(text.toStdString(), '.');
    if (!v)
        fail(UsageError, QStringLiteral("%1 needs a number, not '%2'").arg(option, text));
    return *v;
}

// Needs exactly two comma-separated parts, each trimmed, so "0x811D, 0x3F18" gives {0x811D,
// 0x3F18}. "1" or "1,2,3" leaves a1 unset and fails.
evm::NotchWords wordsValue(const QString& option, const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    std::optional<int32_t> a1, a2;
    if (parts.size() == 2) {
        a1 = evm::TryParseInteger(parts[0].trimmed().toStdString());
        a2 = evm::TryParseInteger(parts[1].trimmed().toStdString());
    }
    if (!a1 || !a2)
        fail(UsageError, QStringLiteral("%1 needs two coefficient words A1,A2 (0x811D,0x3F18), not '%2'").arg(option, text));
    return {*a1, *a2};
}

// "none" clears both flags. Otherwise each part sets one flag, so "2,1" equals "1,2" and "1,1"
// sets only filter 1. An empty part, as in "1,", fails.
std::pair<bool, bool> enabledValue(const QString& text)
{
    if (text == QLatin1String("none"))
        return {false, false};
    std::pair<bool, bool> on{false, false};
    for (const QString& part : text.split(QLatin1Char(','))) {
        if (part == QLatin1String("1"))
            on.first = true;
        else if (part == QLatin1String("2"))
            on.second = true;
        else
            fail(UsageError, QStringLiteral("--enable takes 1, 2, 1,2 or none, not '%1'").arg(text));
    }
    return on;
}

// nullopt when the command is not this one.
std::optional<Options> parseOptions(const QStringList& args)
{
    // Options that take the next argument, so that the search for the command name skips their
    // values. It also lists options this command rejects, so that another command's option value
    // is not taken for a command name.
    static const QStringList WithValue = {
        QStringLiteral("--lib"),     QStringLiteral("--bus"),     QStringLiteral("--fs"),
        QStringLiteral("--points"),  QStringLiteral("--filter1"), QStringLiteral("--filter2"),
        QStringLiteral("--enable"),  QStringLiteral("--interval"), QStringLiteral("--count"),
        QStringLiteral("-o"),        QStringLiteral("--output"),  QStringLiteral("--history")};
    QString command;
    // The first argument that does not start with '-' is the command, and "--" ends the search.
    for (int i = 0; i < args.size() && command.isEmpty(); ++i) {
        if (args[i] == QLatin1String("--"))
            break;
        if (WithValue.contains(args[i]))
            ++i;
        else if (!args[i].startsWith(QLatin1Char('-')))
            command = args[i];
    }
    // Returning nullopt lets the caller try the other commands.
    if (command != CommandName)
        return std::nullopt;

    Options o;
    bool named = false;
    // The second pass checks every argument. value() advances i past what it consumes, so a value
    // beginning with '-' is not read as an option.
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        auto value = [&]() -> QString {
            if (i + 1 >= args.size())
                fail(UsageError, QStringLiteral("%1 needs a value").arg(a));
            return args[++i];
        };
        if (a == QLatin1String("--lib")) {
            o.library = value();
            if (o.library.isEmpty())
                fail(UsageError, QStringLiteral("--lib needs a file name, not an empty one"));
        } else if (a == QLatin1String("--bus")) {
            const QString bus = value();
            if (bus == QLatin1String("i2c"))
                o.bus = evm::Bus::I2C;
            else if (bus == QLatin1String("spi"))
                o.bus = evm::Bus::SPI;
            else
                fail(UsageError, QStringLiteral("unknown bus '%1' (i2c or spi)").arg(bus));
        } else if (a == QLatin1String("--json")) {
            o.json = true;
        } else if (a == QLatin1String("--fs")) {
            const QString text = value();
            // --fs is given in kHz, so 44.1 becomes 44100 Hz.
            o.samplingHz = realValue(a, text) * 1000.0;
            // The sampling frequency must be finite and above 2 x NotchLowestHz, which is 20 Hz,
            // so the message reads "above 0.02 kHz".
            if (!evm::UsableSamplingHz(o.samplingHz))
                fail(UsageError, QStringLiteral("--fs needs a sampling frequency above %1 kHz, not '%2'")
                                     .arg(2.0 * evm::NotchLowestHz / 1000.0)
                                     .arg(text));
        } else if (a == QLatin1String("--points")) {
            const QString text = value();
            const std::optional<int32_t> n = evm::TryParseInteger(text.toStdString());
            if (!n || *n < 2 || *n > evm::MaxNotchPoints)
                fail(UsageError,
                     QStringLiteral("--points needs a whole number 2..%1, not '%2'").arg(evm::MaxNotchPoints).arg(text));
            o.points = *n;
        } else if (a == QLatin1String("--filter1")) {
            o.filter1 = wordsValue(a, value());
        } else if (a == QLatin1String("--filter2")) {
            o.filter2 = wordsValue(a, value());
        } else if (a == QLatin1String("--enable")) {
            o.enabled = enabledValue(value());
        } else if (a == CommandName && !named) {
            named = true;
        } else if (a == QLatin1String("--")) {
            if (i + 1 < args.size())
                fail(UsageError, QStringLiteral("notch-response takes no arguments, only options"));
        } else if (a.startsWith(QLatin1Char('-'))) {
            fail(UsageError, QStringLiteral("unknown option '%1' for notch-response").arg(a));
        } else {
            fail(UsageError, QStringLiteral("notch-response takes no arguments, only options: '%1'").arg(a));
        }
    }
    return o;
}

// One register from the board, or nothing when its read failed. The one place
// this command reads the board.
std::optional<int> readRegister(CommandBoard& board, int address)
{
    const evm::RegisterRead read = board.session().readRegister(address);
    if (!read)
        return std::nullopt;
    return read.value();
}

// The registers the settings are made of, read once each; a failed read ends the command.
std::map<int, int> readNotchRegisters(CommandBoard& board)
{
    std::map<int, int> values;
    QStringList unread;
    // Every register is tried even after a failure, so the error lists all unread addresses
    // together.
    for (int address : evm::NotchRegisters()) {
        if (const std::optional<int> v = readRegister(board, address))
            values[address] = *v;
        else
            unread << hex2(address);
    }
    if (!unread.isEmpty())
        fail(CommunicationError, QStringLiteral("notch-response: %1 %2 could not be read")
                                     .arg(unread.size() == 1 ? QStringLiteral("register") : QStringLiteral("registers"),
                                          unread.join(QStringLiteral(", "))));
    return values;
}

evm::NotchSettings settingsFor(const Options& o, CommandBoard& board)
{
    evm::NotchSettings s;
    // Both filters given: the board is not needed, and both count as enabled unless told.
    if (o.filter1 && o.filter2) {
        s.filter1 = *o.filter1;
        s.filter2 = *o.filter2;
        s.enabled1 = s.enabled2 = true;
    } else {
        const std::map<int, int> values = readNotchRegisters(board);
        // An address missing from the map reads as 0.
        s = evm::NotchSettingsOf([&values](int address) {
            const auto at = values.find(address);
            return at == values.end() ? 0 : at->second;
        });
        // A filter given on the command line replaces the words read for it, while its enable flag
        // stays as read from the board.
        if (o.filter1)
            s.filter1 = *o.filter1;
        if (o.filter2)
            s.filter2 = *o.filter2;
    }
    // --enable overrides both flags in either branch, including the default of both enabled when
    // both filters are given.
    if (o.enabled)
        std::tie(s.enabled1, s.enabled2) = *o.enabled;
    return s;
}

// Masking to 16 bits prints a negative word such as -32483 as 0x811D.
QString wordText(int word) { return QStringLiteral("0x") + evm::IntToHex(word & 0xFFFF, 4); }

QString hzText(double hz) { return QString::number(hz, 'f', 1); }

// An unset band means the words put no zero on the unit circle or cancel it, so the line says "no
// notch" in place of frequencies.
QString filterLine(int number, evm::NotchWords words, bool enabled, double samplingHz)
{
    const std::optional<evm::NotchBand> band = evm::NotchBandOf(evm::FilterOfWords(words), samplingHz);
    QString line = QStringLiteral("filter %1: a1 %2, a2 %3, %4; ")
                       .arg(number)
                       .arg(wordText(words.a1), wordText(words.a2),
                            enabled ? QStringLiteral("enabled") : QStringLiteral("disabled"));
    if (!band)
        return line + QStringLiteral("no notch\n");
    return line + QStringLiteral("centre %1 Hz, -3 dB band %2..%3 Hz (%4 Hz wide)\n")
                      .arg(hzText(band->centreHz), hzText(band->lowHz), hzText(band->highHz),
                           hzText(band->highHz - band->lowHz));
}

// Three decimals, without a minus sign on a value that rounds to zero.
QString dbText(double db) { return QString::number(db > -0.0005 ? std::abs(db) : db, 'f', 3); }

QByteArray responseText(const evm::NotchSettings& s, double samplingHz, const std::vector<evm::NotchResponsePoint>& r)
{
    // Default number formatting, so 48000 Hz prints as "48" and 44100 as "44.1".
    QString text = QStringLiteral("Fs: %1 kHz\n").arg(samplingHz / 1000.0);
    text += filterLine(1, s.filter1, s.enabled1, samplingHz);
    text += filterLine(2, s.filter2, s.enabled2, samplingHz);
    // Each column is right-aligned to 12 characters, matching the data rows below.
    text += QStringLiteral("%1 %2 %3 %4\n")
                .arg(QStringLiteral("Hz"), 12)
                .arg(QStringLiteral("filter 1 dB"), 12)
                .arg(QStringLiteral("filter 2 dB"), 12)
                .arg(QStringLiteral("both dB"), 12);
    for (const evm::NotchResponsePoint& p : r)
        text += QStringLiteral("%1 %2 %3 %4\n")
                    .arg(p.hz, 12, 'f', 1)
                    .arg(dbText(p.filter1Db), 12)
                    .arg(dbText(p.filter2Db), 12)
                    .arg(dbText(p.bothDb), 12);
    return text.toUtf8();
}

// Shortest text that reads back as the same double, e.g. 48000 gives "48000" and 0.1 gives "0.1".
QByteArray jsonNumber(double v) { return QByteArray::number(v, 'g', QLocale::FloatingPointShortest); }

// Written by hand so the keys keep the documented order (a JSON object of Qt's sorts them).
QByteArray responseJson(double samplingHz, const std::vector<evm::NotchResponsePoint>& r)
{
    // The points keep the order NotchResponse produced, which is the ascending order of
    // LogFrequencies.
    QByteArray out = "{\"fs_hz\": " + jsonNumber(samplingHz) + ", \"points\": [";
    for (size_t i = 0; i < r.size(); ++i) {
        const evm::NotchResponsePoint& p = r[i];
        out += (i ? ", " : "") + QByteArray("{\"hz\": ") + jsonNumber(p.hz) + ", \"filter1_db\": " +
               jsonNumber(p.filter1Db) + ", \"filter2_db\": " + jsonNumber(p.filter2Db) +
               ", \"both_db\": " + jsonNumber(p.bothDb) + "}";
    }
    return out + "]}\n";
}

}  // namespace

std::optional<int> RunNotchCommand(const QStringList& arguments)
{
    const std::optional<Options> o = parseOptions(arguments);
    if (!o)
        return std::nullopt;
    CommandBoard board(o->library, o->bus);
    const evm::NotchSettings settings = settingsFor(*o, board);
    std::vector<double> frequencies;
    // LogFrequencies checks the sampling frequency and count again. Its EvmError becomes a usage
    // error, so such input gets the same exit code as a bad option.
    try {
        frequencies = evm::LogFrequencies(o->samplingHz, o->points);
    } catch (const evm::EvmError& e) {
        fail(UsageError, e.message());
    }
    const std::vector<evm::NotchResponsePoint> response = evm::NotchResponse(settings, o->samplingHz, frequencies);
    const QByteArray out = o->json ? responseJson(o->samplingHz, response) : responseText(settings, o->samplingHz, response);
    std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
    // A failed write, such as a closed pipe or a full disk, shows up only at flush or in the
    // stream's error flag. It is reported with errno's text rather than ending the run with
    // success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        fail(FileError, QStringLiteral("cannot write standard output: %1").arg(qt_error_string(errno)));
    return Success;
}

}  // namespace evmctl
