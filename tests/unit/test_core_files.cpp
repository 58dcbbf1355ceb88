// Snapshots and history files from the core: the snapshot's reads and lines,
// the history text, and whole-or-nothing saves and appends.
#include "CoreTestBoard.h"
#include "core/RegisterFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(CoreFiles, SnapshotReadsRegisters40To7COnceEachIntoCrLfLines)
{
    CoreTestBoard board;
    evm::BoardSession session;
    ASSERT_EQ(session.load(QString::fromStdString(CoreTestBoard::folder())), evm::BoardSession::LoadResult::Loaded);
    board.reset();
    ASSERT_TRUE(session.open());
    board.poke(0, 0x49, 0x80);
    board.poke(0, 0x7C, 0x03);
    board.clearTrace();
    const QByteArray text = evm::SnapshotText(session);
    const std::vector<SimCall> calls = board.trace();
    ASSERT_EQ(calls.size(), 61u);
    for (int i = 0; i < 61; ++i)
        EXPECT_EQ(calls[i].reg, 0x40 + i);
    const QList<QByteArray> lines = text.split('\n');
    ASSERT_EQ(lines.size(), 62);
    EXPECT_EQ(lines[0x09], "0x49, 0x80\r");
    EXPECT_EQ(lines[60], "0x7C, 0x03\r");
    EXPECT_EQ(lines[61], "");
}

TEST(CoreFiles, HistoryTextEndsEveryLineWithCrLf)
{
    EXPECT_EQ(evm::HistoryFileText(QString()), QString());
    EXPECT_EQ(evm::HistoryFileText(QStringLiteral("0x49, 0x80\n0x4A, 0x01")),
              QStringLiteral("0x49, 0x80\r\n0x4A, 0x01\r\n"));
    QByteArray lines;
    evm::AppendHistoryLine(lines, 0x49, 0x80);
    evm::AppendHistoryLine(lines, 0x40, 0x1FF);
    EXPECT_EQ(lines, "0x49, 0x80\r\n0x40, 0x1FF\r\n");
}

TEST(CoreFiles, SavesAndAppendsWholeOrReportWhy)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("h.csv"));
    EXPECT_FALSE(evm::AppendFileAtomically(path, "a\r\n"));
    EXPECT_FALSE(evm::AppendFileAtomically(path, "b\r\n"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "a\r\nb\r\n");
    f.close();
    EXPECT_FALSE(evm::SaveFileAtomically(path, "c\r\n"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "c\r\n");

    const QString bad = dir.filePath(QStringLiteral("no/such/folder/x.csv"));
    const std::optional<QString> error = evm::SaveFileAtomically(bad, "x");
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->startsWith(QStringLiteral("Cannot create file \"") + bad + QStringLiteral("\". ")));
}
