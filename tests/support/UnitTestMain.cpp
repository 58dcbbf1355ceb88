// Test entry for tests without a window: a board file of the process's own.
#include "PrivateBoardFile.h"

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    const PrivateBoardFile boardFile;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
