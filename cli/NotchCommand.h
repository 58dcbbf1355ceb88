#pragma once
// evmctl notch-response: the magnitude response of the two notch filters, from
// the board's registers or from coefficients given on the command line.
#include <QString>
#include <QStringList>
#include <optional>

namespace evmctl {

// Runs the command when `arguments` name it and returns its exit code; nullopt
// for any other command. Throws Failure as the other commands do.
std::optional<int> RunNotchCommand(const QStringList& arguments);


}  // namespace evmctl
