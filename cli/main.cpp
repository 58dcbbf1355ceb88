// evmctl: register scripts, reads, writes, snapshots and comparisons from a shell.
#include "cli/Commands.h"

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return evmctl::Main(QCoreApplication::arguments().mid(1));
}
