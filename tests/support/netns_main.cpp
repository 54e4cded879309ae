// main() of the network test binaries: the process enters a private network
// namespace before gtest starts any thread. Without the right to do so the
// tests skip themselves (see NETNS_REQUIRED).
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/support/netns.h"

int main(int argc, char** argv)
{
    if (!enter_private_netns())
        std::fprintf(stderr, "cannot make a private network namespace (needs root): skipping\n");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
