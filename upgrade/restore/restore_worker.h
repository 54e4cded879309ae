#pragma once
// The restore worker: the one thread that runs a settings restore. The
// restore dialog and the upgrade dialog's phase timers start and stop it from
// the user-interface thread and follow it through g_restoreState.
#include <cstdint>

class Device;

// Body of the worker, on the calling thread: sets g_restoreState to
// RestoreRunning and clears g_quietErrors (a transfer failure is then
// reported and ends the process), runs merge_settings with device, stores its result in
// g_restoreState unless that holds RestoreAbandoned, and then: on 2 deletes
// the local "tarvel.conf" and the backup and sets g_quietErrors; on -2 leaves
// g_quietErrors to the timeout handling; on anything else sets g_quietErrors.
// After a stop request of the calling thread (common/stop.h) it writes no
// shared word and no file.
void restore_worker(Device& device);

// Starts restore_worker on a new thread with a stop token of its own, kept
// in g_restoreWorker. A worker still held there is stopped and joined first,
// so that at most one runs. device outlives the worker. User-interface
// thread only.
void start_restore_worker(Device& device);

// Asks the worker in g_restoreWorker to stop and waits until it has ended
// (within one transfer time-out of 100 ms); once this returns it changes
// nothing more. Nothing when no worker is held. Never from the worker itself
// (there it only makes the request). User-interface thread only.
void stop_restore_worker();

// Waits until the worker in g_restoreWorker has ended by itself, without a
// stop request, and releases it.
void wait_restore_worker();
