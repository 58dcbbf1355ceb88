// evmctl's commands by field name (get, set, fields, check, watch, info, --version)
// as a process against the simulated board: exit codes, messages and the board's
// calls (through the board's test-only trace file), one table per command.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/types.h>

namespace {

// One run's exit code (-1 unless it exited normally), its output and error text, and the board
// calls read back from the trace file.
struct Result {
    int code = -1;
    QString out, err;
    QStringList calls;  // "I", "C", "R 0x49", "W 0x49 0x80" (device 0 unless given)
};

// One table row for check: outHas and errHas must appear in the output and error text, and their
// empty defaults match any text.
struct Case {
    const char* what;
    QStringList args;
    int code;
    const char* outHas = "";
    const char* errHas = "";
    // An empty list is not compared, so a row cannot demand that no call at all was made;
    // CheckReportsEveryBadLineAndWritesNothing asserts that with its own run.
    QStringList calls = {};  // checked when not empty
    // Extra NAME=VALUE entries, inserted after the trace and board file settings, so a row can
    // override either of them.
    QStringList env = {};
};

class EvmctlFields : public testing::Test {
protected:
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    QString file(const char* name, const QByteArray& contents)
    {
        QFile f(path(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contents);
        return f.fileName();
    }
    QByteArray read(const QString& p)
    {
        QFile f(p);
        // A missing trace file gives '<missing>', one line of one word; run skips lines of fewer
        // than six words, so the calls stay empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    Result run(const QStringList& args, const QStringList& env = {})
    {
        const QString trace = path("trace.txt");
        // Removed first so the calls come from this run only, not from an earlier case's trace.
        QFile::remove(trace);
        // Each run on a board at its reset values, as each case expects.
        const QString board = path("simboard");
        QFile::remove(board);
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("SIMBOARD_TEST_TRACE_FILE"), trace);
        e.insert(QStringLiteral("EVM_SIM_BOARD_FILE"), board);
        for (const QString& kv : env)
            e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        p.setProcessEnvironment(e);
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral(EVM_BIN_DIR "/evmctl"), args);
        EXPECT_TRUE(p.waitForFinished(60000));
        Result r;
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        for (const QByteArray& line : read(trace).split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            // Lines with fewer than six space-separated words are passed over, including the empty
            // piece after the last newline.
            if (f.size() < 6)
                continue;
            // Device 0 adds nothing; any other device adds ' dev' and its number, as in 'W 0xE8
            // 0x10 dev6'.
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

    // Runs one row under SCOPED_TRACE, so a failure names the row's what text.
    void check(const Case& c)
    {
        SCOPED_TRACE(c.what);
        const Result r = run(c.args, c.env);
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        EXPECT_TRUE(r.out.contains(QString::fromUtf8(c.outHas))) << r.out.toStdString();
        EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.errHas))) << r.err.toStdString();
        if (!c.calls.isEmpty()) {
            EXPECT_EQ(r.calls, c.calls);
        }
    }

    QTemporaryDir dir;
};

const QString Lib = QStringLiteral("--lib");

}  // namespace

TEST_F(EvmctlFields, GetAndSet)
{
    const Case cases[] = {
        {"version", {"--version"}, 0, "evmctl " EVM_VERSION "\n"},
        {"get reads only the field's register", {"get", "HPL"}, 0, "HPL = 51 (0.0 dB)", "", {"I", "R 0x40", "C"}},
        {"get by control name", {"get", "cbCMS"}, 0, "CMS = 0 (OFF)"},
        {"get json keyed by id", {"--json", "get", "PG3"}, 0, "\"PG3\": {"},
        {"get receiver field", {"get", "RX_FORMAT"}, 0, "RX_FORMAT = 0 (Left-Justified)\n(the receiver cannot be read"},
        {"set dB, nearest code reported", {"set", "PG3=20dB"}, 0, "PG3: 20dB -> code 32 (20 dB)\n0x4F, 0x20",
         "", {"I", "R 0x4F", "W 0x4F 0x20", "C"}},
        {"set gain dB by the edit's rule", {"set", "HPL=-15.7dB"}, 0, "HPL: -15.7dB -> code 25 (-15 dB)"},
        {"set two fields of one register: one read, one write", {"set", "PSPL=1", "PSPR=on"}, 0, "0x49, 0x03", "",
         {"I", "R 0x49", "W 0x49 0x03", "C"}},
        {"set fields of two registers", {"set", "PBIS=1", "CMS=Inverted HPOR"}, 0, "0x49, 0x80\n0x4A, 0x40"},
        {"set list item text", {"set", "CMS=inverted hpor"}, 0, "0x4A, 0x40"},
        {"set receiver says what else is sent", {"set", "RX_PLL_SCK=512fs"}, 0,
         "receiver word 0xE8 = 0x1040 sent (RX_PLL_SCK = 2 (512fs)); with RX_XIN_SCK = 1 (12.288MHz or 22.5792MHz), "
         "RX_CKOUT_DIV = 0 (1/1), as this process holds them (the receiver cannot be read)",
         "", {"I", "W 0xE8 0x10 dev6", "C"}},
        {"unknown field", {"get", "NOPE"}, 2, "", "unknown field 'NOPE'", {}},
        {"out of range names the range", {"set", "PG3=99dB"}, 2, "",
         "field PG3: '99dB' is out of range (0..63, or -12..30 dB)", {}},
        {"raw out of range", {"set", "HPL=64"}, 2, "", "field HPL: '64' is out of range (0..63, or -70..6 dB)", {}},
        {"not an item", {"set", "DFQ=loud"}, 2, "", "field DFQ: 'loud' is not a value of it", {}},
        {"read-only", {"set", "STSL=1"}, 2, "", "field STSL is read-only", {}},
        {"not FIELD=VALUE", {"set", "PG3"}, 2, "", "'PG3' is not FIELD=VALUE", {}},
        {"json not for set", {"--json", "set", "PG3=1"}, 2, "", "--json is for read, dump, decode, diff, get, fields, watch, info and notch-response"},
        {"failed read", {"get", "HPL"}, 5, "", "RDERR0102", {}, {"SIMBOARD_TEST_FAIL_READS=1"}},
        {"no board", {"get", "HPL"}, 4, "", "No EVM was found", {"I", "C"}, {"SIMBOARD_TEST_NO_BOARD=1"}},
    };
    // Rows run in table order, but run removes the board file first, so no row sees an earlier
    // row's writes.
    for (const Case& c : cases)
        check(c);
}

// Listing needs only the field tables: the last row hides the board and still exits with 0.
TEST_F(EvmctlFields, FieldsListing)
{
    const Case cases[] = {
        {"a slider with its dB range", {"fields", "PG3"}, 0, "PG3                0x4F       5-0   offset slider  0..63, or -12..30 dB"},
        {"a list with its items", {"fields", "cms"}, 0, "0=OFF, 1=Mono, 2=Inverted HPOL, 4=Inverted HPOR"},
        {"a split list with both registers", {"fields", "PG1"}, 0, "0x7C,0x5A"},
        {"status is read-only", {"fields", "STSL"}, 0, "(read-only)"},
        {"wildcards", {"fields", "RX_*"}, 0, "RX_FORMAT          word 0xE9  10-8  receiver"},
        {"json", {"--json", "fields", "HPL"}, 0, "\"range\": \"0..63, or -70..6 dB\""},
        {"by item text", {"fields", "HPOR"}, 0, "CMS                0x4A"},
        {"by item text, a wildcard", {"fields", "*hpor"}, 0, "CMS                0x4A"},
        {"a receiver field by item text", {"fields", "justified"}, 0, "RX_FORMAT"},
        {"nothing matches", {"fields", "zzz"}, 2, "", "no field matches 'zzz'"},
        {"no board needed", {"fields"}, 0, "HPCC", "", {}, {"SIMBOARD_TEST_NO_BOARD=1"}},
    };
    for (const Case& c : cases)
        check(c);
}

TEST_F(EvmctlFields, CheckReportsEveryBadLineAndWritesNothing)
{
    // Lines end in CRLF; a register line and a sleep line, both valid, so check exits with 0.
    const QString good = file("good.csv", "0x49, 0x80\r\nsleep, 10\r\n");
    const QString bad = file("bad.csv", "0x49, 0x80\r\n\r\nfoo\r\nsleep, x\r\n0x4A, 1\r\n");
    const Case cases[] = {
        {"good", {"check", good}, 0, "", "", {}},
        {"every bad line", {"check", good, bad}, 6, "",
         "bad.csv:2: Line 2 of the register setting file is empty.\n" },
        {"missing file", {"check", path("none.csv")}, 7, "", "none.csv: File not exist."},
    };
    for (const Case& c : cases)
        check(c);
    // A separate run on bad.csv alone: its three bad lines give exactly three lines on standard
    // error, and since check rows leave empty calls unchecked, the empty trace is asserted here.
    const Result r = run({"check", bad});
    EXPECT_TRUE(r.err.contains(bad + ":3: Invalid record was found on the Register setting file.")) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(bad + ":4: Invalid sleep time.")) << r.err.toStdString();
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 3);
    EXPECT_TRUE(r.calls.isEmpty()) << r.calls.join(QLatin1Char(',')).toStdString();
}

TEST_F(EvmctlFields, WatchReadsOnlyWhatIsAsked)
{
    const Case cases[] = {
        {"field and register", {"watch", "HPL", "0x49", "--count", "2", "--interval", "1"}, 0, " HPL = 51 (0.0 dB)\n",
         "", {"I", "R 0x40", "R 0x49", "R 0x40", "R 0x49", "C"}},
        {"json lines", {"--json", "watch", "PG3", "--count", "1"}, 0, "\"id\":\"PG3\",\"text\":\"0 dB\""},
        {"bad interval", {"watch", "HPL", "--interval", "0"}, 2, "", "--interval needs a whole number of at least 1"},
        {"count only for watch", {"get", "HPL", "--count", "2"}, 2, "", "--interval and --count are for watch"},
    };
    for (const Case& c : cases)
        check(c);
    // Unchanged values are printed once.
    const Result r = run({"watch", "HPL", "--count", "3", "--interval", "1"});
    // Three polls of an unchanged HPL print its line once, not three times.
    EXPECT_EQ(r.out.count(QStringLiteral("HPL = ")), 1) << r.out.toStdString();
}

TEST_F(EvmctlFields, AFailedReadIsNeverAValue)
{
    // Every row and run below uses this setting, so each read the board is asked for may fail with
    // RDERR.
    const QStringList failRead = {"SIMBOARD_TEST_FAIL_READS=1"};
    const Case cases[] = {
        // set reads before it writes: a failed read writes nothing, so no other field of the register is lost.
        {"set stops at a failed read", {"set", "PSPL=on"}, 5, "", "read of 0x49 failed: RDERR", {"I", "R 0x49", "C"},
         failRead},
        {"get names the register", {"get", "PG3"}, 5, "", "PG3: read of 0x4F failed: RDERR", {}, failRead},
        {"get json carries the error", {"--json", "get", "PG3"}, 5, "\"error\": \"read of 0x4F failed: RDERR", "", {},
         failRead},
        {"decode board reads all or nothing", {"decode"}, 5, "", "could not be read", {}, failRead},
    };
    for (const Case& c : cases)
        check(c);
    // PG3's read fails while HPL's value still appears: a field whose read failed is left out of
    // the output, not shown with some value.
    const Result get = run({"get", "PG3", "HPL"}, failRead);
    EXPECT_FALSE(get.out.contains(QStringLiteral("PG3 ="))) << get.out.toStdString();
    EXPECT_TRUE(get.out.contains(QStringLiteral("HPL = 51"))) << "the fields that were read are shown";

    // A failed poll is reported as such; the value read next is the first value, not a change from 0.
    const Result watch = run({"watch", "0x49", "--count", "3", "--interval", "1"}, failRead);
    EXPECT_EQ(watch.code, 5);
    EXPECT_TRUE(watch.err.contains(QStringLiteral("0x49: read of 0x49 failed"))) << watch.err.toStdString();
    EXPECT_EQ(watch.out.count(QStringLiteral("0x49 = ")), 1) << watch.out.toStdString();
    EXPECT_FALSE(watch.out.contains(QStringLiteral("was"))) << watch.out.toStdString();
}

TEST_F(EvmctlFields, EveryAddressFormOutsideTheCodecIsAUsageError)
{
    // Negative forms, values past 32 bits, the addresses just outside 0x40..0x7E, the largest int
    // and a '$' prefix: each must be refused with code 2 and the same message.
    for (const char* address : {"-1", "-5", "0x80000000", "0xFFFFFFFF", "0x3F", "0x7F", "2147483647", "$7F"}) {
        SCOPED_TRACE(address);
        const Result r = run({"watch", QString::fromLatin1(address), "--count", "1"});
        EXPECT_EQ(r.code, 2) << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(QStringLiteral("outside the codec's registers 0x40..0x7E"))) << r.err.toStdString();
    }
}

TEST_F(EvmctlFields, WatchEndsCleanlyOnCtrlC)
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("EVM_SIM_BOARD_FILE"), path("simboard"));
    p.setProcessEnvironment(e);
    p.start(QStringLiteral(EVM_BIN_DIR "/evmctl"), {"watch", "HPL", "--interval", "10"});
    // The signal is sent only once output has appeared, so it arrives while watch is polling.
    ASSERT_TRUE(p.waitForReadyRead(60000));  // the first values are out: it is polling
    ::kill(static_cast<pid_t>(p.processId()), SIGINT);
    ASSERT_TRUE(p.waitForFinished(60000));
    // A process ended by the signal itself gives CrashExit in QProcess; NormalExit with code 0
    // means evmctl handled Ctrl+C and ended on its own.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(p.readAllStandardOutput().contains("HPL = 51"));
}

TEST_F(EvmctlFields, WatchPollsAtItsIntervalOverAFixedRun)
{
    // In virtual time: each wait is counted, not slept, and the run ends with a
    // Ctrl+C once the clock passes its length. The polls in that run tell the interval.
    const struct {
        const char* interval;
        const char* runMs;
        int polls;
    } cases[] = {
        {"1500", "15100", 11},  // a wrong unit for the milliseconds would poll every 1.0005 s: 16
        {"250", "2100", 9},
        {"3000", "14000", 5},
    };
    // The caller's ASAN_OPTIONS are kept, appended after the one option added, so a sanitizer
    // build still runs with them.
    const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
    // Polls come at 0, 1500, ..., 15000 ms within 15100 ms: 11; likewise 0..2000 by 250 gives 9
    // and 0..12000 by 3000 gives 5, and --count 100 is never reached, so the run length ends each.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        const Result r = run({"watch", "HPL", "--interval", c.interval, "--count", "100"},
                             {QStringLiteral("LD_PRELOAD=" EVM_BIN_DIR "/testing/virtual_sleep.so"),
                              QStringLiteral("VIRTUAL_SLEEP_RUN_MS=") + c.runMs,
                              // The sanitizer's runtime need not come first for this.
                              QStringLiteral("ASAN_OPTIONS=verify_asan_link_order=0:") + asan});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        // Each poll reads 0x40, HPL's register, so its count in the trace is the number of polls.
        EXPECT_EQ(r.calls.count(QStringLiteral("R 0x40")), c.polls) << r.calls.join(QLatin1Char(',')).toStdString();
    }
}

TEST_F(EvmctlFields, InfoAndDecode)
{
    // 0x4F=0x20 and 0x5C=0x09 give the PG3 and BASS rows below; code 32 for PG3 is 20 dB, as the
    // set row in GetAndSet shows.
    const QString snapshot = file("a.csv", "0x4F, 0x20\r\n0x5C, 0x09\r\n0x40, 0x33\r\n");
    const Case cases[] = {
        {"info", {"info"}, 0, "kind: simulated\nbus: i2c\n_init: "},
        {"info spi json", {"--bus", "spi", "--json", "info"}, 0, "\"bus\": \"spi\""},
        {"info library", {"info"}, 0, "library: " EVM_BIN_DIR "/Dorvak.dll"},
        {"info other library kind", {"--lib", EVM_BIN_DIR "/hardware/Dorvak.dll", "info"}, 4, "kind: hardware\n", "",
         {}, {"EVM_I2C_DEVICE=/nonexistent/i2c-9"}},
        {"info no board", {"info"}, 4, "(no board)", "", {}, {"SIMBOARD_TEST_NO_BOARD=1"}},
        {"decode offset slider in dB", {"decode", snapshot}, 0, "(PG3TrackBar): 32 (20 dB)"},
        {"decode tone slider in dB", {"decode", snapshot}, 0, "(BassTrack): 9 (6 dB)"},
        {"decode json by id", {"--json", "decode", snapshot}, 0, "\"PG3\": {\n"},
        {"decode json field id", {"--json", "decode", snapshot}, 0, "\"id\": \"BASS\""},
    };
    for (const Case& c : cases)
        check(c);
    // The hardware library on a node that does not exist ends with 4, yet info still prints the
    // device it was given and the codec address.
    const Result r = run({"--lib", EVM_BIN_DIR "/hardware/Dorvak.dll", "info"}, {"EVM_I2C_DEVICE=/nonexistent/i2c-9"});
    EXPECT_TRUE(r.out.contains("device: /nonexistent/i2c-9\ncodec_address: 0x23")) << r.out.toStdString();
}

TEST_F(EvmctlFields, WhatSetWroteAnotherProcessReads)
{
    // Two evmctl processes in a row on one board file: what set wrote, get reads.
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // Neither run removes 'shared', and no other test writes it, so the second run starts from
    // what the first wrote.
    e.insert(QStringLiteral("EVM_SIM_BOARD_FILE"), path("shared"));
    p.setProcessEnvironment(e);
    p.start(QStringLiteral(EVM_BIN_DIR "/evmctl"), {"set", "BASS=-6dB"});
    ASSERT_TRUE(p.waitForFinished(60000));
    // The same QProcess starts again only after the first run has finished; get must print code 21
    // for the -6 dB that set wrote.
    p.start(QStringLiteral(EVM_BIN_DIR "/evmctl"), {"get", "BASS"});
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.readAllStandardOutput(), QByteArray("BASS = 21 (-6 dB)\n"));
}
