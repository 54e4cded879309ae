#include "upgrade/restore/converter.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "common/beside_executable.h"
#include "common/package_files.h"
#include "common/regular_file.h"
#include "common/unique_fd.h"
#include "common/unique_file.h"
#include "common/write_all.h"
#include "upgrade/core/run_dir.h"
#include "upgrade/core/run_log.h"
#include "upgrade/core/thread_start.h"

namespace {

constexpr char kLibraryName[] = "libconvert.so";
// The package's files that checkVersion reads beside the device's "ver".
constexpr char kConvertTable[] = "convert.ini";
constexpr std::size_t kCopyMax = 1 << 20;  // both are a few lines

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

// Copies the package's file name into the run directory. 0; 1 when the
// package has none; -1 when it cannot be copied.
int copy_into_run(const char* name)
{
    const UniqueFile from(open_regular_file(name, "rb"));
    if (!from)
        return errno == ENOENT ? 1 : -1;
    std::string bytes(kCopyMax + 1, '\0');
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), from.get()));
    if (std::ferror(from.get()) || bytes.size() > kCopyMax)
        return -1;
    const std::string to = run_file_path(name);
    unlink(to.c_str());
    const UniqueFd fd(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    return fd && write_all(fd.get(), bytes) ? 0 : -1;
}

// The library reads "ver", "ver.dat" and "convert.ini" from the current
// directory. The device's "ver" is in the run directory, never in the
// package (which may be read-only, or hold an earlier run's file); the
// package's two are copied beside it, and check runs on a thread whose
// working directory is its own (unshare CLONE_FS), so that no other
// thread's relative names move meanwhile. 0 (not carried) when that cannot
// be set up.
int32_t check_in_run_dir(CheckVersionFn check)
{
    const std::string dir = run_dir_path();
    if (dir.empty())
        return check();
    if (copy_into_run(kPackageVersionFile) != 0 || copy_into_run(kConvertTable) < 0)
        return 0;
    int32_t result = 0;
    std::thread inRunDir;
    std::string problem;
    if (!start_thread(inRunDir, "converter", problem, [&] {
            if (unshare(CLONE_FS) == 0 && chdir(dir.c_str()) == 0)
                result = check();
        })) {
        report_error(problem + ": the settings are not carried");
        return 0;
    }
    inRunDir.join();
    return result;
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
    return check_in_run_dir(check);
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
