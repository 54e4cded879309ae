/*
 * Asks the device for its board page, prompting for a password until it is no longer refused, and
 * turns the board id into a product name. It also takes the account from a settings backup into
 * the Device, whose credentials the requests here send. The save-to-flash request is started by
 * one call and its reply read by a later one; both share g_saveClient under g_saveMutex.
 */
#include "upgrade/web/board.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "common/stop.h"
#include "common/unique_file.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/secret_input.h"
#include "upgrade/core/shared.h"
#include "upgrade/core/ui.h"
#include "upgrade/web/http_client.h"

namespace {

struct BoardModel {
    int32_t board_id;
    const char* product_type;
};

// Searched in this order; the first row with the board id wins.
constexpr BoardModel kModelTable[] = {
    {0, "ALDER"},    {-1, "ALDER"},    {66, "ALDER"},        {131, "BIRCH"}, {129, "CEDAR"},
    {257, "CEDAR"},  {321, "DOGWOOD"}, {771, "DOGWOOD(AP)"}, {385, "ELM"},   {642, "FIR"},
    {528, "GINKGO"}, {833, "HAZEL-1"}, {835, "HAZEL"},
};

// "=" ends a key but not a value, so a password may contain it.
bool is_word_end(char c) { return c == '\0' || c == ' ' || c == '=' || c == '\r' || c == '\n'; }
bool is_value_end(char c) { return c == '\0' || c == ' ' || c == '\r' || c == '\n'; }

// Copies [begin, end) cut to kBackupAccountTextMax characters.
void take_value(char* dst, const char* begin, const char* end)
{
    size_t n = static_cast<size_t>(end - begin);
    if (n > kBackupAccountTextMax)
        n = kBackupAccountTextMax;
    // dst needs kBackupAccountTextMax + 1 bytes, the last for the zero.
    std::memcpy(dst, begin, n);
    dst[n] = '\0';
}

}  // namespace

const char* product_type_for_board(int32_t board_id)
{
    for (const BoardModel& m : kModelTable)
        if (m.board_id == board_id)
            return m.product_type;
    return nullptr;
}

// Each round uses a new client with the credentials the device holds by then. nullptr stands for a
// stop, a password not given and an id missing from kModelTable alike.
const char* identify_board(Device& device)
{
    bool asked = false;
    for (;;) {
        HttpGetClient client;
        client.get(device.address().c_str(), kBoardPagePath, device.credentials());
        // Waiting in short turns lets a stop request end the wait; the request is then cancelled
        // before the client goes.
        while (!client.wait(kBoardReplyWaitMs)) {
            if (!sleep_unless_stopped(kBoardPollMs)) {
                client.cancel();
                return nullptr;
            }
        }
        const int32_t state = client.state();
        if (state == HttpFailed) {
            // kModelTable has a row for -1, so a failed request still yields that row's name, not
            // nullptr.
            g_boardId.store(-1);
            break;
        }
        if (state != HttpUnauthorized)
            break;

        // Asked again: the password given last was refused.
        if (asked)
            ui().password_refused();
        asked = true;
        std::string password;
        password.reserve(kCredentialsSize);  // typed text stays in one wiped block
        const bool ok = ui().prompt_password(password);
        // Checked before ok: a prompt that a stop ended must not count as the person closing it,
        // which would end the process below.
        if (stop_requested()) {
            wipe_secret(password);
            return nullptr;
        }
        if (!ok) {
            wipe_secret(password);
            // A password given by file that the device refused is no choice
            // of the person's: the run failed, and says why.
            if (const std::string source = refused_password_source(); !source.empty()) {
                const std::string text = kPasswordRefusedHead + source + ".";
                FatalError(text.c_str());
                return nullptr;
            }
            request_process_exit(0);
            return nullptr;
        }
        // The user name is fixed, only the password is asked for. The next round sends both.
        device.set_credentials("admin", password.data(), password.size());
        wipe_secret(password);
    }
    return product_type_for_board(g_boardId.load());
}

// Reads lines up to the first SYS_Password, so the name has to come before it; of several names
// the last non-empty one counts. Line pieces of up to 1023 characters are parsed on their own.
void load_backup_credentials_from(std::FILE* file, Device& device)
{
    char line[1024];
    char name[kBackupAccountTextMax + 1] = "";
    char password[kBackupAccountTextMax + 1] = "";
    while (std::fgets(line, sizeof line, file)) {
        const char* p = line;
        // The zero counts as a word end too, so *p is tested first to keep the loop inside the
        // string.
        while (*p && is_word_end(*p))
            ++p;
        if (!*p)
            continue;
        const char* word = p;
        while (!is_word_end(*p))
            ++p;
        const std::string_view key(word, static_cast<size_t>(p - word));
        const bool isName = key == "SYS_Name";
        if (!isName && key != "SYS_Password")
            continue;
        // In "SYS_Password=a=b" this steps over the first "=", and the value is "a=b". At the zero
        // there is nothing to step over.
        if (*p)
            ++p;  // the character that ended the word belongs to neither
        while (*p == ' ' || *p == '\r' || *p == '\n')
            ++p;
        const char* value = p;
        while (!is_value_end(*p))
            ++p;
        if (isName) {
            if (p != value)
                take_value(name, value, p);
            continue;
        }
        if (p != value)
            take_value(password, value, p);
        // Reached for an empty password as well, which stays "".
        break;
    }
    // The device keeps its credentials only for the name admin without a password; otherwise both
    // values are set, even when empty.
    if (!(password[0] == '\0' && std::strcmp(name, "admin") == 0))
        device.set_credentials(name, password, sizeof password);
    // explicit_bzero is not optimised away, as a memset of arrays no longer read could be.
    explicit_bzero(line, sizeof line);
    explicit_bzero(name, sizeof name);
    explicit_bzero(password, sizeof password);
}

void load_backup_credentials(Device& device)
{
    // The backup holds passwords: keep stdio's copy in a buffer we wipe, and
    // which outlives the stream.
    char io[4096];
    // The "e" closes the file on exec, so a child process does not inherit it. If it cannot be
    // opened, the credentials stay as they are.
    UniqueFile file(std::fopen(g_backupPath, "re"));
    if (!file)
        return;
    // Has to come before the first read, or stdio would use a buffer of its own.
    std::setvbuf(file.get(), io, _IOFBF, sizeof io);
    load_backup_credentials_from(file.get(), device);
    // The stream uses io until it is closed, so the wipe comes after.
    file.close();
    explicit_bzero(io, sizeof io);
}

namespace {
std::mutex g_saveMutex;  // guards g_saveClient
// The last save-to-flash request's client, kept so that its reply can be read.
std::unique_ptr<HttpGetClient> g_saveClient;
}  // namespace

// Starts the request and returns without its reply. The lock is taken only for the exchange of
// clients.
void request_save_to_flash(const Device& device)
{
    auto client = std::make_unique<HttpGetClient>();
    client->get(device.address().c_str(), kSaveToFlashPath, device.credentials());
    // An earlier client goes; its receiver keeps its request alive until it ends.
    std::lock_guard lock(g_saveMutex);
    g_saveClient = std::move(client);
}

// In "HTTP/1.1 200 OK" the blank is at 8 and the digits at 9 to 11, so at least 12 characters are
// needed. Anything that does not fit gives 0.
int http_status_of(std::string_view reply)
{
    if (!reply.starts_with("HTTP/"))
        return 0;
    const std::size_t blank = reply.find(' ');
    if (blank == std::string_view::npos || reply.size() < blank + 4)
        return 0;
    int status = 0;
    for (std::size_t i = blank + 1; i < blank + 4; ++i) {
        if (reply[i] < '0' || reply[i] > '9')
            return 0;
        status = status * 10 + (reply[i] - '0');
    }
    return status;
}

// The lock is held during the wait, so a new request cannot replace the client meanwhile. The
// client stays afterwards, and a Pending reply can be asked for again.
SaveReply save_to_flash_reply()
{
    std::lock_guard lock(g_saveMutex);
    SaveReply r;
    if (!g_saveClient)
        return r;
    if (!g_saveClient->wait(kSaveReplyLimitMs)) {
        r.kind = SaveReply::Pending;
        return r;
    }
    switch (g_saveClient->state()) {
    case HttpTimedOut:
        r.kind = SaveReply::NoReply;
        r.detail = "no reply within " + std::to_string(kSaveReplyLimitMs / 1000) + " s";
        return r;
    case HttpFailed:
        r.kind = SaveReply::NoReply;
        r.detail = g_saveClient->buffer();
        return r;
    case HttpStopped:
        // Its buffer may still hold the request, credentials included.
        r.kind = SaveReply::NoReply;
        r.detail = "the request was stopped";
        return r;
    default:
        break;
    }
    r.status = http_status_of(g_saveClient->buffer());
    // A reply without a readable status counts as accepted, as does 204; 302 and 401 are refused.
    r.kind = r.status == 0 || (r.status >= 200 && r.status < 300) ? SaveReply::Accepted
                                                                  : SaveReply::Refused;
    return r;
}

std::string save_reply_text(const SaveReply& reply)
{
    const std::string status = "HTTP " + std::to_string(reply.status);
    switch (reply.kind) {
    case SaveReply::None:
        return "no request made";
    case SaveReply::Pending:
        return "no reply yet";
    case SaveReply::Accepted:
        return reply.status == 0 ? "a reply without a status line" : status;
    case SaveReply::Refused:
        return "refused: " + status;
    case SaveReply::NoReply:
        // The reason save_to_flash_reply stored; the other kinds leave detail unused here.
        return reply.detail;
    }
    return "";
}
