#pragma once
// evmctl's commands by field name and for lab scripts: get, set, fields, check,
// watch, info and --version. They parse their own options, so the register
// commands stay as they are.
#include <QString>
#include <QStringList>
#include <optional>

namespace evmctl {

// Runs the command when it is one of these (or --version is asked for) and
// returns its exit code; nullopt for any other command.
std::optional<int> RunFieldCommand(const QStringList& arguments);

}  // namespace evmctl
