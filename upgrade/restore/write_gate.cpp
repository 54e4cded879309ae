/*
 * Holds the process's one gate mutex, created thread-safely on first use.
 */
#include "upgrade/restore/write_gate.h"

std::mutex& restore_write_gate()
{
    static std::mutex gate;
    return gate;
}
