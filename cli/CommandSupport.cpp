#include "cli/CommandSupport.h"

#include "text/NumberText.h"

#include <QFileInfo>
#include <cstdio>
#include <unistd.h>

namespace evmctl {

void printErr(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
}

void fail(int code, const QString& message) { throw Failure{code, message}; }

QString hex2(int value) { return QStringLiteral("0x") + evm::IntToHex(value, 2); }

QString ownFolder()
{
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return QString();
    return QFileInfo(QString::fromLocal8Bit(path, static_cast<qsizetype>(n))).absolutePath();
}

}  // namespace evmctl
