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

QString runFileDialog(QWidget* owner, QFileDialog::AcceptMode mode, const QString& filter,
                      const QString& defaultSuffix)
{
    QFileDialog dialog(owner);
    dialog.setAcceptMode(mode);
    dialog.setNameFilter(filter);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);  // the program asks itself
    dialog.setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // A typed name without an extension gets the default suffix only while the
    // filter that lists that extension is selected.
    auto applySuffix = [&dialog, defaultSuffix](const QString& selected) {
        dialog.setDefaultSuffix(selected.contains(QStringLiteral("*.") + defaultSuffix) ? defaultSuffix : QString());
    };
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, applySuffix);
    applySuffix(dialog.selectedNameFilter());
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
