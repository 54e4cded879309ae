// The images of the chosen path, checked before the first is sent.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "common/package_files.h"
#include "common/regular_file.h"
#include "common/sha256.h"
#include "common/unique_fd.h"
#include "common/unique_file.h"
#include "upgrade/core/run_log.h"
#include "upgrade/core/shared.h"
#include "upgrade/flow/image_sums.h"
#include "upgrade/flow/path_script.h"
#include "upgrade/flow/run_needs.h"
#include "upgrade/tftp/script_check.h"

namespace {

constexpr char kSumsFile[] = "SHA256SUMS";
// The largest list accepted, 1048576 bytes.
constexpr std::size_t kSumsMax = 1 << 20;
// Added straight after a file name or a reason, hence the colon at the start.
constexpr char kDamaged[] =
    ": the package is damaged or was changed; download it again. No image "
    "has been sent to the device.";

// One file's name, byte count and hex digest. The size is added to while reading, so digest_of
// needs a fresh Image.
struct Image {
    std::string name;
    int64_t size = 0;
    std::string sha256;
};
// Written by image_problems, read by the box after it; both on the worker.
std::vector<Image> g_images;

// Reads the package file name through into its digest.
bool digest_of(const std::string& name, Image& out, std::string* why)
{
    const UniqueFd fd(open_package_file(name.c_str(), why));
    if (!fd)
        return false;
    Sha256 sum;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(fd.get(), buffer, sizeof buffer);
        // A read broken off by a signal is repeated; it is no error of the file.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *why = "\"" + name + "\" cannot be read (" + std::strerror(errno) + ")";
            return false;
        }
        if (n == 0)
            break;
        sum.update(buffer, static_cast<std::size_t>(n));
        // The size counts the bytes that were hashed, so it belongs to the same reading as the
        // digest. A file of 150000 bytes can come as 65536, 65536 and 18928.
        out.size += n;
    }
    out.name = name;
    out.sha256 = sha256_hex(sum.finish());
    return true;
}

// The package's SHA256SUMS against the images; "" when it has none or all match.
std::string sums_problem(std::vector<Image>& images)
{
    std::string why;
    const UniqueFd fd(open_package_file(kSumsFile, &why));
    // Only a list that does not exist is accepted as none; one that is there but cannot be opened
    // is a problem.
    if (!fd)
        return errno == ENOENT ? "" : "Error: " + std::string(kSumsFile) + ": " + why + kDamaged;
    // One byte more than the limit, so that a list that is too long shows itself: 1048577 bytes
    // read is over kSumsMax and is refused.
    std::string text(kSumsMax + 1, '\0');
    const ssize_t n = read(fd.get(), text.data(), text.size());
    if (n < 0 || static_cast<std::size_t>(n) > kSumsMax)
        return "Error: " + std::string(kSumsFile) + " cannot be read whole" + kDamaged;
    text.resize(static_cast<std::size_t>(n));
    const SumList list = parse_image_sums(text);
    // Zero means that no line was bad; otherwise it is the number of the line to name.
    if (list.badLine != 0)
        return "Error: " + std::string(kSumsFile) + " line " + std::to_string(list.badLine) +
               " is no sha256sum line" + kDamaged;
    for (const SumLine& sum : list.sums) {
        const Image* image = nullptr;
        // An image already hashed for sending is not read a second time.
        for (const Image& i : images)
            if (i.name == sum.name)
                image = &i;
        Image other;
        // The list may name files that the script does not send. They are hashed here and must
        // match too, so one missing or changed file stops the run.
        if (!image && !digest_of(sum.name, other, &why))
            return "Error: " + sum.name + ", named in " + kSumsFile + ", " +
                   (errno == ENOENT ? std::string("is not in the package") : why) + kDamaged;
        if ((image ? image : &other)->sha256 != sum.sha256)
            return "Error: " + sum.name + " does not match its SHA-256 in " + kSumsFile + kDamaged;
    }
    return "";
}

}  // namespace

std::string image_problems(UpgradePath path, const std::string& device)
{
    // Cleared first, so that a failed check leaves no images of an earlier one for the box to
    // show.
    g_images.clear();
    const char* name = script_file_for(path);
    const UniqueFile script(open_regular_file(name, "r"));
    if (!script)
        return "Error: " + std::string(name) + " is not found!";
    const ScriptReview review = review_script(script.get(), name, device);
    std::string problems;
    for (const std::string& p : review.problems)
        problems += p + "\n";
    // A script that breaks the rules is refused before any file it names is opened.
    if (!problems.empty())
        return problems;
    std::vector<Image> images;
    for (const std::string& put : review.puts) {
        Image image;
        std::string why;
        if (!digest_of(put, image, &why))
            return "Error: " + why + kDamaged;
        if (image.size == 0)
            return "Error: " + put + " is empty" + kDamaged;
        images.push_back(image);
    }
    // Compared after all images are hashed, since the list is looked up among them.
    if (std::string bad = sums_problem(images); !bad.empty())
        return bad;
    for (const Image& image : images) {
        run_log("image",
                image.name + ": " + std::to_string(image.size) + " bytes, SHA-256 " + image.sha256);
        // The lock key is checked and logged like the others but is kept out of the list shown to
        // the person.
        if (image.name != kLockKeyFile)
            g_images.push_back(image);
    }
    return "";
}

std::string with_image_list(const char* text)
{
    std::string out = text;
    // With no images the text stays as it was, without an empty heading.
    if (g_images.empty())
        return out;
    out += "\n\nImages to be sent:";
    for (const Image& image : g_images)
        out += "\n  " + image.name + ", " + std::to_string(image.size) + " bytes";
    return out;
}
