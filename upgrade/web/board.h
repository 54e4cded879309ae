#pragma once
// The uses that upgrade makes of the device's web server: the board page that
// tells which product the device is, the administrator account that requests
// carry, and the save-to-flash request.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "upgrade/core/device.h"

// Poll period of identify_board while it waits for the board page.
constexpr uint32_t kBoardPollMs = 20;
// How long identify_board waits for one reply to the board page.
constexpr uint32_t kBoardReplyWaitMs = 30000;
// Longest name and longest password taken from the backup; longer ones are cut.
constexpr int kBackupAccountTextMax = 63;

// Followed by the password file's name and a full stop.
inline constexpr char kPasswordRefusedHead[] = "Error: the device refused the admin password in ";

inline constexpr char kBoardPagePath[] = "/board.html";
inline constexpr char kSaveToFlashPath[] = "/savetoflash_hide.html?QuEnByLaR=&SaVePrOf=";

// Product type of the model table for board_id, or nullptr for a board that
// is in no row.
const char* product_type_for_board(int32_t board_id);

// Reads the board page of device and returns the product type, or nullptr
// when the board id is in no row. An unreachable web server counts as board
// id -1; no reply within kBoardReplyWaitMs or a reply without a board id
// leaves g_boardId as it is. When the server asks for authorization, the user
// is prompted through ui().prompt_password as often as needed: OK sets the
// device's credentials to "admin:" and the typed password; Exit calls
// request_process_exit(0) (nullptr if that returns), except where the
// password came from a file and the device refused it: FatalError then
// names the file. Blocks the calling
// thread. A stop request of the thread ends it at once with nullptr, without
// prompting or changing the credentials or g_boardId any more.
const char* identify_board(Device& device);

// Takes the administrator account of the settings backup g_backupPath into
// the device's credentials ("name:password"); a missing backup, or the name
// "admin" with no password, leaves them as they are.
void load_backup_credentials(Device& device);
// The same over an open settings file (read from its current position).
void load_backup_credentials_from(std::FILE* file, Device& device);

// Sends the save-to-flash request to the device's address with its
// credentials and returns without waiting for the reply;
// save_to_flash_reply() tells it later.
void request_save_to_flash(const Device& device);

// How long the reply to a save-to-flash request may take before it counts as
// none: the device answers before it starts to write its flash.
constexpr uint32_t kSaveReplyLimitMs = 15000;

// SaveReply (upgrade/core/device.h): Pending means neither a reply nor
// kSaveReplyLimitMs yet.
// Never waits. Any thread, one at a time with request_save_to_flash.
SaveReply save_to_flash_reply();
// The reply as one line for the run log: "HTTP 200", "refused: HTTP 500", ...
std::string save_reply_text(const SaveReply& reply);
// The status of a reply's "HTTP/x.y NNN" line; 0 when it has none.
int http_status_of(std::string_view reply);
