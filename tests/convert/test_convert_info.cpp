// The inspection program: loads the library by file name and runs showInfo.
#include <string>
#include <vector>

#include "library_fixture.h"
#include "tests/support/program.h"

namespace {

// Runs the built inspection program from the package directory and checks its exit status and both
// output streams. The program takes the library from its own directory or from its one argument,
// while the table and the version lines come from the current directory. Status 0 goes with a
// printed table, 1 with a library that cannot be used and 2 with wrong arguments.
class ConvertInfo : public PackageDir {
protected:
    ProgramRun run(const std::string& program, const std::vector<std::string>& args)
    {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv);
    }
};

// Compared as a prefix: rfind(text, 0) can match only at position 0, so a result of 0 means that
// the output starts with this row.
const char kBuiltInHead[] =
    "1: Model: *\n [1.60.10.0.30 .. 1.60.10.0.30] --> [1.60.10.0.68 .. 1.60.10.0.71]\n\n";

TEST_F(ConvertInfo, LibraryBesideTheProgram)
{
    // No convert.ini is written, so the built-in table applies; 30b to 70 is its row 2, which
    // gives "Check result: 2".
    write_versions("1.60.10.0.30b-ALDER\r\n", "1.60.10.0.70-ALDER\r\n");
    ProgramRun r = run(CONVERT_INFO_PATH, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind(kBuiltInHead, 0), 0u) << r.out;
    EXPECT_NE(
        r.out.find(
            "7: Model: *\n [1.60.10.0.68 .. 1.60.10.0.71] --> [1.60.10.0.68 .. 1.60.10.0.71]\n\n"
            "Check result: 2\n"),
        std::string::npos)
        << r.out;
}

TEST_F(ConvertInfo, LibraryNamedOnTheCommandLine)
{
    const std::filesystem::path copy = libraries_ / "libconvert-copy.so";
    std::filesystem::copy_file(CONVERT_LIBRARY_PATH, copy);
    // This file replaces the built-in table, so one row is printed. Without version files the
    // check result is 0.
    write_file(package_ / "convert.ini",
               "ALDER 1.60.10.0.30 1.60.10.0.30 1.60.10.0.68 1.60.10.0.71\n");
    ProgramRun r = run(CONVERT_INFO_PATH, {copy.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(
        r.out,
        "1: Model: ALDER\n [1.60.10.0.30 .. 1.60.10.0.30] --> [1.60.10.0.68 .. 1.60.10.0.71]\n\n"
        "Check result: 0\n");

    // A bare file name means the current directory, not the system's
    // library path.
    std::filesystem::copy_file(CONVERT_LIBRARY_PATH, package_ / "libconvert.so");
    r = run(CONVERT_INFO_PATH, {"libconvert.so"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("1: Model: ALDER\n", 0), 0u) << r.out;
}

TEST_F(ConvertInfo, MissingLibrary)
{
    const std::string missing = (root_ / "nothing-here.so").string();
    ProgramRun r = run(CONVERT_INFO_PATH, {missing});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("convert-info: cannot load the converter library: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(missing), std::string::npos) << r.err;

    // The program alone, without a library beside it.
    const std::filesystem::path lonely = root_ / "convert-info";
    // copy_file keeps the permission bits, so the copy can be run. The error must name the
    // directory of the program, root_, and not the current one, package_.
    std::filesystem::copy_file(CONVERT_INFO_PATH, lonely);
    r = run(lonely.string(), {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find((root_ / "libconvert.so").string()), std::string::npos) << r.err;
}

TEST_F(ConvertInfo, MissingExport)
{
    // The stub can be loaded, so this failure comes after dlopen and has a message of its own.
    ProgramRun r = run(CONVERT_INFO_PATH, {STUB_LIBRARY_PATH});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              std::string("convert-info: ") + STUB_LIBRARY_PATH + " does not export showInfo\n");
}

TEST_F(ConvertInfo, Usage)
{
    // An empty argument is refused like a surplus one; it does not count as "no argument".
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"a", "b"}, {"--help"}, {""}}) {
        ProgramRun r = run(CONVERT_INFO_PATH, args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind("usage: convert-info [LIBRARY]\n", 0), 0u) << r.err;
    }
}

}  // namespace
