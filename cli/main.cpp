// evmctl: register scripts, reads, writes, snapshots and comparisons from a shell.
// No application object: nothing here needs an event loop, and constructing one
// is a measurable part of a run as short as a dump.
#include "cli/Commands.h"

#include <QStringList>

int main(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return evmctl::Main(arguments);
}
