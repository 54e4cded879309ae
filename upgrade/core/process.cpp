/*
 * Makes the process non-dumpable, then sets both core size limits to zero.
 */
#include "upgrade/core/process.h"

#include <sys/prctl.h>
#include <sys/resource.h>

void harden_process()
{
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}
