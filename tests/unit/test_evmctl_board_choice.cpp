// evmctl's board choice as a user makes it: --lib, EVM_BOARD_LIBRARY, the settings
// file and their precedence, the file's settings under the environment's, bad values.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

// One evmctl run: code is its exit code, or stays -1 when the process did not exit normally, as
// run sets it.
struct Result {
    int code = -1;
    QString out, err;
};

// Each test gets its own temporary directory, used as the working directory and, through its
// config folder, as XDG_CONFIG_HOME, so no settings file outside it is seen.
class EvmctlBoardChoice : public testing::Test {
protected:
    void settings(const QByteArray& text)
    {
        // QFile::open does not create missing folders, so the settings folder is made first.
        QDir().mkpath(dir.filePath(QStringLiteral("config/evm-controller")));
        QFile file(dir.filePath(QStringLiteral("config/evm-controller/board.conf")));
        // ASSERT_TRUE here returns from settings only, and the failure is recorded for the test.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    Result run(const QStringList& args, const QStringList& env = {})
    {
        QProcess p;
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        // Nothing of the caller's own choice may leak in.
        for (const QString& name : e.keys()) {
            // Removing every EVM_ variable keeps the caller's own board choice from deciding a
            // case; only the case's env entries set them again.
            if (name.startsWith(QLatin1String("EVM_"))) e.remove(name);
        }
        e.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        // Each entry splits at its first '=' and the value is all the rest, so
        // 'EVM_I2C_DEVICE=/a=b' sets EVM_I2C_DEVICE to '/a=b'.
        for (const QString& kv : env) e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
        p.setProcessEnvironment(e);
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral(EVM_BIN_DIR "/evmctl"), args);
        EXPECT_TRUE(p.waitForFinished(60000));
        Result r;
        // A crash or a kill gives -1, which no case expects, so it can never pass as an exit code.
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }
    QTemporaryDir dir;
};

// The hardware library with no such node says so; that tells which library ran.
const QString NodeA = QStringLiteral("/nonexistent-evm-test/i2c-11");
// A second node, different from NodeA, shows whose device setting reached the library when the
// environment and the settings file both name one.
const QString NodeB = QStringLiteral("/nonexistent-evm-test/i2c-12");

TEST_F(EvmctlBoardChoice, VersionIsPrinted)
{
    const Result r = run({"--version"});
    EXPECT_EQ(r.code, 0);
    // Exactly one line: 'evmctl', a space, three dot-separated numbers and a newline.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^evmctl [0-9]+\\.[0-9]+\\.[0-9]+\n$")).match(r.out).hasMatch())
        << r.out.toStdString();
}

TEST_F(EvmctlBoardChoice, EachFormAndItsPrecedence)
{
    const struct {
        const char* what;
        // A case with {} leaves this null and gets no settings file; the loop tests isNull, so an
        // empty but non-null text would still write a file.
        QByteArray file;  // settings file text; none when null
        QStringList env;
        QStringList args;
        int code;
        QString errHas;
    } cases[] = {
        {"nothing chosen: the simulated board beside evmctl", {}, {}, {}, 0, {}},
        {"--lib hardware", {}, {"EVM_I2C_DEVICE=" + NodeA}, {"--lib", "hardware"}, 4, NodeA},
        {"--lib sim", {}, {}, {"--lib", "sim"}, 0, {}},
        {"variable", {}, {"EVM_BOARD_LIBRARY=hardware", "EVM_I2C_DEVICE=" + NodeA}, {}, 4, NodeA},
        {"settings file alone, with its device",
         "EVM_BOARD_LIBRARY=hardware\nEVM_I2C_DEVICE=" + NodeA.toUtf8() + "\n",
         {},
         {},
         4,
         NodeA},
        {"the environment overrides the file's device",
         "EVM_BOARD_LIBRARY=hardware\nEVM_I2C_DEVICE=" + NodeA.toUtf8() + "\n",
         {"EVM_I2C_DEVICE=" + NodeB},
         {},
         4,
         NodeB},
        {"the variable beats the file", "EVM_BOARD_LIBRARY=hardware\n", {"EVM_BOARD_LIBRARY=sim"}, {}, 0, {}},
        {"--lib beats the variable", {}, {"EVM_BOARD_LIBRARY=hardware"}, {"--lib", "sim"}, 0, {}},
        {"the file's settings reach --lib's library too",
         "EVM_I2C_DEVICE=" + NodeA.toUtf8() + "\n",
         {},
         {"--lib", "hardware"},
         4,
         NodeA},
        {"misspelt option", {}, {}, {"--lib", "hardwre"}, 3, "unknown board 'hardwre'"},
        {"relative variable",
         {},
         {"EVM_BOARD_LIBRARY=bin/Dorvak.dll"},
         {},
         3,
         "EVM_BOARD_LIBRARY=bin/Dorvak.dll: the path 'bin/Dorvak.dll' is not absolute"},
        {"misspelt in the file", "EVM_BOARD_LIBRARY=simulated\n", {}, {}, 3, "board.conf: EVM_BOARD_LIBRARY=simulated"},
        {"an unknown key is passed over, said",
         "EVM_BORAD_LIBRARY=hardware\n",
         {},
         {},
         0,
         "line passed over: " + dir.filePath(QStringLiteral("config/evm-controller/board.conf")) +
             ":1: unknown setting 'EVM_BORAD_LIBRARY'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removed before each case so a file written for an earlier case cannot affect a later
        // one.
        QFile::remove(dir.filePath(QStringLiteral("config/evm-controller/board.conf")));
        if (!c.file.isNull()) settings(c.file);
        // Every case reads 0x40, so the chosen library must reach its board: the hardware library
        // on a node that does not exist ends with code 4 and names that node on standard error.
        const Result r = run(c.args + QStringList{"read", "0x40"}, c.env);
        EXPECT_EQ(r.code, c.code) << r.err.toStdString();
        // errHas is empty for cases that expect nothing in particular; every string contains the
        // empty string, so only the code and output decide those.
        EXPECT_TRUE(r.err.contains(c.errHas)) << r.err.toStdString();
        if (c.code == 0) {
            EXPECT_TRUE(r.out.startsWith("0x40, 0x")) << r.out.toStdString();
        }
    }
}

}  // namespace
