// What a large paste costs the history memo by itself: a QPlainTextEdit set up as
// the window's (169 x 265, vertical bar always on, horizontal bar off) takes
// `bytes` characters pasted at once, as one line or cut into blocks, and shows them.
// It tells where the time goes: the memo's one-block layout of a long line, the
// line breaking inside a long word, or the wrapping. "history" pastes into the
// program's own history memo instead, as the clipboard hands it over, and also
// times the text a save writes.
//   bench_memo_paste <bytes> <text: word|words> <wrap: word|anywhere|none|history> [block length, 0 = one line]
// "word" is one run of letters without a blank; "words" repeats "0x49, 0x80, ".
#include "BenchCommon.h"
#include "core/RegisterFiles.h"
#include "mainwindow/HistoryMemo.h"

#include <QApplication>
#include <QMimeData>
#include <QPlainTextEdit>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
struct PastingMemo : HistoryMemo {
    using HistoryMemo::insertFromMimeData;
};
}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s <bytes> <word|words> <word|anywhere|none|history> [block length]\n", argv[0]);
        return 1;
    }
    const long bytes = std::atol(argv[1]);
    const bool oneWord = std::strcmp(argv[2], "word") == 0;
    const char* wrap = argv[3];
    const long blockLength = argc > 4 ? std::atol(argv[4]) : 0;
    QApplication app(argc, argv);
    const bool history = std::strcmp(wrap, "history") == 0;
    std::unique_ptr<QPlainTextEdit> owned(history ? new PastingMemo : new QPlainTextEdit);
    QPlainTextEdit& memo = *owned;
    memo.resize(169, 265);
    memo.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (std::strcmp(wrap, "anywhere") == 0)
        memo.setWordWrapMode(QTextOption::WrapAnywhere);
    else if (std::strcmp(wrap, "none") == 0)
        memo.setLineWrapMode(QPlainTextEdit::NoWrap);
    memo.show();
    QCoreApplication::processEvents();

    const QString unit = oneWord ? QStringLiteral("A") : QStringLiteral("0x49, 0x80, ");
    QString text;
    text.reserve(bytes + bytes / std::max(1L, blockLength) + unit.size());
    for (long n = 0; n < bytes;) {
        for (QChar c : unit) {
            if (n >= bytes)
                break;
            text += c;
            ++n;
            if (blockLength > 0 && n % blockLength == 0 && n < bytes)
                text += QChar::ParagraphSeparator;
        }
    }
    QMimeData clipboard;
    clipboard.setText(text);
    const int64_t t0 = bench::nowNs();
    if (history)
        static_cast<PastingMemo&>(memo).insertFromMimeData(&clipboard);
    else
        memo.insertPlainText(text);  // what a paste does
    const int64_t t1 = bench::nowNs();
    memo.repaint();
    QCoreApplication::processEvents();
    const int64_t t2 = bench::nowNs();
    if (history) {
        const QByteArray saved = evm::HistoryFileText(static_cast<HistoryMemo&>(memo).text()).toUtf8();
        const int64_t t3 = bench::nowNs();
        std::printf("history save text: %lld bytes in %.1f ms\n", static_cast<long long>(saved.size()),
                    static_cast<double>(t3 - t2) / 1e6);
    }
    std::printf("memo paste: %ld characters, %s, wrap %s, %s: take %.1f ms, show %.1f ms, %d blocks\n", bytes,
                oneWord ? "one word" : "words", wrap,
                blockLength > 0 ? qPrintable(QStringLiteral("blocks of %1").arg(blockLength)) : "one line",
                static_cast<double>(t1 - t0) / 1e6, static_cast<double>(t2 - t1) / 1e6, memo.document()->blockCount());
    return 0;
}
