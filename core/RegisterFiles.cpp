#include "core/RegisterFiles.h"

#include "text/Diagnostics.h"
#include "scripts/RegisterLine.h"

#include <QFile>
#include <QSaveFile>
#include <string>

namespace evm {

QByteArray SnapshotText(BoardSession& session)
{
    std::string lines;
    const RegisterValues read = session.readRegisters(FirstSnapshotRegister, LastSnapshotRegister);
    for (int address : read.order) {
        AppendRegisterLine(lines, address, read.values.at(address));
        lines += "\r\n";
    }
    return QByteArray::fromStdString(lines);
}

QString HistoryFileText(const QString& memoText)
{
    if (memoText.isEmpty())
        return memoText;
    QString withBreaks = memoText;
    withBreaks.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return withBreaks + QStringLiteral("\r\n");
}

void AppendHistoryLine(QByteArray& out, int32_t address, int32_t value)
{
    std::string line;
    AppendRegisterLine(line, address, value);
    out.append(line.data(), static_cast<qsizetype>(line.size()));
    out.append("\r\n", 2);
}

std::optional<QString> SaveFileAtomically(const QString& path, const QByteArray& contents)
{
    // Where the folder forbids a file beside the target, write the target itself.
    // The explicit flush matters: commit() does not see a write error that only
    // shows when its own flush writes the buffer out (a full disk), and would
    // rename a truncated file over the old one.
    QSaveFile file(path);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() || !file.flush() ||
        !file.commit()) {
        const QString message = QStringLiteral("Cannot create file \"%1\". %2").arg(path, file.errorString());
        qCWarning(lcFile).noquote() << message;
        return message;
    }
    qCInfo(lcFile).noquote() << QStringLiteral("saved \"%1\" (%2 bytes)").arg(path).arg(contents.size());
    return std::nullopt;
}

std::optional<QString> AppendFileAtomically(const QString& path, const QByteArray& contents)
{
    QByteArray whole;
    QFile old(path);
    if (old.exists()) {
        if (!old.open(QIODevice::ReadOnly))
            return QStringLiteral("Cannot read file \"%1\". %2").arg(path, old.errorString());
        whole = old.readAll();
        if (old.error() != QFileDevice::NoError)
            return QStringLiteral("Cannot read file \"%1\". %2").arg(path, old.errorString());
    }
    whole += contents;
    return SaveFileAtomically(path, whole);
}

}  // namespace evm
