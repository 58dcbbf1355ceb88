// The history memo: long pasted lines held in pieces, saved and copied whole,
// and in every other respect the plain editor it replaces.
#include "core/RegisterFiles.h"
#include "mainwindow/HistoryMemo.h"
#include "support/FormFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <functional>
#include <memory>

namespace {

// The block length limit that every check below measures against; a line longer than this is held
// in more than one block.
constexpr int N = HistoryMemo::MaxBlockLength;

// Both editors with their paste and copy reachable.
struct Memo : HistoryMemo {
    using HistoryMemo::createMimeDataFromSelection;
    using HistoryMemo::insertFromMimeData;
};
// The reference editor; whatever it holds, saves and copies is what the memo must match.
struct Plain : QPlainTextEdit {
    using QPlainTextEdit::createMimeDataFromSelection;
    using QPlainTextEdit::insertFromMimeData;
};

// Places the cursor first and then feeds the text through insertFromMimeData, the path a clipboard
// paste takes, without touching the real clipboard.
template <typename Editor>
void pasteAt(Editor& editor, int position, const QString& text)
{
    QTextCursor cursor = editor.textCursor();
    cursor.setPosition(position);
    editor.setTextCursor(cursor);
    QMimeData data;
    data.setText(text);
    editor.insertFromMimeData(&data);
}

template <typename Editor>
QString copied(const Editor& editor)
{
    // The caller owns the returned mime data, so unique_ptr frees it; a null result becomes
    // "<nothing>" so a missing copy fails the comparison instead of crashing.
    std::unique_ptr<QMimeData> data(editor.createMimeDataFromSelection());
    return data ? data->text() : QStringLiteral("<nothing>");
}

QString letters(int count, char letter = 'A') { return QString(count, QLatin1Char(letter)); }

// The plain editor's position in the memo: every cut before it adds one; a position at a cut is
// the start of the continuing block.
int memoPosition(const HistoryMemo& memo, int plainPosition)
{
    int position = plainPosition;
    // Starts at the second block, because the first can never continue a line. position grows as
    // cuts are passed, so later cuts are compared in memo coordinates. With one cut at N, the
    // continuing block starts at N + 1: plain position N gives N + 1 - 1 <= N and maps to N + 1,
    // while N - 1 stays N - 1.
    for (QTextBlock block = memo.document()->firstBlock().next(); block.isValid(); block = block.next())
        if (HistoryMemo::continuesLine(block) && block.position() - 1 <= position)
            ++position;
    return position;
}

struct Paste {
    int position;  // in the plain editor's text
    QString text;
};

struct Case {
    const char* what;
    QString before;
    std::vector<Paste> pastes;
};

std::vector<Case> cases()
{
    // One character that takes two UTF-16 units, so a cut can fall between its halves.
    const QString smile = QString::fromUtf8("\U0001F600");
    // After letters(N - 1), the pair's high half sits at index N - 1 and its low half at N; in the
    // combining case, the mark sits at index N. A cut at N would split either one.
    return {
        {"register lines", "", {{0, "0x49, 0x80\n0x4A, 0x01"}}},
        {"CR LF lines", "", {{0, "0x49, 0x80\r\n0x4A, 0x01\r\n"}}},
        {"lone CR and CR CR", "", {{0, "a\rb\r\rc\n\r"}}},
        {"paragraph separators", "", {{0, QString("a") + QChar::ParagraphSeparator + "b" + QChar::LineSeparator + "c"}}},
        {"one long line", "", {{0, letters(2500)}}},
        {"long lines with CR LF", "", {{0, letters(1500) + "\r\n" + letters(2200, 'B') + "\r\n\r\nx\r\n"}}},
        {"long lines with lone CR and LF", "", {{0, letters(1200) + "\r" + letters(3001, 'B') + "\n" + letters(1000, 'C')}}},
        {"into the middle of a line", "0x49, 0x80\n0x4A, 0x01", {{3, letters(2500) + "\r\n" + letters(1200, 'B')}}},
        {"into a line that then grows too long", letters(800, 'x'), {{400, letters(1500)}}},
        {"surrogate pair at the cut", "", {{0, letters(N - 1) + smile + letters(1500, 'B') + smile + "\r\n"}}},
        {"combining mark at the cut", "", {{0, letters(N) + QString::fromUtf8("\u0301") + letters(1200, 'B')}}},
        {"only pairs", "", {{0, smile.repeated(1700)}}},
        {"ordinary text into a held line", "",
         {{0, letters(2500)}, {1500, "x\ny\r\nz"}, {10, "q\r\n"}}},
        {"long text into a held line", "", {{0, letters(2500)}, {1200, letters(1100, 'B') + "\n" + letters(10, 'C')}}},
    };
}

}  // namespace

TEST(HistoryMemo, PastesSaveAndCopyAsThePlainEditorDoes)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        Memo memo;
        Plain plain;
        // Covers insertText, the path the program takes, on the same text and positions as the
        // pastes.
        HistoryMemo inserted;  // the same text inserted by the program rather than pasted
        memo.setPlainText(c.before);
        plain.setPlainText(c.before);
        inserted.setPlainText(c.before);
        for (const Paste& p : c.pastes) {
            pasteAt(plain, p.position, p.text);
            pasteAt(memo, memoPosition(memo, p.position), p.text);
            // Both cursor positions are put into memo coordinates, so a cut before the cursor
            // cannot make them differ.
            EXPECT_EQ(memoPosition(memo, plain.textCursor().position()), memo.textCursor().position())
                << "the cursor ends after the pasted text";
            QTextCursor at = inserted.textCursor();
            at.setPosition(memoPosition(inserted, p.position));
            inserted.setTextCursor(at);
            inserted.insertText(p.text);
        }
        EXPECT_EQ(inserted.text(), plain.toPlainText());
        // The saved text is compared both as a string and as UTF-8 bytes, so the encoding step is
        // covered too.
        const QString saved = evm::HistoryFileText(memo.text());
        EXPECT_EQ(saved, evm::HistoryFileText(plain.toPlainText()));
        EXPECT_EQ(saved.toUtf8(), evm::HistoryFileText(plain.toPlainText()).toUtf8());

        bool longLine = false;
        // length() counts the block separator, hence the minus one.
        for (QTextBlock b = plain.document()->firstBlock(); b.isValid(); b = b.next())
            longLine = longLine || b.length() - 1 > N;
        // Holds both ways: the memo has extra blocks exactly when some plain line is longer than
        // N.
        EXPECT_EQ(memo.document()->blockCount() > plain.document()->blockCount(), longLine)
            << "lines up to the limit stay as they are; longer ones are held";
        // Each piece stays within N and never begins or ends inside a surrogate pair or in front
        // of a combining mark.
        for (QTextBlock block = memo.document()->firstBlock(); block.isValid(); block = block.next()) {
            const QString text = block.text();
            EXPECT_LE(text.size(), N) << "block " << block.blockNumber();
            if (!text.isEmpty()) {
                EXPECT_FALSE(text.back().isHighSurrogate()) << "block " << block.blockNumber();
                EXPECT_FALSE(text.front().isLowSurrogate()) << "block " << block.blockNumber();
                EXPECT_NE(text.front().category(), QChar::Mark_NonSpacing) << "block " << block.blockNumber();
            }
        }

        memo.selectAll();
        plain.selectAll();
        EXPECT_EQ(copied(memo), copied(plain)) << "a copy of everything";
        QTextCursor partial = plain.textCursor();
        // The selection is made in plain coordinates and mapped into the memo, so the copy may
        // start and end inside held pieces.
        partial.setPosition(plain.toPlainText().size() / 3);
        partial.setPosition(plain.toPlainText().size() * 2 / 3, QTextCursor::KeepAnchor);
        plain.setTextCursor(partial);
        QTextCursor memoPartial = memo.textCursor();
        memoPartial.setPosition(memoPosition(memo, partial.anchor()));
        memoPartial.setPosition(memoPosition(memo, partial.position()), QTextCursor::KeepAnchor);
        memo.setTextCursor(memoPartial);
        EXPECT_EQ(copied(memo), copied(plain)) << "a copy of the middle third";
    }
}

TEST(HistoryMemo, OrdinaryTextKeepsItsBlocks)
{
    Memo memo;
    Plain plain;
    // A line of exactly N characters is at the limit, not over it, so it must stay one ordinary
    // block.
    const QString text = "0x49, 0x80\r\n" + letters(N) + "\r\n\r\n0x4A, 0x01";
    pasteAt(memo, 0, text);
    pasteAt(plain, 0, text);
    ASSERT_EQ(memo.document()->blockCount(), plain.document()->blockCount());
    for (QTextBlock a = memo.document()->firstBlock(), b = plain.document()->firstBlock(); a.isValid();
         a = a.next(), b = b.next()) {
        EXPECT_EQ(a.text(), b.text());
        EXPECT_FALSE(HistoryMemo::continuesLine(a));
    }
}

// Edits after a paste, each done the same way in both editors.
TEST(HistoryMemo, EditsAfterAPasteKeepTheTextThePlainEditorHas)
{
    struct Edit {
        const char* what;
        int position;  // in the plain editor's text
        int selectTo;  // likewise; -1 for no selection
        // Runs on the plain editor and then on the memo, so the same key presses or calls reach
        // both.
        std::function<void(QPlainTextEdit&)> act;
    };
    const std::vector<Edit> edits = {
        {"Enter inside a continued block", 1100, -1, [](QPlainTextEdit& e) { QTest::keyClick(&e, Qt::Key_Return); }},
        {"Enter at a cut", N, -1, [](QPlainTextEdit& e) { QTest::keyClick(&e, Qt::Key_Enter); }},
        {"Backspace at a cut", N, -1, [](QPlainTextEdit& e) { QTest::keyClick(&e, Qt::Key_Backspace); }},
        {"Delete at a cut", N - 1, -1,
         [](QPlainTextEdit& e) {
             // Delete is reached by moving right from N - 1, so the cursor arrives at the cut by a
             // key press rather than by setPosition.
             QTest::keyClick(&e, Qt::Key_Right);
             QTest::keyClick(&e, Qt::Key_Delete);
         }},
        {"typing at a cut", N, -1, [](QPlainTextEdit& e) { QTest::keyClicks(&e, "xy"); }},
        {"a line appended while the cursor is in a continued block", 1100, -1,
         [](QPlainTextEdit& e) {
             // Goes through the HistoryMemo type, because a call through the QPlainTextEdit
             // reference would bind to the base class's non-virtual slot.
             if (auto* memo = qobject_cast<HistoryMemo*>(&e))
                 memo->appendPlainText("0x49, 0x80\n0x4A, 0x01");
             else
                 e.appendPlainText("0x49, 0x80\n0x4A, 0x01");
         }},
        {"undo and redo of the paste", 0, -1,
         [](QPlainTextEdit& e) {
             e.undo();
             e.redo();
         }},
        {"undo of a deletion across cuts", 500, 3500,
         [](QPlainTextEdit& e) {
             // The copy returned by textCursor still edits the shared document, so the selection
             // set before is removed.
             e.textCursor().removeSelectedText();
             e.undo();
         }},
        {"typing over a selection across cuts", 900, 2300, [](QPlainTextEdit& e) { QTest::keyClicks(&e, "z"); }},
    };
    // A 1200-character line followed by a 2600-character line; positions in edits are counted from
    // the start of the first one.
    const QString pasted = letters(1200, 'B') + "\r\n" + letters(2600) + "\r\n";
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.what);
        Memo memo;
        Plain plain;
        memo.setPlainText("0x49, 0x80");
        plain.setPlainText("0x49, 0x80");
        // "0x49, 0x80" is 10 characters and the pasted newline adds one, so the pasted text begins
        // at 11.
        const int start = 11;  // the pasted text begins a line of its own
        pasteAt(memo, 10, "\n" + pasted);
        pasteAt(plain, 10, "\n" + pasted);
        QTextCursor c = plain.textCursor();
        c.setPosition(start + edit.position);
        QTextCursor m = memo.textCursor();
        m.setPosition(memoPosition(memo, start + edit.position));
        if (edit.selectTo >= 0) {
            c.setPosition(start + edit.selectTo, QTextCursor::KeepAnchor);
            m.setPosition(memoPosition(memo, start + edit.selectTo), QTextCursor::KeepAnchor);
        }
        plain.setTextCursor(c);
        memo.setTextCursor(m);
        edit.act(plain);
        edit.act(memo);
        EXPECT_EQ(memo.text(), plain.toPlainText());
    }
}

TEST(HistoryMemo, EnterInAContinuedBlockStartsALineOfItsOwn)
{
    Memo memo;
    pasteAt(memo, 0, letters(3000));
    QTextCursor c = memo.textCursor();
    // Block 1 is the first continuation and starts at N + 1, so the cursor ends up at plain
    // position N + 10.
    c.setPosition(memo.document()->findBlockByNumber(1).position() + 10);
    memo.setTextCursor(c);
    ASSERT_TRUE(HistoryMemo::continuesLine(memo.textCursor().block()));
    QTest::keyClick(&memo, Qt::Key_Return);
    EXPECT_FALSE(HistoryMemo::continuesLine(memo.textCursor().block()));
    // Return splits the continued block: its first 10 characters still continue the line, the
    // cursor's new block starts a line, and the block after it still continues.
    EXPECT_TRUE(HistoryMemo::continuesLine(memo.textCursor().block().previous()));
    EXPECT_TRUE(HistoryMemo::continuesLine(memo.textCursor().block().next()));
    // The whole line is one held line again with a single newline after character N + 10.
    EXPECT_EQ(memo.text(), letters(N + 10) + "\n" + letters(3000 - N - 10));
}

class HistoryMemoInWindow : public ReadyForm {};

TEST_F(HistoryMemoInWindow, PastedLongLinesAndLaterWritesSaveByteForByte)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto* memo = qobject_cast<HistoryMemo*>(ui->Memo1);
    ASSERT_NE(memo, nullptr);
    // The 3000-character line ends in a surrogate pair, and the text keeps its CR LF endings.
    const QString pasted = "0x49, 0x80\r\n" + letters(3000) + QString::fromUtf8("\U0001F600") + "\r\nend";
    QApplication::clipboard()->setText(pasted);
    memo->setFocus();
    memo->paste();
    ASSERT_GT(memo->document()->blockCount(), 3) << "the long line is held in pieces";
    // A logged write while the cursor sits in a continued block is a line of its own.
    QTextCursor c = memo->textCursor();
    // Block 0 is the register line and block 1 is the first piece of the long line, so block 2
    // continues it.
    c.setPosition(memo->document()->findBlockByNumber(2).position() + 5);
    memo->setTextCursor(c);
    ASSERT_TRUE(HistoryMemo::continuesLine(memo->textCursor().block()));
    ui->cPBIS->setChecked(false);
    // Sets the image value and then clicks the unchecked box, which makes the form log a write to
    // the memo.
    setImage(0x49, 0x00);
    ui->cPBIS->click();

    const QString path = dir.filePath("history.csv");
    // Queues the path that the save will write to.
    modal.fileNames.push_back(path);
    form->history().save();
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The pieces are written back as the one pasted line with CR LF kept, and the logged write
    // follows on a line of its own.
    EXPECT_EQ(file.readAll(), (pasted + "\r\n0x49, 0x80\r\n").toUtf8());
}
