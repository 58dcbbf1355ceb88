// evmctl apply and dump on a board library that takes batches and on the same
// library without them: the same writes in the same order, the same output and
// the same lines on standard error, the same exit code; with batches the reads
// and writes go as batches. The library traces every call to a file, since it
// lives in evmctl's process.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct Outcome {
    int code = -1;
    QString out, err;
    QStringList calls;  // "W 0:0x49=0x80 0000", without the batch
    QStringList writes;
    int batched = 0;  // calls made in a batch
};

class EvmctlBatches : public testing::Test {
protected:
    QString file(const char* name, const QByteArray& text)
    {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
        return f.fileName();
    }
    Outcome run(bool batches, const QStringList& args)
    {
        const QString trace = dir.filePath(QStringLiteral("trace-%1").arg(++runs));
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BATCHBOARD_TRACE_FILE"), trace);
        p.setProcessEnvironment(env);
        const QString library = QStringLiteral(EVM_BIN_DIR) + (batches ? "/batchboard" : "/plainboard") + "/Dorvak.dll";
        p.start(QStringLiteral(EVM_BIN_DIR "/evmctl"), QStringList{"--lib", library} + args);
        EXPECT_TRUE(p.waitForFinished(60000));
        Outcome o;
        o.code = p.exitCode();
        o.out = QString::fromUtf8(p.readAllStandardOutput());
        o.err = QString::fromUtf8(p.readAllStandardError());
        QFile t(trace);
        if (t.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : t.readAll().split('\n')) {
                if (line.isEmpty())
                    continue;
                const QString call = QString::fromLatin1(line.left(line.indexOf(" batch ")));
                o.calls << call;
                if (call.startsWith(QLatin1Char('W')))
                    o.writes << call;
                if (!line.endsWith(" batch 0"))
                    ++o.batched;
            }
        }
        return o;
    }

    QTemporaryDir dir;
    int runs = 0;
};

}  // namespace

TEST_F(EvmctlBatches, ApplyWritesTheSameRegistersInTheSameOrderAndSaysTheSame)
{
    // On the fixture every register reads 0 at first; a read of 0x7E fails, and
    // so does a write of 0xEE.
    const QString mixed = file("mixed.csv", "0x49, 0x80\n0x7E, 0x01\n0x4A, 0xEE\n0x4B, 0x00\n0x4C, 0x05\n0x4D, 0x06\n");
    const QString equal = file("equal.csv", "0x40, 0x00\n0x41, 0x00\n0x42, 0x00\n");
    struct Case {
        const char* what;
        QStringList args;
        int code;
        QString out;
        QString err;
        QStringList writes;
    };
    const QString written = "evmctl: read of 0x7E failed: RDERR0102\nevmctl: 0x7E written without comparing, as its "
                            "read failed\nevmctl: write of 0x4A failed: WRERR0E0E\n";
    const Case cases[] = {
        {"apply",
         {"apply", mixed},
         5,
         "0x49, 0x80\n0x7E, 0x01\n0x4A, 0xEE\n0x4C, 0x05\n0x4D, 0x06\n",
         written,
         {"W 0:0x49=0x80 0000", "W 0:0x7E=0x01 0000", "W 0:0x4A=0xEE 0E0E", "W 0:0x4C=0x05 0000",
          "W 0:0x4D=0x06 0000"}},
        {"apply dry run",
         {"apply", mixed, "--dry-run"},
         5,
         "0x49, 0x80\n0x7E, 0x01\n0x4A, 0xEE\n0x4C, 0x05\n0x4D, 0x06\n",
         "evmctl: read of 0x7E failed: RDERR0102\nevmctl: 0x7E would be written without comparing, as its read "
         "failed\n",
         {}},
        {"apply, nothing differs", {"apply", equal}, 0, "", "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome single = run(false, c.args);
        const Outcome batched = run(true, c.args);
        EXPECT_EQ(single.code, c.code) << single.err.toStdString();
        EXPECT_EQ(single.out, c.out);
        EXPECT_EQ(single.err, c.err);
        EXPECT_EQ(single.writes, c.writes);
        EXPECT_EQ(single.batched, 0);

        EXPECT_EQ(batched.code, single.code);
        EXPECT_EQ(batched.out, single.out);
        EXPECT_EQ(batched.err, single.err) << "the same lines in the same order";
        EXPECT_EQ(batched.writes, single.writes) << "the same writes in the same order";
        QStringList a = single.calls, b = batched.calls;
        a.sort();
        b.sort();
        EXPECT_EQ(b, a) << "the same reads";
        EXPECT_GE(batched.batched, batched.calls.size() - 1) << "all but a last lone call go in batches";
    }
}

TEST_F(EvmctlBatches, DumpReadsInOneBatch)
{
    const Outcome single = run(false, {"dump"});
    const Outcome batched = run(true, {"dump"});
    EXPECT_EQ(single.code, 0) << single.err.toStdString();
    EXPECT_EQ(single.calls.size(), 61);
    EXPECT_EQ(batched.calls, single.calls);
    EXPECT_EQ(batched.batched, 61);
    EXPECT_EQ(batched.out, single.out);
}
