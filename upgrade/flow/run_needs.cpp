#include "upgrade/flow/run_needs.h"

#include <cstdio>

#include "common/state_dir.h"
#include "common/stop.h"
#include "common/unique_file.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/shared.h"
#include "upgrade/flow/fill_text.h"
#include "upgrade/flow/path_script.h"
#include "upgrade/flow/texts.h"

std::string missing_for_run(FlowOps& ops)
{
    std::string missing;
    const char* name = script_file_for(g_upgradePath.load());
    if (const UniqueFile script{std::fopen(name, "r")}) {
        for (const std::string& file : scan_script_files(script.get()).missing)
            missing += with_values(flow_text::kNotFoundFormat, {file}) + "\n";
    } else {
        missing += with_values(flow_text::kNotFoundFormat, {name}) + "\n";
    }
    std::string problem;
    if (ensure_state_dir(&problem) != 0)
        missing += (problem.empty() ? with_values(flow_text::kBackupFailed, {state_dir_path()})
                                    : problem) +
                   "\n";
    missing += ops.missing_privileges(g_upgradePath.load());
    return missing.empty() ? missing : flow_text::kCannotStartHead + missing;
}

bool check_run_needs(FlowOps& ops)
{
    const std::string missing = missing_for_run(ops);
    if (stop_requested())
        return false;
    if (missing.empty())
        return true;
    FatalError(missing.c_str());
    return false;
}
