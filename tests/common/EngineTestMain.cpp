// Engine tests run with the control word that the programs set at the top of main.
#include <gtest/gtest.h>

#include "engine/FFmpegLibraries.h"

int main(int argc, char** argv)
{
    InitFPUControlWord();
    ::testing::InitGoogleTest(&argc, argv);
    const int rc = RUN_ALL_TESTS();
    DoneFPUControlWord();
    return rc;
}
