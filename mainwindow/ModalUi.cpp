#include "mainwindow/ModalUi.h"

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QThread>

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

void WidgetModalUi::sleepMs(int milliseconds)
{
    if (milliseconds > 0)
        QThread::msleep(static_cast<unsigned long>(milliseconds));
}
