// evmctl as a process against the simulated board: exit codes, messages and the
// board's calls (through the board's test-only trace file), one table per command.
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct Result {
    int code = -1;
    QString out, err;
    QStringList calls;  // "I", "C", "R 0x49", "W 0x49 0x80" (device 0 unless given)
};

struct Case {
    const char* what;
    QStringList args;
    int code;
    const char* outHas = "";
    const char* errHas = "";
    QStringList calls = {};  // checked when not empty
    QStringList env = {};
};

class Evmctl : public testing::Test {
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
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    Result run(const QStringList& args, const QStringList& env = {})
    {
        const QString trace = path("trace.txt");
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
            if (f.size() < 6)
                continue;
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

TEST_F(Evmctl, UsageAndLibraryErrors)
{
    const Case cases[] = {
        {"help", {"--help"}, 0, "Exit codes:"},
        {"no command", {}, 2, "", "evmctl: no command given"},
        {"unknown command", {"poke"}, 2, "", "unknown command 'poke'"},
        {"unknown option", {"--fast", "read", "0x40"}, 2, "", "unknown option '--fast'"},
        {"bad bus", {"--bus", "usb", "read", "0x40"}, 2, "", "unknown bus 'usb'"},
        {"json on run", {"--json", "run", "x.csv"}, 2, "", "--json is for read, dump, decode and diff"},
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

TEST_F(Evmctl, ReadAndWrite)
{
    const Case cases[] = {
        {"read two", {"read", "0x49", "64"}, 0, "0x49, 0x00\n0x40, 0x33\n", "", {"I", "R 0x49", "R 0x40", "C"}},
        {"read with $ hex", {"read", "$4F"}, 0, "0x4F, 0x0C\n"},
        {"read json", {"--json", "read", "0x40"}, 0, "\"value\": 51"},
        {"read refused", {"read", "0x30"}, 5, "0x30, 0x00", "Communication error: RDERR0102"},
        {"write", {"write", "0x49", "0x80"}, 0, "", "", {"I", "W 0x49 0x80", "C"}},
        {"write over spi", {"--bus", "spi", "write", "0x49", "1"}, 0, "", "", {"I", "W 0x49 0x01", "C"}},
        {"write refused goes on", {"write", "0x49", "1"}, 5, "", "Communication error: WRERR0102",
         {"I", "W 0x49 0x01", "C"}, {"SIMBOARD_TEST_FAIL_WRITES=1"}},
    };
    for (const Case& c : cases)
        check(c);
}

TEST_F(Evmctl, DumpWritesTheSnapshotFormat)
{
    const Result r = run({"dump"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.calls.size(), 63);  // _init, 61 reads, _close
    const QStringList lines = r.out.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 62);
    EXPECT_EQ(lines[0], "0x40, 0x33");
    EXPECT_EQ(lines[60], "0x7C, 0x00");

    const QString out = path("snap.csv");
    EXPECT_EQ(run({"dump", "-o", out}).code, 0);
    EXPECT_EQ(QString::fromLatin1(read(out)), r.out);

    const Result json = run({"--json", "dump"});
    EXPECT_EQ(json.code, 0);
    const QJsonArray regs = QJsonDocument::fromJson(json.out.toUtf8()).object()[QStringLiteral("registers")].toArray();
    ASSERT_EQ(regs.size(), 61);
    EXPECT_EQ(regs[0].toObject()[QStringLiteral("address")].toInt(), 0x40);
    EXPECT_EQ(regs[0].toObject()[QStringLiteral("value")].toInt(), 0x33);

    const Case cases[] = {
        {"unwritable", {"dump", "-o", path("no/dir/x.csv")}, 7, "", "Cannot create file"},
        {"read errors go on", {"dump"}, 5, "0x7C, 0x00", "RDERR0102", {}, {"SIMBOARD_TEST_FAIL_READS=2"}},
    };
    for (const Case& c : cases)
        check(c);
}

TEST_F(Evmctl, RunScriptsAsTheProgramDoes)
{
    const QString good = file("good.csv", "0x49, 0x80\r\nsleep, 1\r\n0x4A, 0x01\r\n");
    const QString stop = file("stop.csv", "0x49, 0x80\r\nhello\r\n0x4A, 0x01\r\n");
    const QString history = path("history.csv");
    const Case cases[] = {
        {"two files", {"run", good, good}, 0, "", "",
         {"I", "W 0x49 0x80", "W 0x4A 0x01", "W 0x49 0x80", "W 0x4A 0x01", "C"}},
        {"stop", {"run", stop, good}, 6, "", "stop.csv:2: Invalid record was found on the Register setting file.",
         {"I", "W 0x49 0x80", "C"}},
        {"missing file", {"run", path("none.csv")}, 7, "", "none.csv: File not exist.", {"I", "C"}},
        {"write refused goes on", {"run", good}, 5, "", "Communication error: WRERR0102",
         {"I", "W 0x49 0x80", "W 0x4A 0x01", "C"}, {"SIMBOARD_TEST_FAIL_WRITES=1"}},
        {"history", {"run", good, "--history", history}, 0},
    };
    for (const Case& c : cases)
        check(c);
    EXPECT_EQ(read(history), "0x49, 0x80\r\n0x4A, 0x01\r\n");
    check({"history appends", {"run", "--history", history, good}, 0});
    EXPECT_EQ(read(history), "0x49, 0x80\r\n0x4A, 0x01\r\n0x49, 0x80\r\n0x4A, 0x01\r\n");
}

TEST_F(Evmctl, DecodeDiffAndApply)
{
    const QString a = file("a.csv", "0x49, 0x80\r\n0x4A, 0x40\r\n");
    const QString b = file("b.csv", "0x49, 0x00\r\nsleep, 5\r\n0x4A, 0x40\r\n");
    const QString reset = file("reset.csv", "0x40, 0x33\r\n0x49, 0x80\r\n0x41, 0x33\r\n");
    const QString bad = file("bad.csv", "0x49, 0x80\r\n\r\n");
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
