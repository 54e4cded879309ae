#pragma once
// TFTP command scripts: the line reader, the tokenizer and the command table
// (script_runner.h runs the package's script on a thread of its own).
//
// A script is plain text, one command per line; words are separated by blanks
// and tabs; a CR right before the LF belongs to the line end. Lines are read
// in parts of at most 511 characters, each part run as a line of its own.
// A line holding a word longer than 127 characters runs nothing: it is
// refused with a command error, so that no file or host name is ever cut
// short and then used.
#include <atomic>
#include <cstdint>
#include <cstdio>

class Device;

constexpr int kLineSize = 512;  // 511 characters and the terminator
constexpr int kWordSize = 128;  // 127 characters and the terminator

// Port word of the last "connect" line (0 until then). Recorded only: the
// transfers always go to port 69.
extern std::atomic<int32_t> g_connectPort;

// How a run of lines ended.
enum ScriptOutcome : int32_t {
    ScriptAtEnd = 0,    // end of the text
    ScriptExited = 1,   // an "exit" or "quit" line; request_process_exit(0) was called
    ScriptStopped = -1  // the thread's stop request
};

// The line loop shared by script_runner and the console program: reads
// every line of script, runs it and writes the prompt after it. Leaves the
// file open. Its transfers and its "connect" and "host:" lines go to device.
ScriptOutcome run_script_lines(FILE* script, Device& device);

// The prompt "tftp: " is written once before a script and after every line
// while it is on (the default).
void set_script_prompt(bool on);
void write_script_prompt();

// Test and fuzz seam: where the interpreter's own texts go (prompt, "help",
// "status" on out; command errors on err). Null restores stdout / stderr.
void set_script_output(FILE* out, FILE* err);

// get and put lines that ended without starting their transfer (a name or
// the host missing), counted since the start or script_reset_for_test.
int32_t script_refused_transfers();

// Forgets the interpreter's modes and flags (transfer mode, trace, verbose,
// port, prompt on) and the count above. For tests and fuzzing.
void script_reset_for_test();

// ---- the interpreter's pieces, for tests ----

struct CommandEntry {
    const char* name;
    // 0: go on with the trailing-word check; kEndScript: stop the script.
    int32_t (*handler)(Device& device);
};
constexpr int kCommandCount = 13;
constexpr int32_t kEndScript = 1;
// Sorted by the byte values of the names; find_command depends on it.
extern const CommandEntry g_commandTable[kCommandCount];

// Reads the next line part into the line buffer and puts the cursor at its
// start. False at the end of the text.
bool read_script_line(FILE* script);
// Copies the next word of the line into dst (kWordSize bytes) and returns
// dst, or nullptr when the line holds no further word. A longer word is cut
// at 127 characters; the cursor still moves past all of it.
const char* get_token(char* dst);
// Exact, case-sensitive binary search of g_commandTable.
const CommandEntry* find_command(const char* word);
// "<program>: '<command word>' command error[: <message>]\n" on the error
// stream, flushed.
void command_error(const char* message);
// "host:name" -> the device's address = host, remote = name (from the first
// ':').
void split_host_prefix(char* remote, Device& device);
