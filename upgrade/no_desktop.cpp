// A build without the Qt programs: upgrade has only its terminal front end.
#include "upgrade/gui/desktop.h"

#include "upgrade/flow/run_status.h"

bool desktop_available() { return false; }

int run_on_desktop(char*, const CommandLine&, FlowOps&, Device&) { return RunFatal; }
