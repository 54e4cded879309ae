// The first calls into a fresh library may come from several threads at
// once; the table is filled exactly once and every caller sees it whole.
#include <thread>

#include "library_fixture.h"

namespace {

class ConverterThreads : public PackageDir {};

TEST_F(ConverterThreads, ConcurrentFirstCalls)
{
    std::string ini;
    for (int i = 1; i <= 16; ++i)
        ini += "M" + std::to_string(i) + " 1.1.1.0." + std::to_string(i) + " 1.1.1.0." +
               std::to_string(i) + " 1.1.1.0.0 1.1.1.0.99\n";
    write_file(package_ / "convert.ini", ini);
    write_versions("1.1.1.0.16-A\n", "1.1.1.0.50-B\n");
    ConvertLibrary lib = load();

    constexpr int kThreads = 4;
    int32_t results[kThreads] = {};
    int32_t filtered[kThreads] = {};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                results[t] = lib.checkVersion();
                filtered[t] = lib.convert("Version", nullptr) + lib.convert("LAN_IP", "1");
            });
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(results[t], 16) << t;
        EXPECT_EQ(filtered[t], 1) << t;
    }
}

}  // namespace
