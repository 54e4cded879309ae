#include "upgrade/restore/converter.h"

#include <atomic>
#include <climits>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

#include "common/beside_executable.h"

namespace {

constexpr char kLibraryName[] = "libconvert.so";

// Never released: the filter may be called by any later merge.
std::atomic<void*> g_converterLibrary{nullptr};
std::atomic<KeyFilterFn> g_keyFilter{nullptr};

std::string in_current_directory()
{
    // An absolute path: the loader would take a relative path that it has
    // seen before for the library it loaded then, whatever the directory is
    // now.
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        return std::string("./") + kLibraryName;
    std::string dir(cwd);
    if (dir.empty() || dir.back() != '/')
        dir.push_back('/');
    return dir + kLibraryName;
}

void* load_library()
{
    for (const std::string& path : {beside_executable(kLibraryName), in_current_directory()}) {
        if (path.empty())
            continue;
        if (void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
            return handle;
    }
    return nullptr;
}

}  // namespace

int32_t bind_converter()
{
    void* handle = load_library();
    if (!handle)
        return 0;
    g_converterLibrary.store(handle);
    auto filter = reinterpret_cast<KeyFilterFn>(dlsym(handle, "convert"));
    if (!filter)
        return 0;
    g_keyFilter.store(filter);
    auto check = reinterpret_cast<CheckVersionFn>(dlsym(handle, "checkVersion"));
    if (!check)
        return 0;
    return check();
}

KeyFilterFn bound_key_filter()
{
    if (!g_converterLibrary.load())
        return nullptr;
    return g_keyFilter.load();
}

void converter_reset_for_test()
{
    g_converterLibrary.store(nullptr);
    g_keyFilter.store(nullptr);
}
