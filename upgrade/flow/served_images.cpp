/*
 * Gathers candidate names from the script's put lines and from the folder listing into one vector,
 * then drops what is not a plain regular file and removes duplicates.
 */
#include "upgrade/flow/served_images.h"

#include <algorithm>
#include <dirent.h>
#include <string_view>
#include <sys/stat.h>

#include "common/package_files.h"
#include "common/text_line.h"
#include "upgrade/flow/tokens.h"

namespace {

constexpr std::size_t kLineSize = 255;  // as the script runner reads them

bool plain_regular_file(const std::string& name)
{
    struct stat st {};
    // lstat looks at a link itself, so a symbolic link fails S_ISREG even when it points to a
    // regular file.
    return !name.empty() && name.find('/') == std::string::npos && name[0] != '.' &&
           ::lstat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::vector<std::string> images_to_serve(std::FILE* script)
{
    std::vector<std::string> names;
    char line[kLineSize];
    std::string command, local, remote;
    while (script && read_text_line(script, line, sizeof line) > 0) {
        const char* p = line;
        // All three tokens are needed: "put a.bin b" adds a.bin, "put a.bin" adds nothing.
        if (next_token(p, " \t\r\n", command) && command == "put" &&
            next_token(p, " \t\r\n", local) && next_token(p, " \t\r\n", remote) &&
            local != kLockKeyFile)
            names.push_back(local);
    }
    if (DIR* dir = ::opendir(".")) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name.size() > 4 && name.substr(name.size() - 4) == ".img")
                names.emplace_back(name);
        }
        ::closedir(dir);
    }
    std::erase_if(names, [](const std::string& name) { return !plain_regular_file(name); });
    std::sort(names.begin(), names.end());
    // std::unique drops equal neighbours only, so the sort has to come first.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}
