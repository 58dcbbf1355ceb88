/*
 * Turns register values into lines ended by CR LF: a live snapshot of 0x40..0x7C, the same text
 * from values already held, the history memo, and single history lines.
 */
#include "core/RegisterFiles.h"

#include "scripts/RegisterLine.h"

#include <string>

namespace evm {

QByteArray SnapshotText(BoardSession& session)
{
    std::vector<int32_t> addresses;
    for (int i = 0; i < SnapshotRegisterCount; ++i)
        addresses.push_back(FirstSnapshotRegister + i);
    // As batches where the library takes them, each failure told in its turn.
    const std::vector<RegisterRead> reads = session.readEach(addresses);
    // Zero-filled, so any register past the end of a shorter reads list is written as 0.
    std::array<uint8_t, SnapshotRegisterCount> values{};
    for (size_t i = 0; i < reads.size() && i < values.size(); ++i)
        values[i] = reads[i].bufferByte();
    return SnapshotText(values);
}

QByteArray SnapshotText(const std::array<uint8_t, SnapshotRegisterCount>& values)
{
    std::string lines;
    for (int i = 0; i < SnapshotRegisterCount; ++i) {
        AppendRegisterLine(lines, FirstSnapshotRegister + i, values[static_cast<size_t>(i)]);
        lines += "\r\n";
    }
    return QByteArray::fromStdString(lines);
}

QString HistoryFileText(const QString& memoText)
{
    // An empty memo stays empty rather than becoming a lone CR LF.
    if (memoText.isEmpty())
        return memoText;
    QString withBreaks = memoText;
    // "a\nb" becomes "a\r\nb", then "a\r\nb\r\n" once the final break is added.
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

}  // namespace evm
