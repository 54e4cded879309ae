/*
 * Turns the argument words into a CommandLine and settles what can be settled before a run: help,
 * version, a bad option, the package folder and the password file. One table, kOptions, feeds the
 * parser as well as the usage and help texts, so a changed row changes them together.
 * parse_command_line only records what it finds; answer_standard_request then prints and gives the
 * exit status, or -1 for the run to go on. enter_package changes the current directory of the
 * whole process, so relative paths and package_here refer to another folder after it.
 */
#include "upgrade/flow/command_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/command_line.h"
#include "common/unique_fd.h"
#include "upgrade/core/secret_input.h"
#include "upgrade/core/ui.h"
#include "upgrade/flow/run_status.h"

namespace {
constexpr char kProgram[] = "upgrade";
// With its single dash this word passes the "--" test in parse_command_line: it is gathered like a
// plain word and compared with the whole gathered text at the end.
constexpr char kRestoreOption[] = "-restore";

// Each row is the parser's, the usage line's and --help's; a new option is a
// new row here (and a paragraph in dist/man/upgrade.1.in and the README, which
// a test holds to these rows).
const UpgradeOption kOptions[] = {
    {kRestoreOption, "", "", OptionKind::Restore, nullptr, nullptr, "",
     "put back the settings that an earlier run saved (only\n"
     "when upgrade told you to)"},
    {"--terminal", "", "", OptionKind::Flag, &CommandLine::terminal, nullptr, "",
     "use the terminal even where a display is available"},
    {"--verbose", "", "", OptionKind::Flag, &CommandLine::verbose, nullptr, "",
     "also show the TFTP and echo lines and what netreach and\n"
     "imgserv write (the run log has them all)"},
    {"--package", "", "DIR", OptionKind::Value, nullptr, &CommandLine::package,
     "the folder of an upgrade package",
     "change into the upgrade package DIR first; DIR may also\n"
     "name the package's upgrade.ini"},
    {"--address", "", "ADDR", OptionKind::Value, nullptr, &CommandLine::address,
     "the device's IP address", "the device's address, instead of asking for it"},
    {"--yes", "", "", OptionKind::Flag, &CommandLine::yes, nullptr, "",
     "answer every box with its first button (OK, Yes), take the\n"
     "address (or Start) without asking, and exit at the end;\n"
     "it does not answer whether to install a package that is\n"
     "not newer than the device's firmware"},
    {"--allow-older", "", "", OptionKind::Flag, &CommandLine::allowOlder, nullptr, "",
     "install the package's firmware even where it is the same\n"
     "as the device's or older, without asking"},
    {"--password-file", "", "FILE", OptionKind::Value, nullptr, &CommandLine::passwordFile,
     "a file that holds the admin password",
     "the device's admin password, from the first line of FILE\n"
     "(a relative FILE is read from where upgrade was started);\n"
     "a password that the device refuses ends the run"},
    {"--interface", "", "IFACE", OptionKind::Value, nullptr, &CommandLine::interface,
     "the adapter cabled to the device",
     "the PC's adapter that is cabled to the device (an Ethernet\n"
     "adapter that is up); a wrong name lists the adapters"},
    {"--json", "", "", OptionKind::Flag, &CommandLine::json, nullptr, "",
     "one JSON object per line on standard output (status,\n"
     "progress, boxes and answers, the result); the terminal's\n"
     "own lines go to standard error"},
    {"--help", "-h", "", OptionKind::Help, nullptr, nullptr, "", "show this help and exit"},
    {"--version", "", "", OptionKind::Version, nullptr, nullptr, "", "show the version and exit"},
};

constexpr char kHelpIntro[] =
    "Upgrades the firmware of the router/gateway cabled to this PC's LAN port\n"
    "with the upgrade package in the current directory (the folder that holds\n"
    "upgrade.ini), and carries the device's settings across the upgrade.\n";

// The exit statuses are typed out here, not built from the constants that the code returns, so a
// changed status has to be changed in this text too.
constexpr char kHelpEnd[] =
    "With a display, upgrade shows its dialogs; started there in a folder\n"
    "without upgrade.ini, it first asks for the package folder. Without a\n"
    "display it runs in the terminal.\n"
    "\n"
    "The settings backup lives in the state directory: /var/lib/lanflash for\n"
    "root, else $XDG_STATE_HOME/lanflash or ~/.local/state/lanflash, or the\n"
    "directory named by LANFLASH_STATE_DIR, beside the logs of the last 10 runs\n"
    "(upgrade-*.log) and the files that a run fetched from the device (run-*,\n"
    "kept where the run did not end done).\n"
    "\n"
    "Exit status: 0 done; 1 a fatal error; 2 ended by Exit or the hot key;\n"
    "3 ended without the whole job (the device does not report the package's\n"
    "version afterwards, say); 4 a usage error; 5 another upgrade runs\n"
    "on this network, or the state directory cannot be used.\n";

constexpr std::size_t kColumns = 80;
constexpr std::size_t kHelpIndent = 17;

// "--name VALUE", or "-h, --help".
std::string option_label(const UpgradeOption& o)
{
    std::string label = *o.alias ? std::string(o.alias) + ", " + o.name : std::string(o.name);
    if (*o.value)
        label += std::string(" ") + o.value;
    return label;
}

// lead and then each option of a run in brackets, wrapped under the first
// word after lead, the flags before the words that choose the mode.
std::string synopsis(const std::string& lead, const char* after)
{
    std::vector<std::string> words;
    // Two passes over the table: flags and value options in table order, then the restore word.
    // Help and Version rows match neither pass and show up only through after.
    for (const OptionKind kind : {OptionKind::Flag, OptionKind::Restore})
        for (const UpgradeOption& o : kOptions)
            if (o.kind == kind || (kind == OptionKind::Flag && o.kind == OptionKind::Value))
                words.push_back("[" + option_label(o) + "]");
    // Joined to the last word before wrapping, so "[-restore] | --help | --version" moves to a new
    // line as one piece. back() needs at least one word, which the table's rows provide.
    words.back() += after;
    std::string text = lead;
    std::size_t column = lead.size();
    for (std::size_t i = 0; i < words.size(); ++i) {
        // The 1 counts the blank before the word, and a line may fill exactly kColumns. The first
        // word stays beside lead however long it is. After a wrap, lead.size() blanks and the
        // blank added below put the word under the first one: 14 + 1 for "usage: upgrade".
        if (i > 0 && column + 1 + words[i].size() > kColumns) {
            text += "\n" + std::string(lead.size(), ' ');
            column = lead.size();
        }
        text += ' ' + words[i];
        column += 1 + words[i].size();
    }
    return text + "\n";
}

std::string help_list()
{
    std::string text;
    for (const UpgradeOption& o : kOptions) {
        const std::string label = "  " + option_label(o);
        // At least one blank must part label and help. "  --address ADDR" has 16 characters and
        // gets one blank; "  --interface IFACE" has 19, so its help starts on the next line, at
        // the same indent.
        text += label.size() < kHelpIndent ? label + std::string(kHelpIndent - label.size(), ' ')
                                           : label + "\n" + std::string(kHelpIndent, ' ');
        for (const char* c = o.help; *c; ++c)
            text += *c == '\n' ? "\n" + std::string(kHelpIndent, ' ') : std::string(1, *c);
        text += '\n';
    }
    return text;
}

bool is_directory(const std::string& path)
{
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The first problem is the one told; --help and --version win over it.
void note_bad_option(CommandLine& command, const std::string& problem)
{
    if (command.request == StandardRequest::None) {
        command.request = StandardRequest::BadOption;
        command.problem = problem;
    }
}

// Matches whole words only. The Value given for an unmatched word is no verdict: "--package=DIR",
// a mistyped option and a plain word all get it, and parse_command_line tells them apart
// afterwards.
OptionKind kind_of(const std::string& arg)
{
    for (const UpgradeOption& o : kOptions)
        if (arg == o.name || (*o.alias && arg == o.alias))
            return o.kind;
    return OptionKind::Value;  // a value option is matched with its value
}

// The pointer leads into command and is good only while command lives. A Flag row must name its
// flag member, as it is dereferenced unchecked; the same holds for field in a Value row.
bool* flag_of(CommandLine& command, const std::string& arg)
{
    for (const UpgradeOption& o : kOptions)
        if (o.kind == OptionKind::Flag && arg == o.name)
            return &(command.*o.flag);
    return nullptr;
}

// Takes args[i] (and its value, stepping i over it) when it is one of the
// options with a value. False when it is none of them.
bool take_value_option(const std::vector<std::string>& args, std::size_t& i, CommandLine& command)
{
    const std::string& arg = args[i];
    for (const UpgradeOption& o : kOptions) {
        if (o.kind != OptionKind::Value)
            continue;
        const std::string joinedPrefix = std::string(o.name) + "=";
        // The "=" in the prefix keeps longer names out: "--packages" matches neither form and ends
        // as an unknown option.
        if (arg != o.name && !arg.starts_with(joinedPrefix))
            continue;
        const bool joined = arg != o.name;
        if (!joined && i + 1 == args.size()) {
            note_bad_option(command, std::string(o.name) + " needs " + o.needs);
            return true;
        }
        std::string& value = command.*o.field;
        // For "--address=ADDR" the value is what follows the 10 characters of "--address=".
        // Otherwise it is the next word, whatever that starts with, and i moves on so that the
        // parser's loop does not read it again. A repeated option overwrites the earlier value.
        value = joined ? arg.substr(joinedPrefix.size()) : args[++i];
        if (value.empty())
            note_bad_option(command, std::string(o.name) + " needs " + o.needs);
        return true;
    }
    return false;
}
}  // namespace

// args must come without the program's own name, since a single leftover word already keeps the
// mode from being Upgrade.
CommandLine parse_command_line(const std::vector<std::string>& args)
{
    CommandLine command;
    std::string text;
    bool first = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (bool* flag = flag_of(command, arg)) {
            *flag = true;
            continue;
        }
        const OptionKind kind = kind_of(arg);
        if (kind == OptionKind::Help) {
            // Help ends the parse here, dropping a problem noted earlier and leaving the later
            // words unread, so mode is not set on this way out.
            command.request = StandardRequest::Help;
            command.problem.clear();
            return command;
        }
        if (kind == OptionKind::Version) {
            command.request = StandardRequest::Version;
            command.problem.clear();
            // Parsing goes on, so a later --help still replaces the version request. A later bad
            // option does not, because note_bad_option writes only while request is None.
            continue;
        }
        if (take_value_option(args, i, command))
            continue;
        // Only words with two dashes are reported as unknown options. A word such as "-x" joins
        // the text below and leads to AppMode::Usage.
        if (arg.starts_with("--")) {
            note_bad_option(command, "unknown option '" + arg + "'");
            continue;
        }
        // A separate flag, as text stays empty after an empty argument, and that still has to
        // count as a word.
        if (!first)
            text += ' ';
        text += arg;
        first = false;
    }
    // No words mean Upgrade and "-restore" alone means Restore. "-restore now", or "-restore"
    // given twice, differs from the option's name and gives Usage.
    if (first)
        command.mode = AppMode::Upgrade;
    else if (text == kRestoreOption)
        command.mode = AppMode::Restore;
    else
        command.mode = AppMode::Usage;
    return command;
}

std::span<const UpgradeOption> upgrade_options() { return kOptions; }

std::string usage_line() { return synopsis("usage: upgrade", " | --help | --version"); }

std::string help_text()
{
    // Nothing is appended to the synopsis here, as help and version have their own rows in the
    // list that follows.
    return synopsis("Usage: upgrade", "") + "\n" + kHelpIntro + "\n" + help_list() + "\n" +
           kHelpEnd;
}

int answer_standard_request(const CommandLine& command)
{
    switch (command.request) {
    case StandardRequest::None:
        return -1;
    case StandardRequest::Help:
        std::fputs(help_text().c_str(), stdout);
        std::fflush(stdout);
        return 0;
    case StandardRequest::Version:
        print_version(kProgram);
        return 0;
    case StandardRequest::BadOption:
        print_error(kProgram, command.problem);
        std::fputs(usage_line().c_str(), stderr);
        return kRunUsage;
    }
    return -1;
}

bool enter_package(const std::string& path, std::string* problem)
{
    std::string dir = path;
    if (!is_directory(dir)) {
        const std::size_t slash = dir.rfind('/');
        // The folder part of a file's path: "upgrade.ini" gives ".", "/upgrade.ini" gives "/", and
        // "/opt/pkg/upgrade.ini" gives "/opt/pkg". The file's name itself is not compared with
        // upgrade.ini.
        dir = slash == std::string::npos ? "." : slash == 0 ? "/" : dir.substr(0, slash);
        // Without this test a mistyped path would quietly lead into its parent folder, which may
        // well exist.
        if (access(path.c_str(), F_OK) != 0) {
            *problem =
                "the package folder " + path + " cannot be found (" + std::strerror(errno) + ")";
            return false;
        }
    }
    if (chdir(dir.c_str()) != 0) {
        *problem =
            "cannot change into the package folder " + dir + " (" + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

// A relative path is resolved against the current directory, so the file has to be read before
// enter_package moves away from where upgrade was started. problem is written only on failure and
// must not be null then.
bool take_password_file(const std::string& path, std::string* problem)
{
    const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        *problem = "cannot read the password file " + path + " (" + std::strerror(errno) + ")";
        return false;
    }
    std::string secret;
    // Room for the longest password and one more character keeps the string from reallocating
    // while it grows to that size, which would leave pieces of the password in freed memory.
    secret.reserve(kAdminPasswordMax + 1);
    switch (read_secret(fd.get(), secret, kAdminPasswordMax)) {
    case SecretRead::Ok:
        set_given_password(secret, path);
        return true;
    case SecretRead::End:
        *problem = "the password file " + path + " is empty";
        return false;
    case SecretRead::TooLong:
        *problem = "the password in " + path + " has more than " +
                   std::to_string(kAdminPasswordMax) + " characters";
        return false;
    case SecretRead::Failed:
        // Shares the message below with a failed open; errno must still be the one that
        // read_secret left.
        break;
    }
    *problem = "cannot read the password file " + path + " (" + std::strerror(errno) + ")";
    return false;
}

// Tests that the name exists, not that the file can be read or is a valid package.
bool package_here() { return access("upgrade.ini", F_OK) == 0; }
