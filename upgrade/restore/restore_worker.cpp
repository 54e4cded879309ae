/*
 * Runs one settings merge at a time on the thread held in g_restoreWorker and publishes its
 * outcome through g_restoreState and g_quietErrors. Starting first stops and joins the worker
 * still held. The worker touches shared words only inside write_unless_stopped, and the stop
 * request is made under the same gate, so a request falls wholly before or wholly after such a
 * block.
 */
#include "upgrade/restore/restore_worker.h"

#include <stop_token>
#include <thread>
#include <unistd.h>

#include "common/stop.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/run_dir.h"
#include "upgrade/core/shared.h"
#include "upgrade/restore/merge.h"
#include "upgrade/restore/settings_file.h"
#include "upgrade/restore/write_gate.h"

namespace {

std::jthread g_restoreWorker;

// Stores result unless the user has abandoned the restore meanwhile.
void store_result(int32_t result)
{
    // A failed exchange reloads seen, so an abandonment that lands between the load and the swap
    // is noticed on the next round.
    int32_t seen = g_restoreState.load();
    while (seen != RestoreAbandoned && !g_restoreState.compare_exchange_weak(seen, result)) {
    }
}

}  // namespace

void restore_worker(Device& device)
{
    if (!write_unless_stopped([] {
            g_restoreState.store(RestoreRunning);
            g_quietErrors.store(false);
        }))
        return;

    const int32_t result = merge_settings(device);

    write_unless_stopped([result] {
        store_result(result);
        // Decided by the merge's result, not by g_restoreState: the files also go when the user
        // abandoned a restore that was in fact sent.
        if (result == kMergeSent) {
            // The restore is complete: a later "upgrade -restore" must not
            // find the backup and carry the same settings again.
            unlink(run_file_path(kDeviceSettingsFile).c_str());
            unlink(g_backupPath);
            g_quietErrors.store(true);
        } else if (result != kMergeTimedOut) {
            g_quietErrors.store(true);
        }
    });
}

void start_restore_worker(Device& device)
{
    stop_restore_worker();
    g_restoreWorker = std::jthread([&device](std::stop_token st) {
        set_thread_stop_token(std::move(st));
        restore_worker(device);
    });
}

void stop_restore_worker()
{
    if (!g_restoreWorker.joinable())
        return;
    {
        std::lock_guard lock(restore_write_gate());
        g_restoreWorker.request_stop();
    }
    if (g_restoreWorker.get_id() == std::this_thread::get_id())
        return;
    // Joined with the gate released: the worker needs it for its last block, so waiting while
    // holding it would deadlock.
    g_restoreWorker.join();
    g_restoreWorker = std::jthread();
}

void wait_restore_worker()
{
    if (!g_restoreWorker.joinable() || g_restoreWorker.get_id() == std::this_thread::get_id())
        return;
    g_restoreWorker.join();
    g_restoreWorker = std::jthread();
}
