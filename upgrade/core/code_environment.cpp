/*
 * Gathers the names that start with a listed prefix, then unsets them; the second function does so
 * only for a process that holds a capability.
 */
#include "upgrade/core/code_environment.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/capability.h"

size_t clear_code_loading_environment()
{
    static const char* const kPrefixes[] = {"QT_", "QML", "GTK_", "GIO_"};
    std::vector<std::string> names;
    for (char** e = environ; e && *e; ++e) {
        const char* eq = std::strchr(*e, '=');
        const std::string name(*e, eq ? static_cast<size_t>(eq - *e) : std::strlen(*e));
        for (const char* prefix : kPrefixes)
            if (name.rfind(prefix, 0) == 0) {
                names.push_back(name);
                break;
            }
    }
    // unsetenv may shift the entries of environ, so removing them during the walk above could skip
    // some.
    for (const std::string& name : names)
        unsetenv(name.c_str());
    return names.size();
}

size_t clear_code_loading_environment_if_privileged()
{
    return has_any_capability() ? clear_code_loading_environment() : 0;
}
