// The library beside the executable is found before the one in the working
// directory. This binary lives in a directory of its own with the stand-in
// that has both exports beside it.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/restore/restore_fixture.h"

namespace {

using ConverterBeside = RestoreFixture;

TEST_F(ConverterBeside, ExecutableDirectoryComesFirst)
{
    std::filesystem::copy_file(LF_FAKE_CONVERT_NOCHECK, "libconvert.so");
    EXPECT_EQ(bind_converter(), 5);
}

}  // namespace
