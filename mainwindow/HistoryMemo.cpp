#include "mainwindow/HistoryMemo.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextDocument>
#include <algorithm>

namespace {

// The characters the editor's own text insertion starts a new block at (CR LF counts once).
bool breaksLine(QChar c)
{
    return c == u'\n' || c == u'\r' || c == QChar::ParagraphSeparator || c == QChar(0xFDD0) || c == QChar(0xFDD1);
}

qsizetype lineEnd(const QString& text, qsizetype from)
{
    while (from < text.size() && !breaksLine(text.at(from)))
        ++from;
    return from;
}

bool hasLongLine(const QString& text)
{
    for (qsizetype from = 0; from <= text.size();) {
        const qsizetype end = lineEnd(text, from);
        if (end - from > HistoryMemo::MaxBlockLength)
            return true;
        from = end + 1;
    }
    return false;
}

// Moves a cut inside (from, cut] back to the start of the character it falls in, so that a
// character and the marks on it stay in one block and a surrogate pair is never split.
qsizetype characterStart(const QString& text, qsizetype from, qsizetype cut)
{
    if (cut <= from || cut >= text.size())
        return cut;
    const qsizetype windowStart = std::max(from, cut - 32);
    const qsizetype windowEnd = std::min(text.size(), cut + 32);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.constData() + windowStart, windowEnd - windowStart);
    finder.setPosition(cut - windowStart);
    if (finder.isAtBoundary())
        return cut;
    const qsizetype previous = finder.toPreviousBoundary();
    if (previous > 0)
        return windowStart + previous;
    // One endless cluster of marks: cut it anywhere but inside a surrogate pair.
    if (text.at(cut - 1).isHighSurrogate() && text.at(cut).isLowSurrogate())
        --cut;
    return cut;
}

}  // namespace

HistoryMemo::HistoryMemo(QWidget* parent) : QPlainTextEdit(parent) {}

bool HistoryMemo::continuesLine(const QTextBlock& block)
{
    return block.isValid() && block.blockNumber() > 0 && block.blockFormat().boolProperty(ContinuesLineProperty);
}

QString HistoryMemo::joined(const QString& plain, int start) const
{
    const int end = start + static_cast<int>(plain.size());
    QString out;
    qsizetype copied = 0;
    for (QTextBlock block = document()->findBlock(start).next(); block.isValid() && block.position() <= end;
         block = block.next()) {
        if (!continuesLine(block))
            continue;
        if (out.isNull())
            out.reserve(plain.size());
        const qsizetype separator = block.position() - 1 - start;
        out.append(QStringView(plain).mid(copied, separator - copied));
        copied = separator + 1;
    }
    if (out.isNull())
        return plain;
    out.append(QStringView(plain).mid(copied));
    return out;
}

QString HistoryMemo::text() const
{
    return joined(document()->toPlainText(), 0);
}

void HistoryMemo::insertText(const QString& text)
{
    if (hasLongLine(text)) {
        insertHeld(text);
        return;
    }
    const int first = std::min(textCursor().position(), textCursor().anchor());
    insertPlainText(text);
    unmarkBlocks(document()->findBlock(first).blockNumber() + 1, textCursor().blockNumber());
}

void HistoryMemo::appendPlainText(const QString& text)
{
    // The editor gives the appended block the format of the block the cursor is in.
    const int first = document()->blockCount();
    QPlainTextEdit::appendPlainText(text);
    unmarkBlocks(first, document()->blockCount() - 1);
}

void HistoryMemo::insertFromMimeData(const QMimeData* source)
{
    if (!source || isReadOnly())
        return;
    const QStringList formats = source->formats();
    const bool plain = source->hasText() && !(formats.size() && formats.first() == QLatin1String("text/markdown"));
    if (plain && hasLongLine(source->text())) {
        insertHeld(source->text());
        return;
    }
    const int first = std::min(textCursor().position(), textCursor().anchor());
    QPlainTextEdit::insertFromMimeData(source);
    // New blocks take the format of the block they were split from: a real line break never continues.
    unmarkBlocks(document()->findBlock(first).blockNumber() + 1, textCursor().blockNumber());
}

QMimeData* HistoryMemo::createMimeDataFromSelection() const
{
    QMimeData* copy = QPlainTextEdit::createMimeDataFromSelection();
    const QTextCursor cursor = textCursor();
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    bool held = false;
    for (QTextBlock block = document()->findBlock(start).next(); block.isValid() && block.position() <= end;
         block = block.next())
        held = held || continuesLine(block);
    if (!copy || !held)
        return copy;
    // The rich formats would carry the cuts as paragraphs: only the joined text goes.
    auto* whole = new QMimeData;
    whole->setText(joined(copy->text(), start));
    delete copy;
    return whole;
}

void HistoryMemo::keyPressEvent(QKeyEvent* event)
{
    QTextCursor cursor = textCursor();
    if (!isReadOnly() && !cursor.hasSelection()) {
        // At a cut, Backspace and Delete take the neighbouring character as in one long block,
        // rather than the invisible break between the blocks.
        const bool backspace = event->key() == Qt::Key_Backspace && (event->modifiers() & ~Qt::ShiftModifier) == 0;
        if (backspace && cursor.atBlockStart() && continuesLine(cursor.block()) && cursor.block().previous().length() > 1) {
            cursor.setPosition(cursor.position() - 1);
            cursor.deletePreviousChar();
            setTextCursor(cursor);
            event->accept();
            return;
        }
        if (event->matches(QKeySequence::Delete) && cursor.atBlockEnd() && continuesLine(cursor.block().next()) &&
            cursor.block().next().length() > 1) {
            const int at = cursor.position();
            cursor.setPosition(at + 1);
            cursor.deleteChar();
            cursor.setPosition(at);
            setTextCursor(cursor);
            event->accept();
            return;
        }
    }
    const bool newLine = event->matches(QKeySequence::InsertParagraphSeparator);
    const int first = std::min(cursor.position(), cursor.anchor());
    QPlainTextEdit::keyPressEvent(event);
    if (newLine)
        unmarkBlocks(document()->findBlock(first).blockNumber() + 1, textCursor().blockNumber());
}

void HistoryMemo::unmarkBlocks(int first, int last)
{
    QTextCursor cursor(document());
    bool editing = false;
    for (QTextBlock block = document()->findBlockByNumber(first); block.isValid() && block.blockNumber() <= last;
         block = block.next()) {
        if (!continuesLine(block))
            continue;
        if (!editing) {
            cursor.joinPreviousEditBlock();
            editing = true;
        }
        cursor.setPosition(block.position());
        QTextBlockFormat format = block.blockFormat();
        format.clearProperty(ContinuesLineProperty);
        cursor.setBlockFormat(format);
    }
    if (editing)
        cursor.endEditBlock();
}

void HistoryMemo::insertHeld(const QString& text)
{
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    QTextBlockFormat lineStart = cursor.blockFormat();
    lineStart.clearProperty(ContinuesLineProperty);
    QTextBlockFormat continuing = lineStart;
    continuing.setProperty(ContinuesLineProperty, true);

    // Characters already in the block the text goes into, before and after the cursor.
    qsizetype used = cursor.positionInBlock();
    const qsizetype tail = cursor.block().length() - 1 - used;
    for (qsizetype from = 0;;) {
        const qsizetype end = lineEnd(text, from);
        qsizetype at = from;
        while (end > at && used + (end - at) > MaxBlockLength) {
            const qsizetype cut = characterStart(text, at, at + std::max<qsizetype>(0, MaxBlockLength - used));
            if (cut > at)
                cursor.insertText(text.mid(at, cut - at));
            cursor.insertBlock(continuing);
            used = 0;
            at = cut;
        }
        if (end > at)
            cursor.insertText(text.mid(at, end - at));
        used += end - at;
        if (end >= text.size()) {
            // What followed the cursor goes on in a block of its own if it would make this one too long.
            if (end > at && tail > 0 && used + tail > MaxBlockLength)
                cursor.insertBlock(continuing);
            break;
        }
        from = end + 1;
        if (text.at(end) == u'\r' && from < text.size() && text.at(from) == u'\n')
            ++from;
        cursor.insertBlock(lineStart);
        used = 0;
    }
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}
