#pragma once
// The thread that runs the package's script (script.h) and then, where the
// path asks for it, follows the device's reboot by echo.
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "upgrade/tftp/echo_probe.h"

class Device;

// The script of the chosen path: opened and rewound by the flow before it
// starts script_runner, read and closed by script_runner. Whoever stops the
// runner joins it first and then closes what is left here.
extern std::atomic<FILE*> g_scriptFile;

// Run once, on the thread that starts script_runner, right before it: makes
// SIGINT harmless for the whole process where it would end it at once (the
// default disposition: then caught by a handler that does nothing, so that
// programs started later get the default back); an ignored SIGINT, or a
// handler already installed, stays as it is. Then writes the first prompt.
void install_interrupt_guard();

// Thread body of the script run. Writes g_transferPhase 0 while it runs the
// lines of g_scriptFile against device, closes the script, sets
// g_quietErrors, writes 1, waits 1000 ms; with followRebootByEcho runs the
// echo probe on the device's address and waits 5000 ms; writes 4. Result 1. A stop request
// (common/stop.h) is looked at between lines and ends every wait: the runner then returns 0 at once
// and writes no shared word and closes nothing afterwards.
int32_t script_runner(Device& device, bool followRebootByEcho);

// Test and fuzz seam: the echo probe that script_runner runs to follow the
// reboot. nullptr stands for watch_device_echo.
using EchoProbeFn = EchoResult (*)(const char* host, std::atomic<int32_t>* phase);
void set_script_echo_probe(EchoProbeFn probe);
