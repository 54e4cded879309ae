// convert-info: loads the converter library by its file name and calls its
// showInfo export, to inspect the table and the version check of a package
// directory (run it there: the library reads the current directory).
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "common/beside_executable.h"
#include "convert/convert.h"
#include "convert/texts.h"

int main(int argc, char** argv)
{
    if (argc > 2 || (argc == 2 && (argv[1][0] == '\0' || argv[1][0] == '-'))) {
        std::fputs(kInfoUsage, stderr);
        return 2;
    }
    std::string library = argc == 2 ? std::string(argv[1]) : beside_executable("libconvert.so");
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
