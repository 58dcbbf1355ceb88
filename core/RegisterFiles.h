#pragma once
// Register snapshots and history files: files of register lines ended by CR LF.
#include "core/BoardSession.h"

#include <QByteArray>
#include <QString>
#include <optional>

namespace evm {

inline constexpr int FirstSnapshotRegister = 0x40;
inline constexpr int LastSnapshotRegister = 0x7C;

// Registers 0x40..0x7C read from the board (61 reads), one register line each.
QByteArray SnapshotText(BoardSession& session);
// The history memo's text as it is saved: each line ended by CR LF, an empty memo empty.
QString HistoryFileText(const QString& memoText);
// Register lines for (address, value) pairs, each ended by CR LF.
void AppendHistoryLine(QByteArray& out, int32_t address, int32_t value);

// Writes `contents` beside `path` and renames it over, so a failed save leaves the
// old file whole. Returns the message for the user when it fails.
std::optional<QString> SaveFileAtomically(const QString& path, const QByteArray& contents);
// Appends `contents` to `path` (created when missing) the same whole-or-nothing way.
std::optional<QString> AppendFileAtomically(const QString& path, const QByteArray& contents);

}  // namespace evm
