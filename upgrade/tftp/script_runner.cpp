#include "upgrade/tftp/script_runner.h"

#include <csignal>

#include "common/stop.h"
#include "upgrade/core/device.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/shared.h"
#include "upgrade/tftp/script.h"
#include "upgrade/tftp/transfer.h"

namespace {

std::atomic<EchoProbeFn> g_echoProbe{nullptr};

EchoResult do_watch_echo(const char* host, std::atomic<int32_t>* phase)
{
    EchoProbeFn probe = g_echoProbe.load();
    return (probe ? probe : watch_device_echo)(host, phase);
}

void ignore_signal(int) {}

}  // namespace

std::atomic<FILE*> g_scriptFile{nullptr};

void install_interrupt_guard()
{
    struct sigaction before = {};
    sigaction(SIGINT, nullptr, &before);
    // Ignored stays ignored, and a handler of the program's own (the exit
    // cleanups', the terminal's) stays: it already keeps Ctrl-C from ending
    // the run mid-transfer without its clean-ups. Only the default is replaced.
    if ((before.sa_flags & SA_SIGINFO) == 0 && before.sa_handler == SIG_DFL) {
        // A handler rather than SIG_IGN: programs started later by exec get
        // the default disposition back.
        struct sigaction harmless = {};
        harmless.sa_handler = ignore_signal;
        harmless.sa_flags = SA_RESTART;
        sigemptyset(&harmless.sa_mask);
        sigaction(SIGINT, &harmless, nullptr);
    }
    write_script_prompt();
}

int32_t script_runner(Device& device, bool followRebootByEcho)
{
    g_transferPhase.store(PhaseScriptRunning);
    FILE* script = g_scriptFile.load();
    ScriptOutcome outcome = script ? run_script_lines(script, device) : ScriptAtEnd;
    if (outcome != ScriptAtEnd)
        return 0;
    if (FILE* f = g_scriptFile.exchange(nullptr))
        std::fclose(f);
    g_quietErrors.store(true);
    g_transferPhase.store(PhaseScriptDone);
    if (!sleep_unless_stopped(1000))
        return 0;
    if (followRebootByEcho) {
        do_watch_echo(device.address().c_str(), &g_transferPhase);
        if (stop_requested() || !sleep_unless_stopped(5000))
            return 0;
    }
    g_transferPhase.store(PhaseRunnerDone);
    return 1;
}

void set_script_echo_probe(EchoProbeFn probe) { g_echoProbe.store(probe); }
