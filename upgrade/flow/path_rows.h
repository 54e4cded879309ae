#pragma once
// What each upgrade path is, one row per path: the one place that says it.
// The flow reads the row wherever a path only differs in a value (the
// script, a text, a step list, a wait, whether something happens); it
// switches on the path only where the behaviour itself differs (the
// preparation, the ticks of the phase machines). A new path is a new row and
// the behaviour it adds.
#include <cstdint>
#include <span>

#include "upgrade/core/shared.h"
#include "upgrade/flow/progress_steps.h"

// What the path's later steps need of this process beyond the rest of the
// run.
enum class PathNeed {
    Nothing,
    EchoSocket,  // an ICMP socket, to follow the reboot by echo
    NetAdmin,    // CAP_NET_ADMIN of lanflash-net and netreach (imgserv's address)
};

struct PathRow {
    UpgradePath path;
    const char* script;       // the package's script of the path
    const char* firstStatus;  // the status while its script begins
    // The device starts traffic to the PC (discovery datagrams, its fetches
    // from imgserv): the PC's firewall must let it in.
    bool deviceStartsTraffic;
    PathNeed needs;
    std::span<const FlowStep> steps;  // as the person is told them
    // The longest waits of the steps, in ticks of the phase machines: the
    // device's writing and its reboot; -1: no known end.
    int writingTicks;
    int rebootTicks;
    // The script runner follows the reboot by echo (the waits then end with
    // the device, not a tick count).
    bool followRebootByEcho;
    bool servesImages;       // imgserv serves the images to the device
    bool carriesSettings;    // the settings come back after the reboot
    const char* doneStatus;  // the status once the run has done its job
};

const PathRow& path_row(UpgradePath path);
// The row of the path the run takes (g_upgradePath).
const PathRow& current_path_row();
