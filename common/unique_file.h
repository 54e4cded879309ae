#pragma once
// An owning stdio stream, as UniqueFd is for descriptors: closed when the
// owner goes out of scope, so an early return cannot leak one and no path
// closes it twice.
#include <cstdio>
#include <utility>

class UniqueFile {
public:
    UniqueFile() = default;
    explicit UniqueFile(std::FILE* file) : file_(file) {}
    ~UniqueFile() { close(); }
    UniqueFile(UniqueFile&& other) noexcept : file_(other.release()) {}
    UniqueFile& operator=(UniqueFile&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFile(const UniqueFile&) = delete;
    UniqueFile& operator=(const UniqueFile&) = delete;

    std::FILE* get() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }
    // Gives up ownership without closing.
    std::FILE* release() { return std::exchange(file_, nullptr); }
    // Closes the owned stream (if any) and takes file.
    void reset(std::FILE* file = nullptr)
    {
        close();
        file_ = file;
    }
    // Closes the owned stream now. False when fclose failed (what was
    // buffered may not have reached the file); true when none was owned.
    bool close()
    {
        std::FILE* old = std::exchange(file_, nullptr);
        return old == nullptr || std::fclose(old) == 0;
    }

private:
    std::FILE* file_ = nullptr;
};
