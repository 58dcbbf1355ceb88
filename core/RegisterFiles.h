#pragma once
// Register snapshots and history files: files of register lines ended by CR LF.
#include "core/BoardSession.h"
#include "core/FileWriting.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <optional>

namespace evm {

inline constexpr int FirstSnapshotRegister = 0x40;
inline constexpr int LastSnapshotRegister = 0x7C;
inline constexpr int SnapshotRegisterCount = LastSnapshotRegister - FirstSnapshotRegister + 1;

// Registers 0x40..0x7C read from the board (61 reads, as batches where the
// library takes them), one register line each: the
// window's snapshot, which after a failed read (its box shown) saves the byte the
// read left in its buffer, as the window always has. Other front ends read with
// readRegisters() and save only a whole, successful read.
QByteArray SnapshotText(BoardSession& session);
// The same lines for values already read, 0x40 first.
QByteArray SnapshotText(const std::array<uint8_t, SnapshotRegisterCount>& values);
// The history memo's text as it is saved: each line ended by CR LF, an empty memo empty.
QString HistoryFileText(const QString& memoText);
// Register lines for (address, value) pairs, each ended by CR LF.
void AppendHistoryLine(QByteArray& out, int32_t address, int32_t value);

}  // namespace evm
