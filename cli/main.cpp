// evmctl: register scripts, reads, writes, snapshots and comparisons from a shell.
// No application object: nothing here needs an event loop, and constructing one
// is a measurable part of a run as short as a dump.
#include "cli/Commands.h"

#include <QByteArray>
#include <QList>
#include <QLoggingCategory>

int main(int argc, char** argv)
{
    // evmctl reports every failure itself, so the program's diagnostics would say
    // each one twice; QT_LOGGING_RULES still switches them on.
    QLoggingCategory::setFilterRules(QStringLiteral("evm.*.warning=false"));
    // The bytes as given: a file name that is not valid in the system's encoding
    // must be reported as such, not turned into another name.
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QByteArray(argv[i]);
    return evmctl::Main(arguments);
}
