#pragma once

#include <QPlainTextEdit>

// The history memo. The editor lays out each block whole, and breaking a long
// line without blanks costs the square of its length, so a pasted line of
// megabytes froze the window for minutes. This memo holds a pasted or inserted
// line longer than MaxBlockLength as several blocks, each one after the first
// marked in its block format as continuing the line before (a format, unlike a
// block's user state, survives undo and redo). text() and copies join them
// again, so what is saved or copied is what was pasted.
class HistoryMemo : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int MaxBlockLength = 1000;
    // The block format property that marks a block as continuing the line before.
    static constexpr int ContinuesLineProperty = QTextFormat::UserProperty + 0x4D;

    explicit HistoryMemo(QWidget* parent = nullptr);

    // The memo's text as the plain editor gives it, with the held lines whole again.
    QString text() const;
    // What a paste of `text` at the cursor does.
    void insertText(const QString& text);
    // Appends as QPlainTextEdit does; the new lines never continue the cursor's line.
    void appendPlainText(const QString& text);

    static bool continuesLine(const QTextBlock& block);

protected:
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void insertHeld(const QString& text);
    // Clears the mark on the blocks from `first` to `last` (block numbers), as part of the last edit.
    void unmarkBlocks(int first, int last);
    // `plain` is the document's plain text from `start`; drops the separators in front of continuing
    // blocks that start inside (start, start + plain.size()].
    QString joined(const QString& plain, int start) const;
};
