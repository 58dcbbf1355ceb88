#include "mainwindow/HistoryPanel.h"

#include "core/RegisterFiles.h"
#include "mainwindow/EventRules.h"
#include "mainwindow/ImageButton.h"
#include "mainwindow/ModalUi.h"
#include "mainwindow/SaveFileChoice.h"
#include "scripts/RegisterLine.h"
#include "ui_Main.h"

#include <QCoreApplication>

HistoryPanel::HistoryPanel(const WindowParts& parts, QObject* parent) : QObject(parent), m_parts(parts)
{
    using EventRules::guarded;
    connect(m_parts.ui->imgSave, &ImageButton::clicked, this, guarded([this] { save(); }));
    connect(m_parts.ui->imgClear, &ImageButton::clicked, this, guarded([this] { clear(); }));
}

void HistoryPanel::append(int32_t address, int32_t value)
{
    // Appending to the memo one line at a time costs far more than the write
    // itself, so lines are gathered and appended in batches: when control returns
    // to the event loop, or once a batch is large enough to keep each append short.
    constexpr int LinesPerBatch = 256;
    if (m_pendingLines > 0)
        m_pending += QLatin1Char('\n');
    m_pending += evm::RegisterLine(address, value);
    if (++m_pendingLines >= LinesPerBatch) {
        flush();
        // The memo queues a call of its own for every append; delivered now, they
        // cannot pile up while writes go on without a turn of the event loop.
        QCoreApplication::sendPostedEvents(m_parts.ui->Memo1, QEvent::MetaCall);
    }
    // One queued flush at a time, whatever the batches flushed meanwhile.
    if (m_pendingLines > 0 && !m_flushQueued) {
        m_flushQueued = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_flushQueued = false;
                flush();
            },
            Qt::QueuedConnection);
    }
}

void HistoryPanel::flush()
{
    if (m_pendingLines == 0)
        return;
    // The memo's own append: a logged line never continues a long pasted line the cursor is in.
    m_parts.ui->Memo1->appendPlainText(m_pending);
    m_pending.clear();
    m_pendingLines = 0;
}

void HistoryPanel::save()
{
    const QString path = ChooseSaveFile(*m_parts.modal, m_parts.window);
    if (path.isEmpty())
        return;
    // UTF-8 keeps every character typed into the memo, and plain-ASCII lines
    // (all the program writes itself) stay byte for byte as they are.
    SaveText(path, text().toUtf8());
}

void HistoryPanel::clear()
{
    flush();
    m_parts.ui->Memo1->clear();
}

QString HistoryPanel::text()
{
    flush();
    // The memo's own text: a long pasted line it holds in pieces is whole again.
    return evm::HistoryFileText(m_parts.ui->Memo1->text());
}
