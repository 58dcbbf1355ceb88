#pragma once
// The save dialog of the history and register snapshot files, with its question
// before an existing file is replaced, and the atomic save.
#include <QByteArray>
#include <QString>

class ModalUi;
class QWidget;

// The chosen path; empty when the user cancelled or would not replace the file.
QString ChooseSaveFile(ModalUi& modal, QWidget* owner);
// The same with the dialog's own filter ("Name (*.ext);;...", default suffix csv).
QString ChooseSaveFile(ModalUi& modal, QWidget* owner, const QString& filter);
// Saves `contents` whole or not at all; a failure throws evm::EvmError.
void SaveText(const QString& path, const QByteArray& contents);
