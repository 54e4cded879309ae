// libconvert.so as upgrade meets it: loaded with dlopen, reading "ver",
// "ver.dat" and "convert.ini" from the current directory.
#include <elf.h>

#include <algorithm>
#include <string>
#include <vector>

#include "library_fixture.h"

namespace {

// Exercises the three functions of the converter library: the number checkVersion returns, the
// table showInfo prints and the answer convert gives for a key. The tests write the version files,
// and where needed convert.ini, into the current directory and then call the library. The table is
// filled once per loaded instance, by the first call that needs it, while the version files are
// read again on each check. A test that wants another table therefore writes convert.ini first and
// loads a fresh instance. The last test reads the export list straight from the ELF file.
struct VersionCase {
    const char* name;
    std::string device;   // bytes of "ver"
    std::string package;  // bytes of "ver.dat"
    // The number of the first row that covers both versions, counted from 1. If no row does, it is
    // 1 when the device line is part of the package line and 0 otherwise, so a 1 can come from
    // either rule.
    int32_t expected;
};

class Converter : public PackageDir {
protected:
    // Rewrites both version files before each call but keeps the same instance, so all cases of
    // one call are judged by one table.
    void check_cases(const ConvertLibrary& lib, const std::vector<VersionCase>& cases)
    {
        for (const VersionCase& c : cases) {
            write_versions(c.device, c.package);
            EXPECT_EQ(lib.checkVersion(), c.expected) << c.name;
        }
    }
};

// The order of the rows is part of the contract, since checkVersion returns a position in this
// list. The "Check result" line is not included; the tests append it.
const char kBuiltInInfo[] =
    "1: Model: *\n [1.60.10.0.30 .. 1.60.10.0.30] --> [1.60.10.0.68 .. 1.60.10.0.71]\n\n"
    "2: Model: *\n [1.60.10.0.30b .. 1.60.10.0.30b] --> [1.60.10.0.68 .. 1.60.10.0.71]\n\n"
    "3: Model: *\n [1.60.10.0.51 .. 1.60.10.0.51] --> [1.60.10.0.68 .. 1.60.10.0.71]\n\n"
    "4: Model: *\n [1.60.10.0.68 .. 1.60.10.0.71] --> [1.60.10.0.30 .. 1.60.10.0.30]\n\n"
    "5: Model: *\n [1.60.10.0.68 .. 1.60.10.0.71] --> [1.60.10.0.30b .. 1.60.10.0.30b]\n\n"
    "6: Model: *\n [1.60.10.0.68 .. 1.60.10.0.71] --> [1.60.10.0.51 .. 1.60.10.0.51]\n\n"
    "7: Model: *\n [1.60.10.0.68 .. 1.60.10.0.71] --> [1.60.10.0.68 .. 1.60.10.0.71]\n\n";

// A row covers a pair when the device version lies in its left range and the package version in
// its right one. The fourth part is compared first, then the fifth, then the character that
// follows its digits, where "-" or the end of the text counts as no suffix. So "30b-ALDER" misses
// row 1 (30 to 30) and matches row 2, while "30" with a line feed right behind it matches neither.
TEST_F(Converter, BuiltInTable)
{
    ConvertLibrary lib = load();
    // Where no row fits, the device line is searched for in the package line, line end included.
    // "5.5-BIRCH" is found in "2.0.0.5.5-BIRCH", but a device line with a line feed is not found
    // in a package line without one. For 71b on both sides the 1 comes from this search, not from
    // row 1.
    check_cases(
        lib,
        {
            {"30b to 70", "1.60.10.0.30b-ALDER\n", "1.60.10.0.70-ALDER\n", 2},
            {"30 to 68", "1.60.10.0.30-ALDER\n", "1.60.10.0.68-ALDER\n", 1},
            {"51 to 71", "1.60.10.0.51-ALDER\n", "1.60.10.0.71-ALDER\n", 3},
            {"69 to 51", "1.60.10.0.69-ALDER\n", "1.60.10.0.51-ALDER\n", 6},
            {"69 to 30b", "1.60.10.0.69-ALDER\n", "1.60.10.0.30b-ALDER\n", 5},
            {"70 to 70", "1.60.10.0.70-ALDER\n", "1.60.10.0.70-ALDER\n", 7},
            {"first three parts not compared", "9.9.9.0.51-ALDER\n", "1.60.10.0.70-ALDER\n", 3},
            {"71b above every high bound", "1.60.10.0.71b-ALDER\n", "1.60.10.0.70-ALDER\n", 0},
            {"71b, same line on both sides", "1.60.10.0.71b-ALDER\n", "1.60.10.0.71b-ALDER\n", 1},
            {"line feed as suffix", "1.60.10.0.30\n", "1.60.10.0.70-ALDER\n", 0},
            {"30 to 69 without line ends", "1.60.10.0.30", "1.60.10.0.69", 1},
            {"uncovered, identical", "2.0.0.5.5-BIRCH\n", "2.0.0.5.5-BIRCH\n", 1},
            {"uncovered, different", "2.0.0.5.5-BIRCH\n", "2.0.0.5.6-BIRCH\n", 0},
            {"package ends with device line", "0.5.5-BIRCH\n", "2.0.0.5.5-BIRCH\n", 1},
            {"device line inside package line", "5.5-BIRCH", "2.0.0.5.5-BIRCH\n", 1},
            {"device line with line end, package without", "2.0.0.5.5-BIRCH\n", "2.0.0.5.5-BIRCH",
             0},
            {"only the first line counts", "1.60.10.0.99-X\n1.60.10.0.30-ALDER\n",
             "1.60.10.0.70-ALDER\n", 0},
            {"fewer than five parts", "1.60.10.0-ALDER\n", "1.60.10.0.70-ALDER\n", 0},
        });
}

// "ver" and "ver.dat" are read in text mode: CR LF arrives as LF.
TEST_F(Converter, CrLfVersionFiles)
{
    ConvertLibrary lib = load();
    // In the last case both versions carry a line feed as suffix: 68 with it lies just above the
    // low bound 68, and 70 with it is still below 71. Rows 4 to 6 take the same device versions
    // but not this package, so row 7 is the first match.
    check_cases(
        lib,
        {
            {"CR LF device line, LF package line", "2.0.0.5.5-BIRCH\r\n", "2.0.0.5.5-BIRCH\n", 1},
            {"LF device line, CR LF package line", "2.0.0.5.5-BIRCH\n", "2.0.0.5.5-BIRCH\r\n", 1},
            {"line feed as suffix after CR LF", "1.60.10.0.30\r\n", "1.60.10.0.70-ALDER\r\n", 0},
            {"30b to 70, CR LF", "1.60.10.0.30b-ALDER\r\n", "1.60.10.0.70-ALDER\r\n", 2},
            {"a lone CR stays", "2.0.0.5.5-BIRCH\r", "2.0.0.5.5-BIRCH\n", 0},
            // The line feed that CR LF became is the suffix: above NUL, below "68b".
            {"CR LF suffix in range", "1.60.10.0.68\r\n", "1.60.10.0.70\r\n", 7},
        });
}

TEST_F(Converter, MissingOrEmptyVersionFiles)
{
    // One instance serves all steps. The result goes 0, 0, 7, 0 as the files come and go, because
    // they are opened again on each call even though the table stays.
    ConvertLibrary lib = load();
    const std::string good = "1.60.10.0.70-ALDER\n";
    EXPECT_EQ(lib.checkVersion(), 0) << "neither file";
    write_file(package_ / "ver.dat", good);
    EXPECT_EQ(lib.checkVersion(), 0) << "no ver";
    write_file(package_ / "ver", good);
    EXPECT_EQ(lib.checkVersion(), 7) << "both";
    std::filesystem::remove(package_ / "ver.dat");
    EXPECT_EQ(lib.checkVersion(), 0) << "no ver.dat";

    // A device line of nothing but white space gives 0, even with a good version on the second
    // line. The explicit length 2 keeps the NUL in the string; a plain literal would end before
    // it.
    check_cases(lib, {
                         {"empty ver", "", good, 0},
                         {"empty ver.dat", good, "", 0},
                         // A first line without any version would otherwise be found in
                         // every package line (it is a substring of it).
                         {"blank device line", "\n", good, 0},
                         {"blank device line, CR LF", "  \t\r\n1.60.10.0.70-ALDER\r\n", good, 0},
                         {"blank package line", good, "\n", 0},
                         {"NUL first", std::string("\0\n", 2), good, 0},
                     });
}

// The first line is read at most 1023 characters at a time; the substring
// rule needs all of the device line.
TEST_F(Converter, LongVersionLines)
{
    ConvertLibrary lib = load();
    const std::string product(2000, 'Q');
    // The prefix has 10 characters, and 10 + 1013 = 1023 fills one read exactly.
    const std::string same_start = "2.0.0.5.5-" + std::string(1013, 'Q');  // 1023 characters
    // A row needs only the version at the start, so the 2000 character product part does no harm.
    // For the substring rule, a line of 1023 characters still counts as complete when only its
    // line feed was left unread; one more character makes it a cut line, which gives 0 even if
    // both files are identical. The length 17 counts the bytes of the last device line, with its
    // NUL and line feed.
    check_cases(lib, {
                         {"long product part", "1.60.10.0.30b-" + product + "\n",
                          "1.60.10.0.70-ALDER\n", 2},
                         {"long identical lines", same_start + "\n", same_start + "\n", 1},
                         {"1023 characters without line end", same_start, same_start + "\n", 1},
                         // Both lines agree only in the 1023 characters that are read: the
                         // device line is not known in full, so it vouches for nothing.
                         {"cut device line", same_start + "A\n", same_start + "B\n", 0},
                         {"cut identical lines", same_start + "A\n", same_start + "A\n", 0},
                         // A NUL ends the text as a string: "2.0" alone is in most packages.
                         {"NUL inside the device line", std::string("2.0\0.0.5.5-BIRCH\n", 17),
                          "2.0.0.5.5-BIRCH\n", 0},
                     });
}

// One convert.ini with the checks made against it. The checks share an instance, and so the table
// read from that file.
struct IniCase {
    const char* name;
    std::string ini;
    std::vector<VersionCase> checks;
};

TEST_F(Converter, TablesFromConvertIni)
{
    std::string twenty;
    // Row i covers only the device version 1.1.1.0.i, so the result tells exactly which line was
    // kept: 16 gives 16, while 17 gives 0 because the table ends at sixteen rows.
    for (int i = 1; i <= 20; ++i)
        twenty += "M" + std::to_string(i) + " 1.1.1.0." + std::to_string(i) + " 1.1.1.0." +
                  std::to_string(i) + " 1.1.1.0.0 1.1.1.0.99\n";
    // No device line paired with this package is part of it, so the substring rule stays silent
    // and a 1 means row 1.
    const std::string pkg = "1.1.1.0.50-BIRCH\n";
    // Some cases need a closer look. Where the first covering row wins, A stops at package 40, so
    // 50 falls to B. A suffix byte above 127 ranks below no suffix, which puts 30\xe9 inside 29 to
    // 30, while 30a lies above it. In the p4 bands 1.30 fits between 0.30b and 2.10 because the
    // fourth part decides before the fifth. The overlong bound has 9 + 120 + 1 = 130 characters,
    // so its line is refused and B becomes row 1; an overlong model does not cost the row.
    const std::vector<IniCase> cases = {
        {"empty file: substring rule only",
         "",
         {{"30b to 70", "1.60.10.0.30b-ALDER\n", "1.60.10.0.70-ALDER\n", 0},
          {"identical", "1.60.10.0.30b-ALDER\n", "1.60.10.0.30b-ALDER\n", 1}}},
        {"no complete line",
         "A 1.60.10.0.30b 1.60.10.0.30b 1.60.10.0.68\n\n  \r\n",
         {{"30b to 70", "1.60.10.0.30b-ALDER\n", "1.60.10.0.70-ALDER\n", 0}}},
        {"twenty lines: the first sixteen",
         twenty,
         {{"row 1", "1.1.1.0.1-A\n", pkg, 1},
          {"row 16", "1.1.1.0.16-A\n", pkg, 16},
          {"line 17", "1.1.1.0.17-A\n", pkg, 0},
          {"line 20", "1.1.1.0.20-A\n", pkg, 0}}},
        {"four tokens, then a complete line",
         "A 1.1.1.0.1 1.1.1.0.1 1.1.1.0.0\nB 1.1.1.0.2 1.1.1.0.2 1.1.1.0.0 1.1.1.0.99\n"
         "C 1.1.1.0.1 1.1.1.0.1 1.1.1.0.0 1.1.1.0.99\n",
         {{"B is row 1", "1.1.1.0.2-A\n", pkg, 1}, {"C is row 2", "1.1.1.0.1-A\n", pkg, 2}}},
        {"seven tokens",
         "A 1.1.1.0.1 1.1.1.0.1 1.1.1.0.0 1.1.1.0.99 junk 1.1.1.0.2\n",
         {{"row from the first five", "1.1.1.0.1-A\n", pkg, 1},
          {"sixth token unused", "1.1.1.0.2-A\n", pkg, 0}}},
        {"CR LF lines and tabs",
         "A\t1.1.1.0.1\t1.1.1.0.1 \t1.1.1.0.0\t1.1.1.0.99\r\n",
         {{"row 1", "1.1.1.0.1-A\n", pkg, 1}}},
        {"the first covering row wins",
         "A 1.1.1.0.0 1.1.1.0.9 1.1.1.0.0 1.1.1.0.40\nB 1.1.1.0.0 1.1.1.0.9 1.1.1.0.0 1.1.1.0.99\n"
         "C 1.1.1.0.0 1.1.1.0.9 1.1.1.0.0 1.1.1.0.99\n",
         {{"B", "1.1.1.0.1-A\n", pkg, 2}}},
        {"the package test needs the device test",
         "A 1.1.1.0.7 1.1.1.0.7 1.1.1.0.0 1.1.1.0.99\n",
         {{"device outside", "1.1.1.0.8-A\n", pkg, 0},
          {"package outside", "1.1.1.0.7-A\n", "1.1.1.1.0-B\n", 0}}},
        {"low above high",
         "A 1.1.1.0.9 1.1.1.0.1 1.1.1.0.0 1.1.1.0.99\n",
         {{"between", "1.1.1.0.5-A\n", pkg, 0}, {"at low", "1.1.1.0.9-A\n", pkg, 0}}},
        {"suffix above 127",
         "A 1.1.1.0.29 1.1.1.0.30 1.1.1.0.0 1.1.1.0.99\nB 1.1.1.0.30\xe9 1.1.1.0.30\xe9 1.1.1.0.0 "
         "1.1.1.0.99\n",
         {{"ranks below NUL", "1.1.1.0.30\xe9-A\n", pkg, 1},
          {"ranks below a", "1.1.1.0.30a-A\n", pkg, 0}}},
        {"p4 bands",
         "A 1.60.10.0.30b 1.60.10.2.10 1.60.10.0.0 1.60.10.9.0\n",
         {{"1.30", "1.60.10.1.30-ALDER\n", pkg, 1},
          {"0.31", "1.60.10.0.31-ALDER\n", pkg, 1},
          {"0.30", "1.60.10.0.30-ALDER\n", pkg, 0},
          {"2.11", "1.60.10.2.11-ALDER\n", pkg, 0}}},
        {"line longer than 4095 characters",
         std::string(4095, ' ') + "A 1.1.1.0.1 1.1.1.0.1 1.1.1.0.0 1.1.1.0.99\n",
         {{"the rest is a line", "1.1.1.0.1-A\n", pkg, 1}}},
        {"bound longer than 127 characters",
         "A 1.1.1.0.1" + std::string(120, '.') +
             "x 1.1.1.0.1 1.1.1.0.0 1.1.1.0.99\n"
             "B 1.1.1.0.2 1.1.1.0.2 1.1.1.0.0 1.1.1.0.99\n",
         {{"line refused", "1.1.1.0.1-A\n", pkg, 0},
          {"next line is row 1", "1.1.1.0.2-A\n", pkg, 1}}},
        {"model longer than 127 characters",
         std::string(300, 'M') + " 1.1.1.0.1 1.1.1.0.1 1.1.1.0.0 1.1.1.0.99\n",
         {{"row kept", "1.1.1.0.1-A\n", pkg, 1}}},
    };
    for (const IniCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The file has to be in place before the first check of the new instance; an instance used
        // earlier would keep its old table.
        write_file(package_ / "convert.ini", c.ini);
        ConvertLibrary lib = load();
        check_cases(lib, c.checks);
    }
}

// The table is filled by the first call in the process and never reloaded.
TEST_F(Converter, TableStaysLoaded)
{
    ConvertLibrary lib = load();
    EXPECT_EQ(lib.checkVersion(), 0);  // no "ver": still fills the table
    write_file(package_ / "convert.ini", "A 1.1.1.0.1 1.1.1.0.1 1.1.1.0.0 1.1.1.0.99\n");
    // The built-in table gives 2 for this pair and the new file would give 0. The next pair is the
    // reverse: 0 from the built-in table, 1 from the file.
    write_versions("1.60.10.0.30b-ALDER\n", "1.60.10.0.70-ALDER\n");
    EXPECT_EQ(lib.checkVersion(), 2) << "built-in table kept";
    write_versions("1.1.1.0.1-A\n", "1.1.1.0.50-B\n");
    EXPECT_EQ(lib.checkVersion(), 0);
    // A new process (here: a fresh instance) reads the new file.
    EXPECT_EQ(load().checkVersion(), 1);
}

TEST_F(Converter, ShowInfoBuiltInTable)
{
    ConvertLibrary lib = load();
    // This call fills the table and, with no version files, reports 0. The later calls print the
    // same rows but check the files as they are by then, hence 2 and then 0.
    EXPECT_EQ(capture_stdout(lib.showInfo), std::string(kBuiltInInfo) + "Check result: 0\n");
    write_versions("1.60.10.0.30b-ALDER\n", "1.60.10.0.70-ALDER\n");
    EXPECT_EQ(capture_stdout(lib.showInfo), std::string(kBuiltInInfo) + "Check result: 2\n");
    write_file(package_ / "ver.dat", "");
    EXPECT_EQ(capture_stdout(lib.showInfo), std::string(kBuiltInInfo) + "Check result: 0\n");
}

TEST_F(Converter, ShowInfoFromConvertIni)
{
    // Neither line has five tokens, so the table is empty and only the check result is printed.
    write_file(package_ / "convert.ini", "\nshort line\n");
    EXPECT_EQ(capture_stdout(load().showInfo), "Check result: 0\n");

    // The extra tokens are dropped, and "a b c" takes no number, so the long model is row 2. Its
    // 130 characters are stored as 127. The versions below fit that row alone, which gives the
    // result 2.
    write_file(package_ / "convert.ini",
               "ALDER 1.60.10.0.30 1.60.10.0.30 1.60.10.0.68 1.60.10.0.71 extra tokens\r\n"
               "a b c\r\n" +
                   std::string(130, 'M') + "\t1.1.1.0.1 1.1.1.0.1 1.1.1.0.0 1.1.1.0.99\n");
    write_versions("1.1.1.0.1-A\n", "1.1.1.0.50-B\n");
    EXPECT_EQ(
        capture_stdout(load().showInfo),
        "1: Model: ALDER\n [1.60.10.0.30 .. 1.60.10.0.30] --> [1.60.10.0.68 .. 1.60.10.0.71]\n\n"
        "2: Model: " +
            std::string(127, 'M') +
            "\n [1.1.1.0.1 .. 1.1.1.0.1] --> [1.1.1.0.0 .. 1.1.1.0.99]\n\n"
            "Check result: 2\n");
}

// Loading does nothing: the table comes from the directory that is current
// at the first call, not from the library's own directory.
TEST_F(Converter, LoadedFromAnotherDirectory)
{
    const std::filesystem::path elsewhere = root_ / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    write_file(elsewhere / "convert.ini", "E 1.1.1.0.1 1.1.1.0.1 1.1.1.0.0 1.1.1.0.99\n");
    // These files are bait: reading them would print row L and a result of 1. The table in
    // elsewhere would likewise show up as row E if loading alone filled the table.
    write_file(libraries_ / "convert.ini", "L 1.1.1.0.1 1.1.1.0.1 1.1.1.0.0 1.1.1.0.99\n");
    write_file(libraries_ / "ver", "1.1.1.0.1-A\n");
    write_file(libraries_ / "ver.dat", "1.1.1.0.1-A\n");

    // The other directory is current only while the library is loaded; the first call is made from
    // the package directory, which has no convert.ini.
    std::filesystem::current_path(elsewhere);
    ConvertLibrary lib = load();
    std::filesystem::current_path(package_);
    EXPECT_EQ(capture_stdout(lib.showInfo), std::string(kBuiltInInfo) + "Check result: 0\n");
}

// Only the exact names "Version" and "eth_connected" give 0 among these keys; another case, a
// space or an added character gives 1. The value makes no difference, not even a null one, and a
// null key gives 0.
TEST_F(Converter, KeyFilter)
{
    ConvertLibrary lib = load();
    struct Case {
        const char* key;
        int32_t expected;
    } cases[] = {
        {"Version", 0},        {"eth_connected", 0},  {"version", 1}, {"VERSION", 1},
        {"Versionx", 1},       {"eth_connected2", 1}, {"", 1},        {"Version ", 1},
        {" eth_connected", 1}, {"SYS_Password", 1},   {"LAN_IP", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(lib.convert(c.key, "value"), c.expected) << '"' << c.key << '"';
        EXPECT_EQ(lib.convert(c.key, nullptr), c.expected) << '"' << c.key << '"';
    }
    EXPECT_EQ(lib.convert(nullptr, "value"), 0);
    EXPECT_EQ(lib.convert(nullptr, nullptr), 0);
    // The filter neither needs nor loads the table.
    write_file(package_ / "convert.ini", "");
    write_versions("1.60.10.0.30b-ALDER\n", "1.60.10.0.70-ALDER\n");
    EXPECT_EQ(lib.checkVersion(), 0);
}

// Names of the symbols an ELF shared object defines for others to use.
std::vector<std::string> exported_symbols(const std::string& path)
{
    const std::string image = read_file(path) + std::string(1, '\0');
    std::vector<std::string> names;
    // A missing file reads as empty, which leaves just the added NUL, so it ends here.
    if (image.size() < sizeof(Elf64_Ehdr))
        return names;
    const auto* header = reinterpret_cast<const Elf64_Ehdr*>(image.data());
    // The class is tested first, because the header fields used next have these positions only in
    // a 64-bit file.
    if (header->e_ident[EI_CLASS] != ELFCLASS64 ||
        header->e_shoff + std::size_t{header->e_shnum} * sizeof(Elf64_Shdr) > image.size())
        return names;
    const auto* sections = reinterpret_cast<const Elf64_Shdr*>(image.data() + header->e_shoff);
    for (unsigned s = 0; s < header->e_shnum; ++s) {
        // For a dynamic symbol table sh_link is the index of the section holding its names, so it
        // is checked before it is used as a subscript.
        if (sections[s].sh_type != SHT_DYNSYM || sections[s].sh_link >= header->e_shnum)
            continue;
        const Elf64_Shdr& strings = sections[sections[s].sh_link];
        const auto* symbols =
            reinterpret_cast<const Elf64_Sym*>(image.data() + sections[s].sh_offset);
        const std::size_t count = sections[s].sh_size / sizeof(Elf64_Sym);
        for (std::size_t i = 0; i < count; ++i) {
            const Elf64_Sym& sym = symbols[i];
            const unsigned bind = ELF64_ST_BIND(sym.st_info);
            // Undefined entries are what the library imports from others, and local ones cannot be
            // linked against. The empty entry at index 0 is undefined too and drops out here.
            if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK))
                continue;
            // st_name is a byte offset into the string section. The name is copied up to its NUL,
            // so the list stays valid after image is gone.
            names.emplace_back(image.data() + strings.sh_offset + sym.st_name);
        }
    }
    // Sorting makes the comparison independent of the order in the symbol table; the expected list
    // has to be in the same order.
    std::sort(names.begin(), names.end());
    return names;
}

// Whole lists are compared, so a helper that becomes visible by accident fails the test just as a
// missing function does.
TEST(ConverterExports, ExactlyThree)
{
    EXPECT_EQ(exported_symbols(CONVERT_LIBRARY_PATH),
              (std::vector<std::string>{"checkVersion", "convert", "showInfo"}));
}

}  // namespace
