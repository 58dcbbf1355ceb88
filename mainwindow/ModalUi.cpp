#include "mainwindow/ModalUi.h"

#include "mainwindow/LiveWindow.h"

#include <QDeadlineTimer>
#include <QDialog>
#include <QEventLoop>
#include <QFileDialog>
#include <QMessageBox>
#include <QTimer>
#include <chrono>

void WidgetModalUi::message(QWidget* owner, const QString& caption, const QString& text, Icon icon)
{
    QMessageBox box(icon == Icon::Error ? QMessageBox::Critical : QMessageBox::NoIcon, caption, text,
                    QMessageBox::Ok, owner);
    box.exec();
}

bool WidgetModalUi::askYesNo(QWidget* owner, const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, owner);
    return box.exec() == QMessageBox::Yes;
}

namespace {

// The position of the entry `selected` names: the whole filter or, with the
// details hidden, its name alone.
qsizetype filterIndex(const QStringList& filters, const QString& selected)
{
    for (qsizetype i = 0; i < filters.size(); ++i) {
        if (filters[i] == selected || filters[i].startsWith(selected + QStringLiteral(" (")))
            return i;
    }
    return -1;
}

QString runFileDialog(QWidget* owner, QFileDialog::AcceptMode mode, const QString& filter,
                      const QString& defaultSuffix)
{
    QFileDialog dialog(owner);
    dialog.setAcceptMode(mode);
    // The entries read as their names alone, "CSV" and "All Files".
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilter(filter);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);  // the program asks itself
    // Any typed name is accepted; the program itself answers a missing script.
    dialog.setFileMode(QFileDialog::AnyFile);
    // A typed name without an extension gets the default suffix only while the
    // filter that lists that extension is selected. With the details hidden the
    // dialog reports the entry by its name, so entries are told apart by position.
    const QStringList filters = dialog.nameFilters();
    auto applySuffix = [&dialog, filters, defaultSuffix] {
        const qsizetype index = filterIndex(filters, dialog.selectedNameFilter());
        const bool listsSuffix =
            index >= 0 && filters[index].contains(QStringLiteral("(*.") + defaultSuffix + QLatin1Char(')'));
        dialog.setDefaultSuffix(listsSuffix ? defaultSuffix : QString());
    };
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, applySuffix);
    applySuffix();
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

}  // namespace

QString WidgetModalUi::openFileName(QWidget* owner, const QString& filter, const QString& defaultSuffix)
{
    return runFileDialog(owner, QFileDialog::AcceptOpen, filter, defaultSuffix);
}

QString WidgetModalUi::saveFileName(QWidget* owner, const QString& filter, const QString& defaultSuffix)
{
    return runFileDialog(owner, QFileDialog::AcceptSave, filter, defaultSuffix);
}

void WidgetModalUi::runDialog(QWidget* dialog)
{
    if (auto* modalDialog = qobject_cast<QDialog*>(dialog))
        modalDialog->exec();
}

bool WidgetModalUi::sleepMs(QWidget* window, int milliseconds)
{
    if (milliseconds <= 0)
        return true;  // a negative pause is no pause
    const QDeadlineTimer end(std::chrono::milliseconds(milliseconds), Qt::PreciseTimer);
    // The pause waits in an event loop, not a blocking sleep, so its window stays
    // painted and can end it; the gate keeps every other window deaf meanwhile.
    InputGate gate(window);
    QEventLoop loop;
    QObject::connect(&gate, &InputGate::stopRequested, &loop, [&loop] { loop.exit(1); });
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&loop] { loop.exit(0); });
    // Never shorter than asked: a timer that fires a little early waits again for the rest.
    for (qint64 left = end.remainingTimeNSecs(); left > 0; left = end.remainingTimeNSecs()) {
        timer.start(static_cast<int>((left + 999'999) / 1'000'000));
        if (loop.exec() != 0)
            return false;
    }
    return true;
}
