#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <utility>

#include "common/unique_file.h"

namespace {

bool fd_open(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

// A stream of its own and the descriptor under it, to see when it is closed.
struct Stream {
    std::FILE* file = std::tmpfile();
    int fd = file ? fileno(file) : -1;
};

TEST(UniqueFile, ClosesAtScopeEndAndOnReset)
{
    Stream a, b;
    ASSERT_NE(a.file, nullptr);
    ASSERT_NE(b.file, nullptr);
    {
        UniqueFile owner(a.file);
        EXPECT_TRUE(owner);
        EXPECT_EQ(owner.get(), a.file);
        owner.reset(b.file);  // a closed, b taken
        EXPECT_FALSE(fd_open(a.fd));
        EXPECT_TRUE(fd_open(b.fd));
    }
    EXPECT_FALSE(fd_open(b.fd));
}

TEST(UniqueFile, MovesHandOverAndReleaseGivesUp)
{
    Stream a, b;
    ASSERT_NE(a.file, nullptr);
    ASSERT_NE(b.file, nullptr);
    UniqueFile first(a.file);
    UniqueFile second(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(second.get(), a.file);

    UniqueFile third(b.file);
    third = std::move(second);  // b closed, a moved on
    EXPECT_FALSE(fd_open(b.fd));
    EXPECT_EQ(third.get(), a.file);

    std::FILE* kept = third.release();
    EXPECT_FALSE(third);
    EXPECT_TRUE(third.close());  // nothing owned: nothing to close
    EXPECT_TRUE(fd_open(a.fd));
    EXPECT_EQ(std::fclose(kept), 0);
}

TEST(UniqueFile, CloseTellsTheResultOnce)
{
    Stream a;
    ASSERT_NE(a.file, nullptr);
    UniqueFile owner(a.file);
    ASSERT_GE(std::fputs("kept", owner.get()), 0);
    EXPECT_TRUE(owner.close());
    EXPECT_FALSE(owner);
    EXPECT_FALSE(fd_open(a.fd));
    EXPECT_TRUE(owner.close());  // a second close does nothing

    // What stays buffered and cannot be written makes the close fail.
    UniqueFile full(std::fopen("/dev/full", "w"));
    ASSERT_TRUE(full);
    ASSERT_GE(std::fputs("lost", full.get()), 0);
    EXPECT_FALSE(full.close());
    EXPECT_FALSE(full);
}

}  // namespace
