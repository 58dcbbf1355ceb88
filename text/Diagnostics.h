#pragma once
// Logging categories written to standard error. Warnings are on by default;
// the rest is switched on with Qt's usual rules, for example
//   QT_LOGGING_RULES="evm.*.debug=true"
#include <QLoggingCategory>

// Loading the board library and the results of its calls.
Q_DECLARE_LOGGING_CATEGORY(lcBoard)
// Script runs: their start, stops with file and line, and end.
Q_DECLARE_LOGGING_CATEGORY(lcScript)
// Files written: snapshots and histories.
Q_DECLARE_LOGGING_CATEGORY(lcFile)
