#include "upgrade/tftp/script.h"
#include "upgrade/core/client_output.h"

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "common/stop.h"
#include "common/text_line.h"
#include "upgrade/core/decimal_int.h"
#include "upgrade/core/device.h"
#include "upgrade/core/fatal.h"
#include "upgrade/core/outside_text.h"
#include "upgrade/tftp/diagnostics.h"
#include "upgrade/tftp/echo_probe.h"
#include "upgrade/tftp/script_check.h"
#include "upgrade/tftp/transfer.h"

namespace {

// Every text the interpreter shows, as the user sees it.
namespace text {
constexpr const char* kPrompt = "tftp: ";
constexpr const char* kCommandError = "%s: '%s' command error";
constexpr const char* kMissingHostname = "missing hostname";
constexpr const char* kInvalidPort = "invalid port number";
constexpr const char* kModeMissing = "a mode type must be specified";
constexpr const char* kModeInvalid = "mode must be 'ascii' or 'binary'";
constexpr const char* kRemoteMissing = "the remote filename must be specified";
constexpr const char* kLocalMissing = "the local filename must be specified";
constexpr const char* kHostInLocal = "can't have 'host:' in local filename";
constexpr const char* kNoHost = "no host has been specified";
constexpr const char* kTrailingGarbage = "trailing garbage";
constexpr const char* kWordTooLong = "word longer than 127 characters";
constexpr const char* kNotConnected = "Not connected\n";
constexpr const char* kModeLabel = "mode = ";
constexpr const char* kNetascii = "netascii";
constexpr const char* kOctet = "octet (binary)";
constexpr const char* kVerbose = ", verbose = %s";
constexpr const char* kTrace = ", trace = %s\n";
constexpr const char* kHelpLine = "  %s\n";
}  // namespace text

// The current line part, its length and where get_token goes on. Only the
// thread that runs a script touches them.
char g_lineBuf[kLineSize];
int g_lineLen = 0;
int g_lineCursor = 0;
char g_cmdWord[kWordSize];
char g_argWord[kWordSize];

std::atomic<bool> g_verboseFlag{false};
std::atomic<bool> g_promptOn{true};

std::atomic<FILE*> g_out{nullptr};
std::atomic<FILE*> g_err{nullptr};
std::atomic<int32_t> g_refusedTransfers{0};

// A get or put line that ends without its transfer.
int32_t refuse_transfer(const char* message)
{
    command_error(message);
    g_refusedTransfers.fetch_add(1);
    return 0;
}

// A line that breaks a package's rules (script_check.h) sends nothing, and
// the run goes no further: the rest of the images must not go without it.
bool refused_by_rules(const std::string& problem)
{
    if (problem.empty())
        return false;
    refuse_transfer(problem.c_str());
    FatalError(problem.c_str());
    return true;
}

// The interpreter's own texts: to the stream a test installed, else where
// the client's lines go. Each call is whole lines (the prompt excepted), so
// that a log takes them line by line.
void script_print(ClientLine kind, const char* format, ...) __attribute__((format(printf, 2, 3)));
void script_print(ClientLine kind, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    if (FILE* f = (kind == ClientLine::Report ? g_out : g_err).load()) {
        std::vfprintf(f, format, args);
        std::fflush(f);
    } else {
        client_vprintf(kind, format, args);
    }
    va_end(args);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The end of the line: its LF, or the end of the text (also an embedded NUL).
bool is_line_end(int pos)
{
    return pos >= g_lineLen || g_lineBuf[pos] == '\n' || g_lineBuf[pos] == '\0';
}

// Length of the longest word of the current line part.
int longest_word()
{
    int longest = 0;
    int run = 0;
    for (int i = 0; !is_line_end(i); ++i) {
        run = is_blank(g_lineBuf[i]) ? 0 : run + 1;
        if (run > longest)
            longest = run;
    }
    return longest;
}

// ---- command handlers ----

int32_t cmd_help(Device&)
{
    for (const CommandEntry& row : g_commandTable)
        script_print(ClientLine::Report, text::kHelpLine, row.name);
    return 0;
}

int32_t cmd_ascii(Device&)
{
    g_transferMode.store(Netascii);
    return 0;
}

int32_t cmd_binary(Device&)
{
    g_transferMode.store(Octet);
    return 0;
}

int32_t cmd_connect(Device& device)
{
    char host[kWordSize];
    if (get_token(host)) {
        if (refused_by_rules(confined_connect_problem(host)))
            return 0;
        device.set_address(host);
    } else
        command_error(text::kMissingHostname);
    if (get_token(g_argWord)) {
        int32_t port = decimal_int(g_argWord);
        if (port < 0)
            command_error(text::kInvalidPort);
        g_connectPort.store(port);
    }
    return 0;
}

int32_t cmd_exit(Device&)
{
    request_process_exit(0);
    return kEndScript;
}

int32_t cmd_mode(Device&)
{
    if (!get_token(g_argWord))
        command_error(text::kModeMissing);
    else if (std::strcmp(g_argWord, "ascii") == 0)
        g_transferMode.store(Netascii);
    else if (std::strcmp(g_argWord, "binary") == 0)
        g_transferMode.store(Octet);
    else
        command_error(text::kModeInvalid);
    return 0;
}

// Steps shared by get and put once both names are read: the local name must
// not look like host:name, the remote one may carry the host, and a host must
// be known. False when the transfer must not start.
bool prepare_transfer(Device& device, bool put, char* remote, const char* local)
{
    if (refused_by_rules(confined_transfer_problem(put, local, remote)))
        return false;
    if (std::strchr(local, ':'))
        command_error(text::kHostInLocal);
    split_host_prefix(remote, device);
    if (device.address().empty()) {
        refuse_transfer(text::kNoHost);
        return false;
    }
    return true;
}

int32_t cmd_get(Device& device)
{
    char remote[kWordSize];
    char local[kWordSize];
    if (!get_token(remote))
        return refuse_transfer(text::kRemoteMissing);
    if (!get_token(local))
        return refuse_transfer(text::kLocalMissing);
    if (prepare_transfer(device, false, remote, local))
        device.get_file(remote, get_target(local).c_str());
    return 0;
}

int32_t cmd_put(Device& device)
{
    char local[kWordSize];
    char remote[kWordSize];
    if (!get_token(local))
        return refuse_transfer(text::kLocalMissing);
    if (!get_token(remote))
        return refuse_transfer(text::kRemoteMissing);
    if (prepare_transfer(device, true, remote, local))
        device.put_file(remote, local);
    return 0;
}

int32_t cmd_status(Device&)
{
    script_print(ClientLine::Report, "%s%s%s", text::kNotConnected, text::kModeLabel,
                 g_transferMode.load() == Octet ? text::kOctet : text::kNetascii);
    script_print(ClientLine::Report, text::kVerbose, g_verboseFlag.load() ? "on" : "off");
    script_print(ClientLine::Report, text::kTrace, g_trace.load() ? "on" : "off");
    return 0;
}

int32_t cmd_trace(Device&)
{
    g_trace.store(!g_trace.load());
    return 0;
}

int32_t cmd_verbose(Device&)
{
    g_verboseFlag.store(!g_verboseFlag.load());
    return 0;
}

// Runs the command whose word is in g_cmdWord; kEndScript after "exit".
int32_t run_command(Device& device)
{
    const CommandEntry* row = find_command(g_cmdWord);
    if (!row) {
        command_error(g_cmdWord);
        return 0;
    }
    if (row->handler(device) == kEndScript)
        return kEndScript;
    if (get_token(g_argWord))
        command_error(text::kTrailingGarbage);
    return 0;
}

}  // namespace

std::atomic<int32_t> g_connectPort{0};

const CommandEntry g_commandTable[kCommandCount] = {
    {"?", cmd_help},          {"ascii", cmd_ascii},   {"binary", cmd_binary},
    {"connect", cmd_connect}, {"exit", cmd_exit},     {"get", cmd_get},
    {"help", cmd_help},       {"mode", cmd_mode},     {"put", cmd_put},
    {"quit", cmd_exit},       {"status", cmd_status}, {"trace", cmd_trace},
    {"verbose", cmd_verbose},
};

bool read_script_line(FILE* script)
{
    // Text mode: a CR right before a LF is part of the line end and does not
    // count towards the 511 characters.
    const int n = static_cast<int>(read_text_line(script, g_lineBuf, kLineSize));
    g_lineLen = n;
    g_lineCursor = 0;
    return n > 0;
}

const char* get_token(char* dst)
{
    while (g_lineCursor < g_lineLen && is_blank(g_lineBuf[g_lineCursor]))
        ++g_lineCursor;
    if (is_line_end(g_lineCursor))
        return nullptr;
    int n = 0;
    while (!is_line_end(g_lineCursor) && !is_blank(g_lineBuf[g_lineCursor])) {
        if (n < kWordSize - 1)
            dst[n++] = g_lineBuf[g_lineCursor];
        ++g_lineCursor;
    }
    dst[n] = '\0';
    if (g_lineCursor < g_lineLen && is_blank(g_lineBuf[g_lineCursor]))
        ++g_lineCursor;
    return dst;
}

const CommandEntry* find_command(const char* word)
{
    int low = 0;
    int high = kCommandCount - 1;
    while (low <= high) {
        int middle = (low + high) / 2;
        // strcmp compares as unsigned char, which is the table's order.
        int cmp = std::strcmp(word, g_commandTable[middle].name);
        if (cmp == 0)
            return &g_commandTable[middle];
        if (cmp < 0)
            high = middle - 1;
        else
            low = middle + 1;
    }
    return nullptr;
}

void command_error(const char* message)
{
    char line[512];
    std::snprintf(line, sizeof line, text::kCommandError, program_invocation_short_name,
                  shown_text(g_cmdWord).c_str());
    const bool said = message && message[0] != '\0';
    script_print(ClientLine::Error, "%s%s%s\n", line, said ? ": " : "", said ? message : "");
}

void split_host_prefix(char* remote, Device& device)
{
    char* colon = std::strchr(remote, ':');
    if (!colon)
        return;
    *colon = '\0';
    device.set_address(remote);
    std::memmove(remote, colon + 1, std::strlen(colon + 1) + 1);
}

void set_script_prompt(bool on) { g_promptOn.store(on); }

void write_script_prompt()
{
    if (!g_promptOn.load())
        return;
    script_print(ClientLine::Report, "%s", text::kPrompt);
}

ScriptOutcome run_script_lines(FILE* script, Device& device)
{
    for (;;) {
        if (stop_requested())
            return ScriptStopped;
        if (!read_script_line(script))
            return ScriptAtEnd;
        if (stop_requested())
            return ScriptStopped;
        if (get_token(g_cmdWord)) {
            if (longest_word() > kWordSize - 1)
                command_error(text::kWordTooLong);
            else if (run_command(device) == kEndScript)
                return ScriptExited;  // only where a test hook replaced the exit
        }
        if (stop_requested())
            return ScriptStopped;
        write_script_prompt();
    }
}

void set_script_output(FILE* out, FILE* err)
{
    g_out.store(out);
    g_err.store(err);
}

void script_reset_for_test()
{
    g_transferMode.store(Netascii);
    g_trace.store(false);
    g_verboseFlag.store(false);
    g_connectPort.store(0);
    g_promptOn.store(true);
    g_lineLen = 0;
    g_lineCursor = 0;
    g_lineBuf[0] = '\0';
    g_cmdWord[0] = '\0';
    g_argWord[0] = '\0';
    g_refusedTransfers.store(0);
}

int32_t script_refused_transfers() { return g_refusedTransfers.load(); }
