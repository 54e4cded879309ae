// The package's files before anything is sent: the scripts keep inside the
// package and to the device, the images are whole, SHA256SUMS matches; the
// run's own directory; SHA-256 itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/sha256.h"
#include "tests/support/flow_fixture.h"
#include "upgrade/core/run_dir.h"
#include "upgrade/flow/image_sums.h"
#include "upgrade/flow/run_needs.h"
#include "upgrade/tftp/script_check.h"

namespace {

// As a std::string this is 13 bytes, since the terminating NUL is not counted. The image list test
// below expects that size in words, so a change of this text changes that expectation too.
constexpr char kKernel[] = "kernel bytes\n";

// Every test starts from a package that passes: a version line, the key, one image, and a script
// that puts the key and the image. A case then spoils one thing, so the message it gets can have
// only that cause.
class PackageFiles : public FlowTest {
protected:
    void SetUp() override
    {
        FlowTest::SetUp();
        device_.set_address("192.168.0.1");
        ASSERT_TRUE(write_file("ver.dat", "1.60.10.0.68-ALDER\n"));
        ASSERT_TRUE(write_file("tftplock.key", "key"));
        ASSERT_TRUE(write_file("kernel.img", kKernel));
        script("binary\nput tftplock.key tftplock.key\nput kernel.img kernel.img\n");
    }
    void TearDown() override
    {
        // The address given to confine_scripts outlives the test object. It is emptied here
        // because TearDown runs even when an ASSERT has left the test early, and a later test
        // would otherwise inherit the rules.
        confine_scripts("");
        FlowTest::TearDown();
    }
    // ASSERT_TRUE returns from the function it stands in, so this helper has to be void, and a
    // failed write ends the helper but not the test that called it.
    static void script(const std::string& text) { ASSERT_TRUE(write_file("tftpupd1.ini", text)); }
    // Hashes by length, so a newline at the end counts and no NUL is added, just as sha256sum
    // reads the file.
    static std::string sum_of(const std::string& bytes)
    {
        return sha256_hex_of(bytes.data(), bytes.size());
    }
};

// The 56-byte input leaves no room in its 64-byte block for the padding bit and the 8-byte length,
// so the padding runs into a second block. The million bytes go through many blocks.
TEST(Sha256, Fips180TestVectors)
{
    struct Case {
        std::string input;
        const char* digest;
    } cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sha256_hex_of(c.input.data(), c.input.size()), c.digest) << c.input.size();
    // Fed in uneven pieces, the same digest.
    Sha256 pieces;
    const std::string a(1000000, 'a');
    // The piece sizes run 1, 4, 13, 40, 121, 364, 96 and so on. They stay between 1 and 997, so
    // the loop always advances, and they cut across the 64-byte blocks at changing places.
    // std::min shortens the last piece to what is left.
    for (std::size_t at = 0, n = 1; at < a.size(); at += n, n = n * 3 % 997 + 1)
        pieces.update(a.data() + at, std::min(n, a.size() - at));
    // Index 3 is the row with a million letters; a row put in before it would break this
    // comparison.
    EXPECT_EQ(sha256_hex(pieces.finish()), cases[3].digest);
}

TEST(ImageSums, SumFileLines)
{
    const std::string h(64, 'a');
    const SumList ok = parse_image_sums(h + "  kernel.img\n" + std::string(64, 'B') +
                                        " *./rootfs.img\r\n\n# note\n\\" + h + "  a\\\\b\\nc\n");
    // Lines count from 1, which leaves 0 free to mean that no line was bad.
    ASSERT_EQ(ok.badLine, 0);
    ASSERT_EQ(ok.sums.size(), 3u);
    EXPECT_EQ(ok.sums[0].name, "kernel.img");
    EXPECT_EQ(ok.sums[1].name, "rootfs.img");
    // The digest was written in capitals; it comes back in small letters, so it can be compared as
    // text with a computed one.
    EXPECT_EQ(ok.sums[1].sha256, std::string(64, 'b'));
    EXPECT_EQ(ok.sums[1].line, 2);
    EXPECT_EQ(ok.sums[2].name, "a\\b\nc");
    // In turn: one space instead of two, 63 digits, a tab, no name, an unknown escape, and 64
    // characters of which the last is no hex digit.
    for (const std::string& bad : {h + " kernel.img", h.substr(1) + "  k", h + "\tk", h + "  ",
                                   "\\" + h + "  a\\q", std::string(63, 'a') + "g  k"}) {
        const SumList list = parse_image_sums(h + "  fine\n" + bad + "\n");
        EXPECT_EQ(list.badLine, 2) << bad;
        // One bad line voids the whole list, even the good line before it.
        EXPECT_TRUE(list.sums.empty()) << bad;
    }
}

TEST_F(PackageFiles, ImagesAreWholeRegularAndMatchTheirSums)
{
    // Has the length and digits of a digest, so the line parses and the complaint comes from the
    // comparison or the missing file, not from the form.
    const std::string wrong(64, '0');
    struct Case {
        const char* what;
        std::function<void()> make;
        const char* said;  // "" when the package passes
    } cases[] = {
        {"a sound package", [] {}, ""},
        {"an empty image", [] { write_file("kernel.img", ""); }, "kernel.img is empty"},
        {"a FIFO as the image",
         [] {
             // mkfifo fails on a name that exists, so the image goes first. Opening a FIFO plainly
             // for reading would wait for a writer.
             unlink("kernel.img");
             mkfifo("kernel.img", 0600);
         },
         "\"kernel.img\" is not a regular file"},
        {"a symbolic link as the image",
         [] {
             // The link leads to the very bytes of a good image, so the link itself is the only
             // thing to object to.
             unlink("kernel.img");
             write_file("elsewhere", kKernel);
             symlink("elsewhere", "kernel.img");
         },
         "\"kernel.img\" is a symbolic link"},
        {"sums that match, both markers",
         [this] {
             write_file("SHA256SUMS",
                        sum_of(kKernel) + "  kernel.img\n" + sum_of("key") + " *./tftplock.key\n");
         },
         ""},
        {"a sum that does not match", [&] { write_file("SHA256SUMS", wrong + "  kernel.img\n"); },
         "Error: kernel.img does not match its SHA-256 in SHA256SUMS"},
        {"a sum of a file the package lacks",
         [&] { write_file("SHA256SUMS", wrong + "  rootfs.img\n"); },
         "rootfs.img, named in SHA256SUMS, is not in the package"},
        {"a line of another form", [] { write_file("SHA256SUMS", "kernel.img 1234\n"); },
         "SHA256SUMS line 1 is no sha256sum line"},
    };
    for (const Case& c : cases) {
        // Removed before the rewrite, since a write to a leftover link would land in its target
        // and one to a leftover FIFO could block. A leftover SHA256SUMS would judge the next case.
        for (const char* f : {"kernel.img", "SHA256SUMS", "elsewhere"})
            unlink(f);
        ASSERT_TRUE(write_file("kernel.img", kKernel));
        c.make();
        const std::string said = image_problems(UpgradePath::DirectPath, device_.address());
        // Passing cases need their own exact comparison, because find("") succeeds on any text.
        if (*c.said == '\0') {
            EXPECT_EQ(said, "") << c.what;
            // Only the image is listed, though the script puts tftplock.key as well. After a
            // problem the text comes back without a list.
            EXPECT_EQ(with_image_list("begin"),
                      "begin\n\nImages to be sent:\n  kernel.img, 13 bytes")
                << c.what;
        } else {
            EXPECT_NE(said.find(c.said), std::string::npos) << c.what << ": " << said;
            EXPECT_EQ(with_image_list("begin"), "begin") << c.what;
        }
    }
}

TEST_F(PackageFiles, ScriptsStayInsideThePackageAndTalkToTheDeviceOnly)
{
    // These entries really exist, so a refusal is about their kind or the form of the name, not
    // about a missing file.
    mkfifo("fifo.img", 0600);
    symlink("/etc/passwd", "link.img");
    mkdir("sub", 0700);
    write_file("sub/x", "x");
    // The local name comes first in a put and second in a get, so "get ver.dat ../ver" is refused
    // for its second name. A host stands before a colon in the remote name.
    struct Case {
        const char* line;
        const char* said;  // "" when the line keeps to the rules
    } cases[] = {
        {"put kernel.img kernel.img", ""},
        {"get ver.dat ver", ""},
        {"connect 192.168.0.1", ""},
        {"get 192.168.0.1:ver.dat ver", ""},
        {"put kernel.img 192.168.0.1:kernel.img", ""},
        {"put /etc/passwd loot", "the local name \"/etc/passwd\" is not a plain name"},
        {"get ver.dat /tmp/.profile", "the local name \"/tmp/.profile\" is not a plain name"},
        {"get ver.dat ../ver", "the local name \"../ver\" is not a plain name"},
        {"get ver.dat .profile", "the local name \".profile\" begins with a dot"},
        {"put sub/x x", "the local name \"sub/x\" is not a plain name"},
        {"put link.img link.img", "\"link.img\" is a symbolic link"},
        {"put fifo.img fifo.img", "\"fifo.img\" is not a regular file"},
        {"put sub sub", "\"sub\" is not a regular file"},
        {"get ver.dat -", "the local name \"-\" is no file name"},
        {"connect 192.168.0.50", "connect names the host 192.168.0.50, not the device 192.168.0.1"},
        {"put kernel.img 192.168.0.50:loot", "the host 192.168.0.50 is not the device 192.168.0.1"},
        {"get evil.example:ver.dat ver", "the host evil.example is not the device"},
    };
    for (const Case& c : cases) {
        script(std::string("binary\n") + c.line + "\n");
        const std::string before = missing_before_sending(device_.address());
        if (*c.said == '\0') {
            EXPECT_EQ(before, "") << c.line;
            continue;
        }
        EXPECT_NE(before.find(std::string("tftpupd1.ini line 2: ") + c.said), std::string::npos)
            << c.line << "\n"
            << before;
        // The same rules for the chosen path's script.
        EXPECT_NE(image_problems(UpgradePath::DirectPath, device_.address()).find(c.said),
                  std::string::npos)
            << c.line;
    }
}

TEST_F(PackageFiles, TheRunnerKeepsToTheRulesAndGetsIntoTheRunDirectory)
{
    confine_scripts("192.168.0.1");
    EXPECT_EQ(confined_transfer_problem(false, "ver", "ver.dat"), "");
    EXPECT_EQ(get_target("ver"), "ver");  // no run directory open: the current one
    // Failure is a negative errno. The parent directory must exist already: the same call succeeds
    // once mkdir has made it.
    ASSERT_EQ(open_run_dir(dir_.file("state"), nullptr), -ENOENT);
    mkdir(dir_.file("state").c_str(), 0700);
    ASSERT_EQ(open_run_dir(dir_.file("state"), nullptr), 0);
    const std::string run = run_dir_path();
    // rfind with position 0 looks only at the start, so this checks the prefix; the rest of the
    // name is left open.
    EXPECT_EQ(run.rfind(dir_.file("state") + "/run-", 0), 0u) << run;
    struct stat st {};
    ASSERT_EQ(stat(run.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    write_file(run + "/ver", "stale");
    // The call does more than name a path: it also removes the stale file of that name.
    EXPECT_EQ(get_target("ver"), run + "/ver");
    EXPECT_FALSE(exists(run + "/ver"));  // a get makes a new file
    EXPECT_NE(confined_transfer_problem(true, "link", "x"), "");
    EXPECT_NE(confined_connect_problem("10.0.0.1"), "");
    EXPECT_EQ(confined_connect_problem("192.168.0.1"), "");
    // An empty address lifts the rules, so an absolute local name and a foreign host both pass.
    confine_scripts("");
    EXPECT_EQ(confined_transfer_problem(true, "/etc/passwd", "10.0.0.1:x"), "");  // tftpscript

    // A run that ended well leaves nothing; one that did not keeps its files.
    write_file(run_file_path("tarvel.conf"), "x");
    // With true the directory goes, along with the file in it, and run_file_path falls back to the
    // bare name.
    close_run_dir(true);
    EXPECT_FALSE(exists(run));
    EXPECT_EQ(run_file_path("ver"), "ver");
    ASSERT_EQ(open_run_dir(dir_.file("state"), nullptr), 0);
    // Kept before the close, as the run's paths no longer lead into the directory afterwards.
    const std::string failed = run_dir_path();
    write_file(run_file_path("tarvel.conf"), "x");
    close_run_dir(false);
    EXPECT_TRUE(exists(failed + "/tarvel.conf"));
}

}  // namespace
