// evmctl as a process against the simulated board: exit codes, messages and the
// board's calls (through the board's test-only trace file), one table per command.
#include "cli/CallWatch.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// Output of one evmctl run: code is the exit code, or -1 when the process did not exit normally (a
// crash or a kill), so a crash never matches an expected code.
struct Result {
    int code = -1;
    QString out, err;
    // Filled by finish from the trace file in order, so a test can compare the exact sequence of
    // board calls, including the final close.
    QStringList calls;  // "I", "C", "R 0x49", "W 0x49 0x80" (device 0 unless given)
};

// One table row for check; trailing members have defaults so short rows only give what, args, code
// and the strings they expect.
struct Case {
    const char* what;
    QStringList args;
    int code;
    // Checked with contains, so the default empty text passes on any output; give a distinctive
    // fragment rather than the whole stream.
    const char* outHas = "";
    const char* errHas = "";
    // An empty list skips the comparison; to demand that no call at all was made, set
    // boardUntouched instead.
    QStringList calls = {};  // checked when not empty
    // Each entry is NAME=value, split at the first '=' by start; these switch the simulated
    // board's test behaviours such as failing reads or writes.
    QStringList env = {};
    bool boardUntouched = false;  // no library call at all
    // When set, stdout must not contain this text; used to prove a refused read or an unwritten
    // snapshot printed nothing.
    const char* outLacks = nullptr;
};

// Fixture that runs the built evmctl in a fresh temporary folder per test; every helper path is
// resolved inside that folder.
class Evmctl : public testing::Test {
protected:
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // Writes contents to a file in the test folder and returns its full path; an open failure is
    // reported but the path is still returned, so the case fails later with a clearer message.
    QString file(const char* name, const QByteArray& contents)
    {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contents);
        return f.fileName();
    }
    // Returns the file's bytes, or the marker text "<missing>" when it cannot be opened, so a
    // missing file shows up as a readable mismatch instead of empty bytes.
    QByteArray read(const QString& p)
    {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // Starts evmctl in the test's folder, with the board's call trace going to trace.txt.
    void start(QProcess& p, const QStringList& args, const QStringList& env = {},
               const std::function<void(QProcess&)>& setup = {})
    {
        // Removed first so the calls seen by finish belong to this run only; a run that never
        // touches the board leaves no trace file and so yields an empty call list.
        QFile::remove(path("trace.txt"));
        // Each run on a board at its reset values, as each case expects.
        const QString board = path("simboard");
        // The board's state lives in this file; deleting it makes the next run start from reset
        // values (0x49 reads 0x00, 0x40 reads 0x33).
        QFile::remove(board);
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("SIMBOARD_TEST_TRACE_FILE"), path("trace.txt"));
        e.insert(QStringLiteral("EVM_SIM_BOARD_FILE"), board);
        // Extra variables are added after the fixed ones, so a case can override either; "A=b=c"
        // gives key A and value "b=c", since only the first '=' splits.
        for (const QString& kv : env)
            e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        p.setProcessEnvironment(e);
        p.setWorkingDirectory(dir.path());
        // Runs before start, as redirections and child modifiers must be set before the process
        // begins.
        if (setup)
            setup(p);
        p.start(QStringLiteral(EVM_BIN_DIR "/evmctl"), args);
        EXPECT_TRUE(p.waitForStarted());
    }

    // Collects exit code, both streams and the traced calls; safe to call after the process has
    // already ended, as the wait is skipped then.
    Result finish(QProcess& p)
    {
        if (p.state() != QProcess::NotRunning) {
            // Sixty seconds bounds a hung run, so a stuck evmctl fails the test instead of
            // blocking the suite.
            EXPECT_TRUE(p.waitForFinished(60000));
        }
        Result r;
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        // Each trace line is space separated: kind, device, address, one unused field, value, then
        // more; lines with fewer than six fields, such as the empty text after the last newline,
        // are skipped.
        for (const QByteArray& line : read(path("trace.txt")).split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() < 6)
                continue;
            // Device 0 adds nothing, so a write traced as W, 0, 0x49, …, 0x80 becomes "W 0x49
            // 0x80"; device 2 would add " dev2".
            const QString device = f[1] == "0" ? QString() : QStringLiteral(" dev") + QString::fromLatin1(f[1]);
            if (f[0] == "R")
                r.calls << QStringLiteral("R %1").arg(QString::fromLatin1(f[2])) + device;
            else if (f[0] == "W")
                r.calls << QStringLiteral("W %1 %2").arg(QString::fromLatin1(f[2]), QString::fromLatin1(f[4])) + device;
            else
                r.calls << QString::fromLatin1(f[0]);
        }
        return r;
    }

    // One complete run: start, wait, collect; tests needing to act while the process is alive call
    // start and finish themselves.
    Result run(const QStringList& args, const QStringList& env = {}, const std::function<void(QProcess&)>& setup = {})
    {
        QProcess p;
        start(p, args, env, setup);
        return finish(p);
    }

    // Applies every check a Case asks for; all are EXPECTs, so one run reports every mismatch,
    // each labelled by the case's what through SCOPED_TRACE.
    void check(const Case& c)
    {
        SCOPED_TRACE(c.what);
        const Result r = run(c.args, c.env);
        // Streaming stderr on failure shows evmctl's own message beside the wrong code.
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(c.outHas))) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.errHas))) << r.err.toStdString();
        if (!c.calls.isEmpty()) {
            EXPECT_EQ(r.calls, c.calls);
        }
        if (c.boardUntouched) {
            EXPECT_TRUE(r.calls.isEmpty()) << r.calls.join(QLatin1Char(',')).toStdString();
        }
        if (c.outLacks) {
            EXPECT_FALSE(r.out.contains(QString::fromUtf8(c.outLacks))) << r.out.toStdString();
        }
    }

    // Created per test, so files and the simulated board from one test never reach another.
    QTemporaryDir dir;
};

const QString Lib = QStringLiteral("--lib");

}  // namespace

// Exit code 2 marks usage errors, 3 a library that cannot be loaded or used, 4 no board; the
// no-board case still calls init and close.
TEST_F(Evmctl, UsageAndLibraryErrors)
{
    // The invalid-library case expects the missing entry name in the message, so it is found by
    // name lookup, not only by file load.
    const Case cases[] = {
        {"help", {"--help"}, 0, "Exit codes:"},
        {"no command", {}, 2, "", "evmctl: no command given"},
        {"unknown command", {"poke"}, 2, "", "unknown command 'poke'"},
        {"unknown option", {"--fast", "read", "0x40"}, 2, "", "unknown option '--fast'"},
        {"bad bus", {"--bus", "usb", "read", "0x40"}, 2, "", "unknown bus 'usb'"},
        {"json on run", {"--json", "run", "x.csv"}, 2, "", "--json is for read, dump, decode, diff, get, fields, watch, info and notch-response"},
        {"json on check", {"check", "x.csv", "--json"}, 2, "", "--json is for read, dump, decode, diff, get, fields, watch, info and notch-response"},
        {"timeout on a field command", {"--timeout", "100", "get", "PG3"}, 2, "", "--timeout is for run, read, write"},
        {"read without address", {"read"}, 2, "", "read needs"},
        {"bad number", {"read", "0x4G"}, 2, "", "'0x4G' is not a valid integer value", {}},
        {"value too large", {"write", "0x49", "0x100"}, 2, "", "does not fit in a register"},
        {"library missing", {"--lib", "nowhere/Dorvak.dll", "read", "0x40"}, 3, "",
         "cannot load the board library: nowhere/Dorvak.dll"},
        {"library invalid", {"--lib", EVM_BIN_DIR "/broken/Dorvak.dll", "read", "0x40"}, 3, "", "_readData"},
        {"no board", {"read", "0x40"}, 4, "", "No EVM was found", {"I", "C"}, {"SIMBOARD_TEST_NO_BOARD=1"}},
    };
    for (const Case& c : cases)
        check(c);
}

// Addresses and values accept 0x hex, $ hex and plain decimal: "64" reads 0x40, and 51 in the JSON
// is 0x33.
TEST_F(Evmctl, ReadAndWrite)
{
    // In the refused read, 0x30 gets no output line while 0x40 still prints, and the exit code
    // becomes 5 for a board-call failure.
    const Case cases[] = {
        {"read two", {"read", "0x49", "64"}, 0, "0x49, 0x00\n0x40, 0x33\n", "", {"I", "R 0x49", "R 0x40", "C"}},
        {"read with $ hex", {"read", "$4F"}, 0, "0x4F, 0x0C\n"},
        {"read json", {"--json", "read", "0x40"}, 0, "\"value\": 51"},
        {"read refused is no value", {"--raw", "read", "0x30", "0x40"}, 5, "0x40, 0x33", "evmctl: read of 0x30 failed: RDERR0102",
         {}, {}, false, "0x30"},
        {"write", {"write", "0x49", "0x80"}, 0, "", "", {"I", "W 0x49 0x80", "C"}},
        {"write over spi", {"--bus", "spi", "write", "0x49", "1"}, 0, "", "", {"I", "W 0x49 0x01", "C"}},
        {"write refused goes on", {"write", "0x49", "1"}, 5, "", "evmctl: write of 0x49 failed: WRERR0102",
         {"I", "W 0x49 0x01", "C"}, {"SIMBOARD_TEST_FAIL_WRITES=1"}},
    };
    // The refused write still ends in a close call, so a failing call does not skip closing the
    // board.
    for (const Case& c : cases)
        check(c);
}

// Covers stdout, -o file and JSON forms of dump; all three must agree on the same 61 registers.
TEST_F(Evmctl, DumpWritesTheSnapshotFormat)
{
    const Result r = run({"dump"});
    EXPECT_EQ(r.code, 0);
    // 61 reads: registers 0x40 through 0x7C, one call each, with no repeats.
    EXPECT_EQ(r.calls.size(), 63);  // _init, 61 reads, _close
    const QStringList lines = r.out.split(QStringLiteral("\r\n"));
    // 62 parts because the text ends with CRLF, leaving an empty last part after 61 lines; the
    // index 60 line is therefore 0x7C.
    ASSERT_EQ(lines.size(), 62);
    EXPECT_EQ(lines[0], "0x40, 0x33");
    EXPECT_EQ(lines[60], "0x7C, 0x00");

    const QString out = path("snap.csv");
    EXPECT_EQ(run({"dump", "-o", out}).code, 0);
    // The -o file must be byte for byte what stdout gave, CRLF endings included.
    EXPECT_EQ(QString::fromLatin1(read(out)), r.out);

    const Result json = run({"--json", "dump"});
    EXPECT_EQ(json.code, 0);
    const QJsonArray regs = QJsonDocument::fromJson(json.out.toUtf8()).object()[QStringLiteral("registers")].toArray();
    ASSERT_EQ(regs.size(), 61);
    EXPECT_EQ(regs[0].toObject()[QStringLiteral("address")].toInt(), 0x40);
    EXPECT_EQ(regs[0].toObject()[QStringLiteral("value")].toInt(), 0x33);

    // With reads failing, outLacks "0x" proves no partial snapshot reached stdout; FAIL_READS=2
    // fails 0x40 and 0x41, while 1 fails only 0x40.
    const Case cases[] = {
        {"unwritable", {"dump", "-o", path("no/dir/x.csv")}, 7, "", "Cannot create file"},
        {"no snapshot with unread registers", {"dump"}, 5, "", "snapshot not written: registers 0x40, 0x41 could not be read",
         {}, {"SIMBOARD_TEST_FAIL_READS=2"}, false, "0x"},
        {"each failed read named", {"dump"}, 5, "", "evmctl: read of 0x40 failed: RDERR0102", {},
         {"SIMBOARD_TEST_FAIL_READS=1"}, false, "0x"},
    };
    for (const Case& c : cases)
        check(c);
}

// Exit 6 stops the whole run at a bad line, so the second file never starts; a refused write (5)
// still goes on to the next line.
TEST_F(Evmctl, RunScriptsAsTheProgramDoes)
{
    // The sleep line is a pause, not a register, so it appears neither in the calls nor in the
    // history.
    const QString good = file("good.csv", "0x49, 0x80\r\nsleep, 1\r\n0x4A, 0x01\r\n");
    const QString stop = file("stop.csv", "0x49, 0x80\r\nhello\r\n0x4A, 0x01\r\n");
    const QString history = path("history.csv");
    const Case cases[] = {
        {"two files", {"run", good, good}, 0, "", "",
         {"I", "W 0x49 0x80", "W 0x4A 0x01", "W 0x49 0x80", "W 0x4A 0x01", "C"}},
        {"stop", {"run", stop, good}, 6, "", "stop.csv:2: Invalid record was found on the Register setting file.",
         {"I", "W 0x49 0x80", "C"}},
        {"missing file", {"run", path("none.csv")}, 7, "", "none.csv: File not exist.", {"I", "C"}},
        {"write refused goes on", {"run", good}, 5, "", "good.csv:1: write of 0x49 failed: WRERR0102",
         {"I", "W 0x49 0x80", "W 0x4A 0x01", "C"}, {"SIMBOARD_TEST_FAIL_WRITES=1"}},
        {"history", {"run", good, "--history", history}, 0},
    };
    for (const Case& c : cases)
        check(c);
    // The history holds only the register lines written, CRLF ended, without the sleep line.
    EXPECT_EQ(read(history), "0x49, 0x80\r\n0x4A, 0x01\r\n");
    // --history given before the script works as well as after, and a second run adds to the file
    // instead of replacing it.
    check({"history appends", {"run", "--history", history, good}, 0});
    EXPECT_EQ(read(history), "0x49, 0x80\r\n0x4A, 0x01\r\n0x49, 0x80\r\n0x4A, 0x01\r\n");
}

// Decode and diff of files need no board; apply reads each register first and writes only those
// that differ.
TEST_F(Evmctl, DecodeDiffAndApply)
{
    const QString a = file("a.csv", "0x49, 0x80\r\n0x4A, 0x40\r\n");
    const QString b = file("b.csv", "0x49, 0x00\r\nsleep, 5\r\n0x4A, 0x40\r\n");
    const QString reset = file("reset.csv", "0x40, 0x33\r\n0x49, 0x80\r\n0x41, 0x33\r\n");
    const QString bad = file("bad.csv", "0x49, 0x80\r\n\r\n");
    // From reset values only 0x49 differs (0x00 against 0x80), so apply writes just that and
    // prints only its line; the dry run makes the same reads without the write.
    const Case cases[] = {
        {"decode file without a board", {"decode", a}, 0, "Analog bias (cPBIS): 1 (on)", "", {},
         {"SIMBOARD_TEST_NO_BOARD=1"}},
        {"decode list item", {"decode", a}, 0, "HP COM/MONO source select (cbCMS): 4 (Inverted HPOR)"},
        {"decode board", {"decode"}, 0, "L-ch (HPL) (HPLTrack): 51 (0.0 dB)"},
        {"decode json", {"--json", "decode", a}, 0, "\"control\": \"cPBIS\""},
        {"decode stop", {"decode", bad}, 6, "", "bad.csv:2: Line 2 of the register setting file is empty."},
        {"diff equal", {"diff", a, a}, 0},
        {"diff different", {"diff", a, b}, 1, "0x49: 0x80 -> 0x00\n  bit 7     Power Up/Down"},
        {"diff board", {"diff", "board", a}, 1, "0x49: 0x00 -> 0x80"},
        {"diff json", {"--json", "diff", a, b}, 1, "\"equal\": false"},
        {"diff missing", {"diff", a, path("none.csv")}, 7, "", "File not exist."},
        {"apply", {"apply", reset}, 0, "0x49, 0x80\n", "", {"I", "R 0x40", "R 0x49", "W 0x49 0x80", "R 0x41", "C"}},
        {"apply dry run", {"apply", reset, "--dry-run"}, 0, "0x49, 0x80\n", "", {"I", "R 0x40", "R 0x49", "R 0x41", "C"}},
    };
    for (const Case& c : cases)
        check(c);
}

namespace {

// The simulated board library; StuckLib is a second build whose calls can be made to hang or crash
// for one register.
const QString SimLib = QStringLiteral(EVM_BIN_DIR "/Dorvak.dll");
const QString StuckLib = QStringLiteral(EVM_BIN_DIR "/stuck/Dorvak.dll");

// Returns an empty object when stdout is not JSON or has no error key, so checks on it then fail
// on value rather than crash.
QJsonObject errorOf(const Result& r)
{
    return QJsonDocument::fromJson(r.out.toUtf8()).object()[QStringLiteral("error")].toObject();
}

// Reads from a FIFO until `text` has come or the writer closed it; gives up
// only when nothing comes for a minute, so a missing line fails instead of hanging.
QByteArray readUntil(int fd, const QByteArray& text)
{
    // Bytes come in pieces of up to 256; a poll timeout, end of file or read error ends the loop
    // with what came so far, which callers compare whole.
    QByteArray got;
    while (!got.contains(text)) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0)
            break;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, n);
    }
    return got;
}

// Creates a node with the given type and device number; returns false when the system refuses, as
// it commonly does for device nodes without privilege, and callers then skip those cases.
bool makeNode(const QString& path, mode_t kind, dev_t device)
{
    return ::mknod(QFile::encodeName(path).constData(), kind | 0666, device) == 0;
}

}  // namespace

// After "--", "-h" is a script name, so run fails on it (7) and never prints usage; an option
// before "--" still acts.
TEST_F(Evmctl, OptionsEndAtDoubleDashAndEmptyNamesAreRefused)
{
    // The empty-name, bad-timeout and --raw misuse cases all demand no board call, so options are
    // checked before the library is used.
    const Case cases[] = {
        {"-- ends options", {"--lib", SimLib, "run", "--", "-h"}, 7, "", "-h: File not exist.", {}, {}, false, "Usage"},
        {"-- before the command", {"--lib", SimLib, "--", "read", "0x40"}, 0, "0x40, 0x"},
        {"help before --", {"-h", "--", "x"}, 0, "Exit codes:"},
        {"empty library", {"--lib", "", "read", "0x40"}, 2, "", "--lib needs a file name", {}, {}, true},
        {"empty history", {"run", "--history", "", "x.csv"}, 2, "", "--history needs a file name", {}, {}, true},
        {"bad timeout", {"--timeout", "0", "read", "0x40"}, 2, "", "--timeout needs a positive number", {}, {}, true},
        {"raw only for addresses", {"--raw", "dump"}, 2, "", "--raw is for read, write and apply", {}, {}, true},
        {"raw not for fields", {"--raw", "get", "PG3"}, 2, "", "--raw is for read, write and apply", {}, {}, true},
        {"help names signals and codes", {"--help"}, 0, "130  run stopped by SIGINT or SIGTERM"},
        {"help names out of memory", {"--help"}, 0, "8    out of memory"},
    };
    for (const Case& c : cases)
        check(c);
}

// Every command that takes an address keeps to the codec's registers: a usage
// error before any board call, unless --raw allows any (read, write, apply).
TEST_F(Evmctl, AddressesKeepToTheCodecRegistersUnlessRaw)
{
    // outside.csv holds 0x30 on its second line and zero.csv sets 0x40 to 0x00; both are used
    // against the 0x40..0x7E range.
    const QString outside = file("outside.csv", "0x49, 0x80\r\n0x30, 0x01\r\n");
    const QString zero = file("zero.csv", "0x40, 0x00\r\n0x49, 0x80\r\n");
    // -1 is reported as 0xFFFFFFFF, so the address is checked as a 32-bit unsigned value; 0x7E is
    // the last one accepted.
    const Case cases[] = {
        {"below", {"--lib", SimLib, "write", "0x3F", "1"}, 2, "", "register 0x3F is outside the codec's registers 0x40..0x7E",
         {}, {}, true},
        {"above", {"--lib", SimLib, "write", "0x7F", "1"}, 2, "", "0x7F is outside", {}, {}, true},
        {"beyond a byte", {"--lib", SimLib, "write", "0x100", "1"}, 2, "", "0x100 is outside", {}, {}, true},
        {"negative", {"--lib", SimLib, "write", "-1", "1"}, 2, "", "0xFFFFFFFF is outside", {}, {}, true},
        {"zero", {"--lib", SimLib, "write", "0", "1"}, 2, "", "0x00 is outside", {}, {}, true},
        {"last codec register", {"--lib", SimLib, "write", "0x7E", "1"}, 0, "", "", {"I", "W 0x7E 0x01", "C"}},
        {"read above", {"--lib", SimLib, "read", "0x40", "0x80"}, 2, "", "register 0x80 is outside the codec's registers 0x40..0x7E (--raw reads it anyway)", {}, {}, true},
        {"read below", {"--lib", SimLib, "read", "0x30"}, 2, "", "register 0x30 is outside", {}, {}, true},
        {"read json", {"--lib", SimLib, "--json", "read", "0x80"}, 2, "\"code\": 2", "0x80 is outside", {}, {}, true},
        {"watch", {"--lib", SimLib, "watch", "0x80", "--count", "1"}, 2, "", "register 0x80 is outside the codec's registers 0x40..0x7E\n", {}, {}, true},
        {"read raw", {"--lib", SimLib, "--raw", "read", "0x30"}, 5, "", "read of 0x30 failed", {"I", "R 0x30", "C"}},
        {"raw", {"--lib", SimLib, "--raw", "write", "0x30", "1"}, 5, "", "write of 0x30 failed", {"I", "W 0x30 0x01", "C"}},
        {"apply refuses the whole file", {"--lib", SimLib, "apply", outside}, 2, "",
         "outside.csv: register 0x30 is outside", {}, {}, true},
        {"apply raw", {"--lib", SimLib, "apply", outside, "--raw", "--dry-run"}, 5, "0x30, 0x01", "read of 0x30 failed"},
        // A failed read cannot show the register is already right: it is written and reported.
        {"apply writes what it could not read", {"--lib", SimLib, "apply", zero}, 5, "0x40, 0x00\n0x49, 0x80\n",
         "0x40 written without comparing, as its read failed", {"I", "R 0x40", "W 0x40 0x00", "R 0x49", "W 0x49 0x80", "C"},
         {"SIMBOARD_TEST_FAIL_READS=1"}},
    };
    for (const Case& c : cases)
        check(c);
}

// In JSON a failed register carries an error text and no value key, and a good one the reverse, so
// no reader can take a failure for a zero.
TEST_F(Evmctl, AFailedReadIsNeverAValue)
{
    const Result json = run({"--lib", SimLib, "--raw", "--json", "read", "0x30", "0x40"});
    EXPECT_EQ(json.code, 5);
    const QJsonArray regs = QJsonDocument::fromJson(json.out.toUtf8()).object()[QStringLiteral("registers")].toArray();
    ASSERT_EQ(regs.size(), 2);
    EXPECT_FALSE(regs[0].toObject().contains(QStringLiteral("value")));
    EXPECT_EQ(regs[0].toObject()[QStringLiteral("error")].toString(), "read of 0x30 failed: RDERR0102");
    EXPECT_TRUE(regs[1].toObject().contains(QStringLiteral("value")));
    EXPECT_FALSE(regs[1].toObject().contains(QStringLiteral("error")));

    // The snapshot file is not written, nor an earlier one replaced.
    const QString snapshot = file("snap.csv", "earlier\r\n");
    // Two failing reads leave the earlier snapshot untouched, so dump writes only after every
    // register was read.
    const Result dump = run({"--lib", SimLib, "dump", "-o", snapshot}, {"SIMBOARD_TEST_FAIL_READS=2"});
    EXPECT_EQ(dump.code, 5);
    EXPECT_EQ(read(snapshot), "earlier\r\n");
    const Result fresh = run({"--lib", SimLib, "dump", "-o", path("fresh.csv")}, {"SIMBOARD_TEST_FAIL_READS=1"});
    EXPECT_EQ(fresh.code, 5);
    EXPECT_FALSE(QFileInfo::exists(path("fresh.csv")));

    // Comparing or decoding the board needs every register.
    const QString a = file("a.csv", "0x49, 0x80\r\n");
    // outLacks "->" and "=" prove that no partial comparison or decoding was printed before the
    // failure.
    const Case cases[] = {
        {"diff", {"--lib", SimLib, "diff", a, "board"}, 5, "", "nothing compared: register 0x40 could not be read", {}, {"SIMBOARD_TEST_FAIL_READS=1"}, false, "->"},
        {"decode", {"--lib", SimLib, "decode"}, 5, "", "nothing decoded: register 0x40 could not be read", {}, {"SIMBOARD_TEST_FAIL_READS=1"}, false, "="},
    };
    for (const Case& c : cases)
        check(c);
}

// For each failing exit code 2 to 7, stdout under --json is one object whose only key is error,
// with code matching the process's exit code.
TEST_F(Evmctl, JsonGivesOneErrorDocumentForEveryFailure)
{
    const QString bad = file("bad.csv", "0x49, 0x80\r\nhello\r\n");
    struct JsonCase {
        const char* what;
        QStringList args;
        int code;
        const char* messageHas;
        QStringList env = {};
    };
    const JsonCase cases[] = {
        {"usage", {"--json", "--fast", "read", "0x40"}, 2, "unknown option '--fast'"},
        {"library", {"--json", "--lib", "nowhere/Dorvak.dll", "read", "0x40"}, 3, "cannot load the board library"},
        {"no board", {"--json", "--lib", SimLib, "read", "0x40"}, 4, "No EVM was found", {"SIMBOARD_TEST_NO_BOARD=1"}},
        {"unread registers", {"--json", "--lib", SimLib, "dump"}, 5, "registers 0x40, 0x41 could not be read",
         {"SIMBOARD_TEST_FAIL_READS=2"}},
        {"script stop", {"--json", "decode", bad}, 6, "bad.csv:2: Invalid record"},
        {"missing file", {"--json", "diff", path("none.csv"), bad}, 7, "none.csv: File not exist."},
    };
    for (const JsonCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Result r = run(c.args, c.env);
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        const QJsonObject error = errorOf(r);
        EXPECT_EQ(error[QStringLiteral("code")].toInt(), c.code) << r.out.toStdString();
        EXPECT_TRUE(error[QStringLiteral("message")].toString().contains(QString::fromUtf8(c.messageHas)))
            << r.out.toStdString();
        EXPECT_EQ(QJsonDocument::fromJson(r.out.toUtf8()).object().keys(), QStringList{QStringLiteral("error")});
    }
}

// Runs both orders so swapped old and new values cannot pass by chance: a and b name the files,
// old comes from the first, new from the second.
TEST_F(Evmctl, DiffJsonKeepsTheFirstSideOldAndTheSecondNew)
{
    const QString on = file("on.csv", "0x49, 0x80\r\n");
    const QString off = file("off.csv", "0x49, 0x00\r\n");
    for (const bool forward : {true, false}) {
        SCOPED_TRACE(forward ? "on -> off" : "off -> on");
        const Result r = run({"--json", "diff", forward ? on : off, forward ? off : on});
        EXPECT_EQ(r.code, 1);
        const QJsonObject doc = QJsonDocument::fromJson(r.out.toUtf8()).object();
        EXPECT_EQ(doc[QStringLiteral("a")].toString(), forward ? on : off);
        EXPECT_EQ(doc[QStringLiteral("b")].toString(), forward ? off : on);
        const QJsonArray regs = doc[QStringLiteral("registers")].toArray();
        ASSERT_EQ(regs.size(), 1);
        const QJsonObject reg = regs[0].toObject();
        EXPECT_EQ(reg[QStringLiteral("old")].toInt(), forward ? 0x80 : 0);
        EXPECT_EQ(reg[QStringLiteral("new")].toInt(), forward ? 0 : 0x80);
        bool seen = false;
        // Only the cPBIS field is checked; 0x80 sets it to 1 (on) and 0x00 to 0 (off).
        for (const QJsonValue& v : reg[QStringLiteral("fields")].toArray()) {
            const QJsonObject field = v.toObject();
            if (field[QStringLiteral("control")].toString() != QLatin1String("cPBIS"))
                continue;
            seen = true;
            EXPECT_EQ(field[QStringLiteral("old")].toInt(), forward ? 1 : 0);
            EXPECT_EQ(field[QStringLiteral("new")].toInt(), forward ? 0 : 1);
            EXPECT_EQ(field[QStringLiteral("oldText")].toString(), forward ? "on" : "off");
            EXPECT_EQ(field[QStringLiteral("newText")].toString(), forward ? "off" : "on");
        }
        EXPECT_TRUE(seen);
    }
}

TEST_F(Evmctl, FailedWritesOfStandardOutputAreFileErrors)
{
    const QString a = file("a.csv", "0x49, 0x80\r\n");
    // Writes to this device fail with no space left, so the test sees how evmctl handles a failed
    // stdout write.
    const auto toFull = [](QProcess& p) { p.setStandardOutputFile(QStringLiteral("/dev/full")); };
    // Even --help, which touches no board, must turn a failed write of its text into exit 7.
    for (const QStringList& args : {QStringList{"--lib", SimLib, "dump"}, QStringList{"--json", "decode", a},
                                    QStringList{"--help"}}) {
        SCOPED_TRACE(args.join(QLatin1Char(' ')).toStdString());
        const Result r = run(args, {}, toFull);
        EXPECT_EQ(r.code, 7);
        EXPECT_TRUE(r.err.contains(QStringLiteral("evmctl: cannot write standard output: No space left on device")))
            << r.err.toStdString();
    }
}

// Every kind of non-regular file gives 7 with its kind named, for run and decode alike, and the
// register on good.csv is never written.
TEST_F(Evmctl, FilesThatAreNoRegularFilesAreNamedForWhatTheyAre)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(path("fifo.csv")).constData(), 0600), 0);
    // The device case is added only when the node could be made.
    const bool device = makeNode(path("zero.csv"), S_IFCHR, makedev(1, 5));
    file("good.csv", "0x49, 0x80\r\n");
    struct FileCase {
        const char* what;
        QString name;
        const char* errHas;
    };
    // A vector, not an array, so the device case can be appended when available.
    std::vector<FileCase> cases = {
        {"folder", dir.path(), "is a folder, not a regular file"},
        {"fifo", path("fifo.csv"), "fifo.csv: is a pipe (FIFO), not a regular file"},
        {"pipe on standard input", QStringLiteral("/dev/stdin"), "/dev/stdin: is a pipe (FIFO)"},
        {"missing", path("none.csv"), "none.csv: File not exist."},
    };
    if (device)
        cases.push_back({"device", path("zero.csv"), "zero.csv: is a device, not a regular file"});
    for (const FileCase& c : cases) {
        for (const char* command : {"run", "decode"}) {
            SCOPED_TRACE(std::string(c.what) + " " + command);
            const Result r = run({"--lib", SimLib, QString::fromLatin1(command), c.name});
            EXPECT_EQ(r.code, 7);
            EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.errHas))) << r.err.toStdString();
            EXPECT_FALSE(r.calls.contains(QStringLiteral("W 0x49 0x80")));
        }
    }
    // A name whose bytes are no UTF-8 (Latin-1 "café.csv") cannot be passed
    // through QProcess: a shell does it. The file exists, so only its name is wrong.
    const QByteArray raw = QFile::encodeName(dir.path()) + "/caf\xE9.csv";
    // Created with raw bytes through the system call, as QFile would treat the name as text.
    const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "0x49, 0x80\r\n", 12), 12);
    ::close(fd);
    QProcess p;
    p.setWorkingDirectory(dir.path());
    // printf with the octal escape 351 produces the single byte 0xE9; $0 and $1 carry evmctl's
    // path and SimLib, so only the file name goes through the shell.
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("exec \"$0\" --lib \"$1\" run \"$(printf 'caf\\351.csv')\""),
                                        QStringLiteral(EVM_BIN_DIR "/evmctl"), SimLib});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 7);
    EXPECT_TRUE(err.contains(QStringLiteral("the name is not valid UTF-8"))) << err.toStdString();
    ::unlink(raw.constData());  // the folder's own clean-up cannot name it
}

TEST_F(Evmctl, AByteOrderMarkGetsAHint)
{
    // The three bytes before the text are a UTF-8 byte-order mark, placed before the first
    // register line.
    const QString marked = file("marked.csv", "\xEF\xBB\xBF" "0x49, 0x80\r\n");
    const QString plain = file("plain.csv", "hello\r\n");
    const char* hint = "marked.csv: hint: the file starts with a UTF-8 byte-order mark";
    const Case cases[] = {
        {"run", {"--lib", SimLib, "run", marked}, 6, "", hint},
        {"decode", {"decode", marked}, 6, "", hint},
        {"the usual message first", {"decode", marked}, 6, "",
         "marked.csv:1: Invalid record was found on the Register setting file.\n"},
    };
    for (const Case& c : cases)
        check(c);
    EXPECT_FALSE(run({"decode", plain}).err.contains(QStringLiteral("byte-order mark")));
}

TEST_F(Evmctl, OutOfMemoryIsAPlainMessageWithItsOwnCode)
{
#if defined(__SANITIZE_ADDRESS__)
    // An address-space limit would stop AddressSanitizer itself before evmctl could show its own
    // handling.
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
#endif
#endif
    // One line of 1 GB (a sparse file) under an address-space limit of 192 MB.
    QFile huge(path("huge.csv"));
    ASSERT_TRUE(huge.open(QIODevice::WriteOnly));
    // Resizing an empty file to 1 GiB creates a sparse file, so the test costs no real disk space.
    ASSERT_TRUE(huge.resize(qint64(1) << 30));
    huge.close();
    const auto limited = [](QProcess& p) {
        // The modifier runs in the child between fork and exec, so only evmctl is limited: 192 <<
        // 20 is 192 MiB of address space, too little to hold the 1 GiB line.
        p.setChildProcessModifier([] {
            const rlimit limit{192u << 20, 192u << 20};
            ::setrlimit(RLIMIT_AS, &limit);
        });
    };
    const Result plain = run({"decode", path("huge.csv")}, {}, limited);
    EXPECT_EQ(plain.code, 8);
    // The whole stderr must equal this one line, so no stack trace or extra text may follow.
    EXPECT_EQ(plain.err, "evmctl: out of memory\n");
    const Result json = run({"--json", "decode", path("huge.csv")}, {}, limited);
    EXPECT_EQ(json.code, 8);
    EXPECT_EQ(errorOf(json)[QStringLiteral("code")].toInt(), 8);
}

TEST_F(Evmctl, ANegativePauseIsNoPause)
{
    // The pause gets no wait at all for a count of zero or less, as in the window.
    std::vector<int32_t> waits;
    const auto record = [&](int32_t ms) {
        waits.push_back(ms);
        return true;
    };
    // RunPause calls the wait only for a positive count, passes the count unchanged, and returns
    // the wait's result; for zero or less it returns true without waiting.
    EXPECT_TRUE(evmctl::RunPause(-100000, record));
    EXPECT_TRUE(evmctl::RunPause(0, record));
    EXPECT_TRUE(waits.empty());
    EXPECT_TRUE(evmctl::RunPause(250, record));
    EXPECT_EQ(waits, std::vector<int32_t>{250});
    // A wait that returns false makes RunPause return false.
    EXPECT_FALSE(evmctl::RunPause(5, [](int32_t) { return false; }));

    // And the whole run goes on past it (23 days, were its size taken).
    const QString script = file("negative.csv", "sleep, -2000000000\r\n0x49, 0x80\r\n");
    // The negative pause is skipped, so the write after it happens at once instead of the run
    // waiting.
    check({"run", {"--lib", SimLib, "run", script}, 0, "", "", {"I", "W 0x49 0x80", "C"}});
}

// ---- history and stopping ----

TEST_F(Evmctl, HistoryIsAppendedInPlaceNeverRewritten)
{
    // A hard link to the history lets the test see whether evmctl writes into the same file or
    // replaces it with a new one.
    const QString two = file("two.csv", "0x49, 0x80\r\n0x4A, 0x01\r\n");
    const QString history = file("history.csv", "earlier\r\n");
    const QString link = path("history-link.csv");
    ASSERT_EQ(::link(QFile::encodeName(history).constData(), QFile::encodeName(link).constData()), 0);
    struct stat before {};
    ::stat(QFile::encodeName(history).constData(), &before);
    EXPECT_EQ(run({"--lib", SimLib, "run", two, "--history", history}).code, 0);
    struct stat after {};
    ::stat(QFile::encodeName(history).constData(), &after);
    // Same inode and link count 2 mean the file was written in place; a replaced file would get a
    // new inode and leave the link holding only "earlier".
    EXPECT_EQ(after.st_ino, before.st_ino) << "the history was replaced, not appended to";
    EXPECT_EQ(after.st_nlink, 2u);
    EXPECT_EQ(read(link), "earlier\r\n0x49, 0x80\r\n0x4A, 0x01\r\n");

    // A history that cannot be written stops the run before its first line.
    const Case cases[] = {
        {"history is a folder", {"--lib", SimLib, "run", two, "--history", dir.path()}, 7, "",
         "Cannot append to file", {}, {}, true},
    };
    for (const Case& c : cases)
        check(c);

    // A full disk: the run stops at the next line, with the reason.
    if (makeNode(path("full"), S_IFCHR, makedev(1, 7))) {
        check({"history on a full disk", {"--lib", SimLib, "run", two, "--history", path("full")}, 7, "",
               "No space left on device", {"I", "W 0x49 0x80", "C"}});
    }
}

// Ten runs append to one file at once; started directly, each with no trace or board file set.
TEST_F(Evmctl, ConcurrentRunsInterleaveWholeHistoryLines)
{
    const QString two = file("two.csv", "0x49, 0x80\r\n0x4A, 0x01\r\n");
    const QString history = path("shared.csv");
    constexpr int Runs = 10;
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < Runs; ++i) {
        runs.push_back(std::make_unique<QProcess>());
        runs.back()->start(QStringLiteral(EVM_BIN_DIR "/evmctl"), {"--lib", SimLib, "run", two, "--history", history});
    }
    for (auto& p : runs) {
        EXPECT_TRUE(p->waitForFinished(60000));
        EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
    }
    const QList<QByteArray> lines = read(history).split('\n');
    // 2 × 10 = 20 lines plus the empty part after the last newline; a torn or merged line would
    // change these counts, as each full line still ends in "\r" after splitting on '\n'.
    ASSERT_EQ(lines.size(), 2 * Runs + 1);
    EXPECT_EQ(lines.count("0x49, 0x80\r"), Runs);
    EXPECT_EQ(lines.count("0x4A, 0x01\r"), Runs);
}

TEST_F(Evmctl, ASignalStopsARunAtItsNextLineWithTheHistoryComplete)
{
    // The ten-minute pause keeps the run busy after the first write, so the signal reliably lands
    // before 0x4A.
    const QString script = file("pause.csv", "0x49, 0x80\r\nsleep, 600000\r\n0x4A, 0x01\r\n");
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        // The history is a FIFO so the test can learn, from the line arriving, the moment the
        // first write is done.
        const QString history = path(signal == SIGINT ? "int.fifo" : "term.fifo");
        ASSERT_EQ(::mkfifo(QFile::encodeName(history).constData(), 0600), 0);
        QProcess p;
        start(p, {"--lib", SimLib, "run", script, "--history", history});
        // The history line proves the run is past its first write: it is in the pause or about to be.
        const int fd = ::open(QFile::encodeName(history).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        QByteArray got = readUntil(fd, "0x49, 0x80\r\n");
        EXPECT_EQ(got, "0x49, 0x80\r\n");
        ::kill(static_cast<pid_t>(p.processId()), signal);
        const Result r = finish(p);
        // "never" never appears, so this reads until evmctl closes the FIFO; anything after the
        // first line would mean the run went on past the signal.
        got += readUntil(fd, "never");
        ::close(fd);
        // 130 is the stop code for both signals, and the board is still closed after the stop.
        EXPECT_EQ(r.code, 130);
        EXPECT_TRUE(r.err.contains(QStringLiteral("pause.csv:2: stopped"))) << r.err.toStdString();
        EXPECT_EQ(got, "0x49, 0x80\r\n");
        EXPECT_EQ(r.calls, QStringList({"I", "W 0x49 0x80", "C"}));
    }
}

// With --timeout 200 a hanging call ends the command with 5 and names the register; the history
// keeps exactly the lines written before it.
TEST_F(Evmctl, ABoardCallThatDoesNotReturnEndsTheCommandWithTheHistorySafe)
{
    const QString script = file("stuck.csv", "0x49, 0x80\r\n0x4A, 0x01\r\n0x4B, 0x02\r\n");
    const QString history = path("history.csv");
    const Case cases[] = {
        {"run", {"--lib", StuckLib, "--timeout", "200", "run", script, "--history", history}, 5, "",
         "stuck.csv:2: write of 0x4A did not return within 200 ms", {}, {"STUCKBOARD_REGISTER=0x4A"}},
        {"read", {"--lib", StuckLib, "--timeout", "200", "read", "0x49", "0x4A"}, 5, "",
         "evmctl: read of 0x4A did not return within 200 ms", {}, {"STUCKBOARD_REGISTER=0x4A"}},
        {"read json", {"--lib", StuckLib, "--timeout", "200", "--json", "read", "0x4A"}, 5,
         "\"message\": \"evmctl: read of 0x4A did not return within 200 ms\"", "", {}, {"STUCKBOARD_REGISTER=0x4A"}},
    };
    for (const Case& c : cases)
        check(c);
    // Only the run case has a history; the read cases leave it untouched, so the 0x49 line is from
    // the first case.
    EXPECT_EQ(read(history), "0x49, 0x80\r\n");

    // A library that crashes takes the process, but not the lines before it.
    QFile::remove(history);
    const Result crash = run({"--lib", StuckLib, "run", script, "--history", history},
                             {"STUCKBOARD_REGISTER=0x4A", "STUCKBOARD_MODE=crash"});
    // A crash ends in an abnormal exit, seen as -1 or any non-zero code.
    EXPECT_NE(crash.code, 0);
    // The 0x49 line survives the crash, so each history line is in the file before the next board
    // call starts.
    EXPECT_EQ(read(history), "0x49, 0x80\r\n");
}

// No --timeout here, so only the second signal can end the stuck write of 0x4A.
TEST_F(Evmctl, ASecondSignalEndsARunStuckInABoardCall)
{
    const QString script = file("stuck.csv", "0x49, 0x80\r\n0x4A, 0x01\r\n");
    const QString history = path("history.csv");
    const QString note = path("note.fifo");
    // The library writes its note to this FIFO; opened before start so the note has a reader when
    // the library writes it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(note).constData(), 0600), 0);
    const int fd = ::open(QFile::encodeName(note).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    QProcess p;
    start(p, {"--lib", StuckLib, "run", script, "--history", history},
          {"STUCKBOARD_REGISTER=0x4A", "STUCKBOARD_NOTE=" + note});
    // The library says when it is stuck in the write of 0x4A.
    EXPECT_EQ(readUntil(fd, "stuck\n"), "stuck\n");
    ::close(fd);
    // The first asks for a stop at the next line, which the stuck call never
    // reaches; the second (another signal, so the two cannot merge) ends it.
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    const Result r = finish(p);
    EXPECT_EQ(r.code, 130);
    EXPECT_TRUE(r.err.contains(QStringLiteral("stuck.csv:2: stopped"))) << r.err.toStdString();
    EXPECT_EQ(read(history), "0x49, 0x80\r\n");
}
