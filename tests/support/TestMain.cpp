// Test entry for window tests: the application object as the program has it,
// offscreen, on a board file of the process's own.
#include "mainwindow/EvmApplication.h"
#include "support/PrivateBoardFile.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    const PrivateBoardFile boardFile;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    EvmApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
