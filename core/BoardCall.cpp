/*
 * Renders board call failures as user text: the bare error code, a one-line description of the
 * failed read or write, and a list of the registers a multi-register read missed.
 */
#include "core/BoardCall.h"

#include "text/NumberText.h"

#include <QStringList>

namespace evm {

QString BoardCallError::codeText() const
{
    // The window's text carries the code as the user knows it; "no board" has none.
    const QString prefix = QStringLiteral("Communication error: ");
    // "Communication error: RDERR0102" gives "RDERR0102"; text without the prefix is returned
    // whole.
    return text.startsWith(prefix) ? text.mid(prefix.size()) : text;
}

QString BoardCallError::describe() const
{
    const QString what = operation == BoardOperation::Read ? QStringLiteral("read") : QStringLiteral("write");
    // Device 0 names a register; any other device names a receiver word.
    const QString where = device == 0 ? QStringLiteral("0x") + IntToHex(address, 2)
                                      : QStringLiteral("receiver word 0x") + IntToHex(address, 2);
    return QStringLiteral("%1 of %2 failed: %3").arg(what, where, codeText());
}

QString RegisterReads::failedList() const
{
    QStringList out;
    for (const BoardCallError& e : failures)
        out << QStringLiteral("0x") + IntToHex(e.address, 2);
    return out.join(QStringLiteral(", "));
}

}  // namespace evm
