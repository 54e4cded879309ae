#pragma once
// A throwaway package directory as the current directory, and fresh
// instances of libconvert.so: each is a copy of the built file under a name
// of its own, so dlopen maps it anew with an empty table.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "convert/convert.h"

struct ConvertLibrary {
    void* handle = nullptr;
    CheckVersionFn checkVersion = nullptr;
    ConvertFn convert = nullptr;
    ShowInfoFn showInfo = nullptr;
};

inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class PackageDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/lanflash-convert-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        package_ = root_ / "package";
        libraries_ = root_ / "lib";
        std::filesystem::create_directory(package_);
        std::filesystem::create_directory(libraries_);
        saved_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(package_);
    }

    void TearDown() override
    {
        for (void* handle : handles_)
            dlclose(handle);
        std::filesystem::current_path(saved_cwd_);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }

    // A fresh instance of the library; its table is filled on first use.
    ConvertLibrary load()
    {
        std::filesystem::path copy =
            libraries_ / ("libconvert-" + std::to_string(handles_.size()) + ".so");
        std::filesystem::copy_file(CONVERT_LIBRARY_PATH, copy);
        ConvertLibrary lib;
        lib.handle = dlopen(copy.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib.handle == nullptr) {
            ADD_FAILURE() << "dlopen: " << dlerror();
            return lib;
        }
        handles_.push_back(lib.handle);
        lib.checkVersion = reinterpret_cast<CheckVersionFn>(dlsym(lib.handle, "checkVersion"));
        lib.convert = reinterpret_cast<ConvertFn>(dlsym(lib.handle, "convert"));
        lib.showInfo = reinterpret_cast<ShowInfoFn>(dlsym(lib.handle, "showInfo"));
        EXPECT_NE(lib.checkVersion, nullptr);
        EXPECT_NE(lib.convert, nullptr);
        EXPECT_NE(lib.showInfo, nullptr);
        return lib;
    }

    // Writes bytes as they stand (no line-end translation) into the package.
    static void write_file(const std::filesystem::path& path, const std::string& bytes)
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
        ASSERT_TRUE(out.good()) << path;
    }

    void write_versions(const std::string& device, const std::string& package)
    {
        write_file(package_ / "ver", device);
        write_file(package_ / "ver.dat", package);
    }

    // What fn writes to standard output (file descriptor 1).
    std::string capture_stdout(void (*fn)())
    {
        std::fflush(stdout);
        const std::filesystem::path path = root_ / "stdout";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        int saved = dup(1);
        dup2(fd, 1);
        close(fd);
        fn();
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
        return read_file(path);
    }

    std::filesystem::path root_;
    std::filesystem::path package_;
    std::filesystem::path libraries_;

private:
    std::filesystem::path saved_cwd_;
    std::vector<void*> handles_;
};
