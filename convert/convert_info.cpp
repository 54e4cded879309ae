// convert-info: loads the converter library by its file name and calls its
// showInfo export, to inspect the table and the version check of a package
// directory (run it there: the library reads the current directory).
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "convert/convert.h"
#include "convert/texts.h"

namespace {

// libconvert.so in the directory of this program, or empty.
std::string library_beside_program()
{
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    std::string path(self, static_cast<std::size_t>(n));
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return {};
    return path.substr(0, slash + 1) + "libconvert.so";
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 2 || (argc == 2 && (argv[1][0] == '\0' || argv[1][0] == '-'))) {
        std::fputs(kInfoUsage, stderr);
        return 2;
    }
    std::string library = argc == 2 ? std::string(argv[1]) : library_beside_program();
    if (library.empty()) {
        std::fputs(kInfoNoSelfPath, stderr);
        return 1;
    }
    // A bare name would send dlopen to the system's search path.
    if (library.find('/') == std::string::npos)
        library = "./" + library;

    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        std::fprintf(stderr, kInfoLoadFailed, why != nullptr ? why : library.c_str());
        return 1;
    }
    auto show = reinterpret_cast<ShowInfoFn>(dlsym(handle, "showInfo"));
    if (show == nullptr) {
        std::fprintf(stderr, kInfoNoExport, library.c_str());
        return 1;
    }
    show();
    return 0;
}
