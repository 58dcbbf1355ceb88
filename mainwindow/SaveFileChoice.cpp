/*
 * Asks for a save path through ModalUi, asks before replacing an existing file, and saves through
 * the atomic save, throwing its failure.
 */
#include "mainwindow/SaveFileChoice.h"

#include "core/RegisterFiles.h"
#include "mainwindow/ModalUi.h"
#include "text/EvmError.h"

#include <QFileInfo>

namespace {
// The dialogs show only the names ("CSV", "All files"); "*" lists names without a dot too.
const QString SaveFilter = QStringLiteral("CSV (*.csv);;All files (*)");
}  // namespace

QString ChooseSaveFile(ModalUi& modal, QWidget* owner) { return ChooseSaveFile(modal, owner, SaveFilter); }

QString ChooseSaveFile(ModalUi& modal, QWidget* owner, const QString& filter)
{
    // With WidgetModalUi, a typed name gets ".csv" only while the CSV entry is selected.
    const QString path = modal.saveFileName(owner, filter, QStringLiteral("csv"));
    if (path.isEmpty())
        return QString();
    // The file dialog does not confirm overwriting, so this is the only question; No acts as
    // Cancel.
    if (QFileInfo::exists(path) &&
        !modal.askYesNo(owner, QStringLiteral("File exits"),
                        QStringLiteral("The file you specified is already exists.\nAre you sure you want to save?")))
        return QString();
    return path;
}

void SaveText(const QString& path, const QByteArray& contents)
{
    // A failure result is thrown as an EvmError carrying that failure.
    if (const auto failure = evm::SaveFileAtomically(path, contents))
        throw evm::EvmError(*failure);
}
