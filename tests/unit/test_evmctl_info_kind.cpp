// evmctl info names the board library's kind and the server a remote library uses,
// whatever way the library was chosen: none (the simulated board), --lib by name or
// path, EVM_BOARD_LIBRARY, the settings file, or a build folder's board swap.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// One run's exit code (-1 unless it exited normally) and its output and error text.
struct Result {
    int code = -1;
    QString out, err;
};

// Every run is cut off from the caller's settings: its EVM_ variables are removed, and config,
// runtime folder, simulated board file and I2C device all point into this test's temporary
// directory.
class EvmctlInfoKind : public testing::Test {
protected:
    QString path(const QString& name) const { return dir.filePath(name); }
    // Makes the folders first, as QFile::open does not; ASSERT_TRUE returns only from write.
    void write(const QString& name, const QByteArray& text)
    {
        QDir().mkpath(QFileInfo(path(name)).absolutePath());
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    // program is the evmctl to start, the build folder's own or one in a swapped copy; env entries
    // go in last and override the defaults set here.
    Result run(const QString& program, const QStringList& args, const QStringList& env)
    {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        for (const QString& name : e.keys())
            if (name.startsWith(QLatin1String("EVM_")))
                e.remove(name);
        // No socket here: the remote library fails at once, and its default server is known.
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("run")));
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("config")));
        e.insert(QStringLiteral("EVM_SIM_BOARD_FILE"), path(QStringLiteral("simboard")));
        // A node that does not exist: hardware runs end with code 4, as the loop checks, and info
        // names this device.
        e.insert(QStringLiteral("EVM_I2C_DEVICE"), QStringLiteral("/nonexistent-evm-test/i2c-7"));
        for (const QString& kv : env)
            e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        p.setProcessEnvironment(e);
        p.setWorkingDirectory(dir.path());
        p.start(program, args);
        EXPECT_TRUE(p.waitForFinished(60000));
        Result r;
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    // A copy of the build folder's programs and libraries, its board swapped by the script.
    QString swappedFolder(const char* board)
    {
        // One folder per board name, such as bin-remote; QFile::copy does not overwrite, so a
        // second call for one name would fail its copy checks.
        const QString bin = path(QStringLiteral("bin-%1").arg(QLatin1String(board)));
        for (const char* file : {"evmctl", "Dorvak.dll", "hardware/Dorvak.dll", "remote/Dorvak.dll"}) {
            const QString to = bin + QLatin1Char('/') + QLatin1String(file);
            QDir().mkpath(QFileInfo(to).absolutePath());
            EXPECT_TRUE(QFile::copy(QStringLiteral(EVM_BIN_DIR "/") + QLatin1String(file), to)) << file;
        }
        QProcess swap;
        // The script runs with sh on the copy, given the board name and the folder; a failing
        // script's standard error is shown with the failure.
        swap.start(QStringLiteral("sh"), {QStringLiteral(EVM_SOURCE_DIR "/tools/use-board.sh"), QLatin1String(board), bin});
        EXPECT_TRUE(swap.waitForFinished(60000));
        EXPECT_EQ(swap.exitCode(), 0) << swap.readAllStandardError().toStdString();
        return bin + QStringLiteral("/evmctl");
    }
    QTemporaryDir dir;
};

const QString Evmctl = QStringLiteral(EVM_BIN_DIR "/evmctl");

TEST_F(EvmctlInfoKind, EveryWayOfChoosingTellsTheKindAndTheServer)
{
    const QString settingsFile = path(QStringLiteral("config/evm-controller/board.conf"));
    // The server expected when none is named: evm-boardd.sock in the XDG_RUNTIME_DIR that run
    // sets, giving 'server: unix:' followed by that path.
    const QString defaultServer = QStringLiteral("server: unix:%1/evm-boardd.sock\n").arg(path(QStringLiteral("run")));
    struct Case {
        const char* what;
        QString program;
        QStringList args;
        QStringList env;
        // Empty means no board.conf, since the loop writes one only when this is not empty.
        QByteArray settings;  // board.conf, when not empty
        QString kind;
        QString where;        // the line saying where it reaches the board
        // Text expected after 'chosen by: ': the settings file's path for board.conf rows, and 'no
        // choice' for the default and the board swap.
        QString chosenBy;
    };
    // swappedFolder runs while the table is built, before any case, so both swapped copies exist
    // before the loop starts.
    const Case cases[] = {
        {"no choice", Evmctl, {"info"}, {}, {}, "simulated", "board_file: " + path("simboard") + "\n", "no choice"},
        {"hardware by --lib", Evmctl, {"--lib", "hardware", "info"}, {}, {}, "hardware",
         "device: /nonexistent-evm-test/i2c-7\n", "the command line"},
        {"hardware by env", Evmctl, {"info"}, {"EVM_BOARD_LIBRARY=hardware"}, {}, "hardware",
         "device: /nonexistent-evm-test/i2c-7\n", "EVM_BOARD_LIBRARY"},
        {"remote by --lib", Evmctl, {"--lib", "remote", "info"}, {}, {}, "remote", defaultServer, "the command line"},
        {"remote by --lib PATH", Evmctl, {"--lib", EVM_BIN_DIR "/remote/Dorvak.dll", "info"}, {}, {}, "remote",
         defaultServer, "the command line"},
        {"remote by env", Evmctl, {"info"}, {"EVM_BOARD_LIBRARY=remote"}, {}, "remote", defaultServer,
         "EVM_BOARD_LIBRARY"},
        {"remote by env, server named", Evmctl, {"info"},
         {"EVM_BOARD_LIBRARY=remote", "EVM_BOARD_SERVER=tcp:127.0.0.1:9"}, {}, "remote",
         "server: tcp:127.0.0.1:9\n", "EVM_BOARD_LIBRARY"},
        {"remote by an empty server", Evmctl, {"info"}, {"EVM_BOARD_LIBRARY=remote", "EVM_BOARD_SERVER="}, {},
         "remote", defaultServer, "EVM_BOARD_LIBRARY"},
        {"remote by board.conf", Evmctl, {"info"}, {}, "EVM_BOARD_LIBRARY=remote\n", "remote", defaultServer,
         settingsFile},
        {"remote and its server by board.conf", Evmctl, {"info"}, {},
         "EVM_BOARD_LIBRARY=remote\nEVM_BOARD_SERVER=unix:/nonexistent-evm-test/s.sock\n", "remote",
         "server: unix:/nonexistent-evm-test/s.sock\n", settingsFile},
        {"remote by the board swap", swappedFolder("remote"), {"info"}, {}, {}, "remote", defaultServer, "no choice"},
        {"hardware by the board swap", swappedFolder("hardware"), {"info"}, {}, {}, "hardware",
         "device: /nonexistent-evm-test/i2c-7\n", "no choice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removed before each case so an earlier row's board.conf cannot choose the library.
        QFile::remove(path(QStringLiteral("config/evm-controller/board.conf")));
        if (!c.settings.isEmpty())
            write(QStringLiteral("config/evm-controller/board.conf"), c.settings);
        const Result r = run(c.program, c.args, c.env);
        // Only the simulated board succeeds; hardware on a missing node and remote with no socket
        // both end with 4.
        EXPECT_EQ(r.code, c.kind == QLatin1String("simulated") ? 0 : 4) << r.err.toStdString();
        // The newline before requires kind at the start of a line, and the one after requires the
        // name to end there.
        EXPECT_TRUE(r.out.contains(QStringLiteral("\nkind: %1\n").arg(c.kind))) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(c.where)) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(QStringLiteral("chosen by: ") + c.chosenBy)) << r.out.toStdString();
        // Only the remote library has a server.
        EXPECT_EQ(r.out.contains(QStringLiteral("server: ")), c.kind == QLatin1String("remote")) << r.out.toStdString();
    }
}

}  // namespace
