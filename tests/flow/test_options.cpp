// upgrade's options are written once, in the parser's rows: the usage line and
// --help are made from them, and the man page and the README must name the
// same options, the man page in the same order.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "upgrade/flow/command_line.h"

namespace {

// Holds the help text, the man page and the README against the rows of upgrade_options(). The
// helpers bring each text to a common form: label() writes a row as the help shows it,
// macro_text() turns a man macro line into plain words, and bracketed() picks the options out of a
// usage line. A missing source file reads as empty text, which is why the tests check for that
// before comparing.
std::string source_file(const std::string& relative)
{
    std::ifstream in(std::string(LANFLASH_SOURCE_DIR) + "/" + relative);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The alias comes first and the value last: name "--package" with value "DIR" gives "--package
// DIR", and an alias "-h" of "--help" gives "-h, --help".
std::string label(const UpgradeOption& o)
{
    std::string text = *o.alias ? std::string(o.alias) + ", " + o.name : std::string(o.name);
    return *o.value ? text + " " + o.value : text;
}

// The arguments of a man macro line, quotes taken off; .BR and .BI join them
// without blanks, .B with them.
std::string macro_text(const std::string& line)
{
    const std::size_t space = line.find(' ');
    const std::string macro = line.substr(0, space);
    std::vector<std::string> args;
    std::string arg;
    bool quoted = false;
    // Splits at blanks outside quotes. The line .BR \-h ", " \-\-help gives the arguments "-h", ",
    // " and "--help", joined to "-h, --help". A line without a blank has no arguments and gives
    // empty text.
    for (std::size_t i = space + 1; space != std::string::npos && i < line.size(); ++i) {
        if (line[i] == '"') {
            quoted = !quoted;
        } else if (line[i] == ' ' && !quoted) {
            if (!arg.empty())
                args.push_back(arg);
            arg.clear();
        } else if (line.compare(i, 2, "\\-") == 0) {
            arg += '-';
            ++i;
        } else {
            arg += line[i];
        }
    }
    if (!arg.empty())
        args.push_back(arg);
    std::string text;
    for (const std::string& a : args)
        text += (macro == ".B" && !text.empty() ? " " : "") + a;
    return text;
}

std::vector<std::string> lines_between(const std::string& text, const std::string& from,
                                       const std::string& to)
{
    const std::size_t start = text.find(from);
    if (start == std::string::npos)
        return {};
    // The search starts behind the opening mark, as ".SH OPTIONS" itself begins with ".SH ". If no
    // closing mark follows, the length becomes huge and substr stops at the end of the text, so
    // the last section works too.
    const std::size_t end = text.find(to, start + from.size());
    std::istringstream in(text.substr(start + from.size(), end - start - from.size()));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// "[--terminal]", "[--package DIR]", ... of a usage line, in order.
std::vector<std::string> bracketed(const std::string& text)
{
    // By hand: GCC 12 warns inside <regex> under the sanitizers.
    std::vector<std::string> words;
    // Returns the words without their brackets. An empty pair is dropped, an unclosed bracket ends
    // the search, and nesting is not followed: the first "]" closes.
    for (size_t open = text.find('['); open != std::string::npos; open = text.find('[', open)) {
        const size_t close = text.find(']', open + 1);
        if (close == std::string::npos)
            break;
        if (close > open + 1)
            words.push_back(text.substr(open + 1, close - open - 1));
        open = close + 1;
    }
    return words;
}

TEST(Options, HelpAndUsageAreMadeFromTheRows)
{
    const std::string help = help_text();
    for (const UpgradeOption& o : upgrade_options()) {
        const std::string at = "\n  " + label(o);
        // The label must be followed by a blank or a line end, or an option whose name merely
        // begins with it would satisfy the check.
        EXPECT_TRUE(help.find(at + " ") != std::string::npos ||
                    help.find(at + "\n") != std::string::npos)
            << o.name;
    }
    // The help up to its first blank line is its usage part, which must offer the same options in
    // the same order as the usage line.
    EXPECT_EQ(bracketed(help.substr(0, help.find("\n\n"))), bracketed(usage_line()));
    EXPECT_TRUE(usage_line().ends_with("[-restore] | --help | --version\n")) << usage_line();
    for (const std::string& text : {help, usage_line()}) {
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            EXPECT_LE(line.size(), 80u) << line;
    }
}

TEST(Options, TheManPageListsTheRowsInTheirOrder)
{
    const std::string page = source_file("dist/man/upgrade.1.in");
    ASSERT_FALSE(page.empty());
    std::vector<std::string> listed;
    const std::vector<std::string> options = lines_between(page, ".SH OPTIONS\n", ".SH ");
    // The line after each .TP is the tag, that is, the option itself. The bound leaves out a .TP
    // on the last line, which has no tag to read.
    for (std::size_t i = 0; i + 1 < options.size(); ++i)
        if (options[i] == ".TP")
            listed.push_back(macro_text(options[i + 1]));
    std::vector<std::string> rows;
    for (const UpgradeOption& o : upgrade_options())
        rows.push_back(label(o));
    EXPECT_EQ(listed, rows);

    // The synopsis of upgrade itself: the second one, after lanflash's.
    std::string synopsis;
    const std::vector<std::string> lines = lines_between(page, ".br\n.B upgrade\n", ".br\n");
    // For .RB [ \-\-terminal ] the bracket is cut out, macro_text gives "--terminal]", and the
    // bracket is put back in front. Other lines are joined with a blank; what stands outside
    // brackets is ignored by the comparison.
    for (const std::string& line : lines)
        synopsis += line.starts_with(".RB [ ")
                        ? "[" + macro_text(line.substr(0, 3) + line.substr(5))
                        : " " + macro_text(line);
    EXPECT_EQ(bracketed(synopsis), bracketed(usage_line())) << synopsis;
}

TEST(Options, TheReadmeNamesEachOption)
{
    const std::string readme = source_file("README.md");
    ASSERT_FALSE(readme.empty());
    for (const UpgradeOption& o : upgrade_options()) {
        const std::string named =
            std::string(o.name) + (*o.value ? std::string(" ") + o.value : "");
        // The backticks on both sides make the match exact: `--package DIR` has to stand in the
        // README with its value, and a longer option does not pass for a shorter one.
        EXPECT_NE(readme.find("`" + named + "`"), std::string::npos) << named;
        if (*o.alias) {
            EXPECT_NE(readme.find("`" + std::string(o.alias) + "`"), std::string::npos) << o.alias;
        }
    }
}

}  // namespace
