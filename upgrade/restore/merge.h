#pragma once
// The settings merge: the values saved in the backup are put into the new
// firmware's configuration file, which is then sent back to the device.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "upgrade/restore/converter.h"

class Device;

// Results of merge_settings.
constexpr int32_t kMergeSent = 2;       // sent, and g_restoreState was still RestoreRunning
constexpr int32_t kMergeTimedOut = -2;  // sent, but g_restoreState changed meanwhile
constexpr int32_t kMergeFailed = -1;    // a file could not be opened, read or written

// Fetches the new "tarvel.conf" of device as "router82.cfg", replaces the
// value of every carried key by the value saved in g_backupPath, writes the
// result as "tarvel.conf" (current directory, mode 0600, CR LF line ends) and
// sends it back; RestoreTimer runs from the first transfer until the merge
// returns. Keys are carried by the bound key filter, else by the built-in
// list. Results above; -1 at once (nothing transferred, no timer) when the
// backup cannot be opened; -1 also, with nothing sent, when the backup or
// the new file cannot be read whole or the merged file cannot be written
// whole. A merge that carries no saved value (the device's file is empty,
// or holds none of the saved keys) sends nothing and is -1 too: the backup
// is all that is left of those settings. "router82.cfg" is written owner
// only (it holds the device's passwords) and deleted. The local "tarvel.conf"
// stays when it was sent. A stop request of the calling thread (common/stop.h) ends the
// merge between steps: it then writes no file and no shared word, leaves its
// files open for the next merge to close, and returns -1.
// On the restore worker's thread only; one merge at a time.
int32_t merge_settings(Device& device);

// The keys and values taken from a backup: one value per key, the last
// occurrence wins.
using SavedSettings = std::map<std::string, std::string, std::less<>>;

// Pass 1: reads every line of backup and stores the keys to carry in saved
// (which is not emptied first). filter null: the built-in key list; else the
// library's filter, never asked about a key containing "Version". 0, or -1
// after a read error.
int collect_saved_settings(std::FILE* backup, KeyFilterFn filter, SavedSettings& saved);

// Pass 2: copies every line of newConfig to out in its order, with the saved
// value in place of the value of each key found in saved. A line whose key
// does not end at an "=" (no "=" in it, or a blank line) is written as it
// was. 0, or -1 on a write error or a stop request of the calling thread
// (nothing is written after the request). carried, when given, gets the
// number of lines that took a saved value.
int write_merged_settings(std::FILE* newConfig, const SavedSettings& saved, std::FILE* out,
                          int* carried = nullptr);
