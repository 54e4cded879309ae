#pragma once
// What both dialogs share: the exit statuses of a run and the button ids.

// Exit statuses of a run that ends through its dialog.
enum RunStatus : int {
    RunDone = 0,        // the upgrade (or restore) finished
    RunFatal = 1,       // FatalError, or a declined box of the path preparation
    RunAborted = 2,     // Exit or the hot key before the end
    RunIncomplete = 3,  // ended without the whole job: no device version,
                        // settings not restored
};

// Dialog buttons as the dialogs number them.
constexpr int kStartButton = 1;
constexpr int kExitButton = 2;

// Statuses of a run that never opened a dialog.
constexpr int kRunUsage = 4;  // the command line asked for nothing known
constexpr int kRunBusy = 5;   // another upgrade runs, or the lock cannot be had

// A status as one word, for programs that read the run (--json).
inline const char* run_status_name(int status)
{
    switch (status) {
    case RunDone:
        return "done";
    case RunFatal:
        return "fatal";
    case RunAborted:
        return "aborted";
    case RunIncomplete:
        return "incomplete";
    case kRunUsage:
        return "usage";
    case kRunBusy:
        return "busy";
    default:
        return "other";
    }
}
