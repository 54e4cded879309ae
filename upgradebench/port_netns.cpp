// The named namespaces and the origin records; the links are in port_links.cpp.
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>

#include "upgradebench/port_netns.h"

namespace {
constexpr char kNetnsDir[] = "/run/netns";

// /run/netns as iproute2 keeps it: a mount of its own, shared, so that the
// namespaces mounted below it are seen from every mount namespace.
int prepare_netns_dir()
{
    if (mkdir(kNetnsDir, 0755) != 0 && errno != EEXIST)
        return -errno;
    // Changing the propagation works only on a mount point; a plain directory gives EINVAL. In
    // that case the directory is bound onto itself, which makes it a mount point, and the change
    // is tried again.
    if (mount("", kNetnsDir, "none", MS_SHARED | MS_REC, nullptr) == 0)
        return 0;
    if (errno != EINVAL)
        return -errno;
    if (mount(kNetnsDir, kNetnsDir, "none", MS_BIND | MS_REC, nullptr) != 0)
        return -errno;
    return mount("", kNetnsDir, "none", MS_SHARED | MS_REC, nullptr) == 0 ? 0 : -errno;
}

std::string netns_path(const std::string& name) { return std::string(kNetnsDir) + "/" + name; }

std::string address_text(in_addr a)
{
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a, text, sizeof text);
    return text;
}
}  // namespace

// 0 stands for an inode that could not be read.
uint64_t current_netns_inode()
{
    struct stat st {};
    return stat("/proc/thread-self/ns/net", &st) == 0 ? st.st_ino : 0;
}

int in_netns(int nsFd, int (*f)(void*), void* arg)
{
    // The thread writes rc and join waits for it, so no lock is needed. errno belongs to each
    // thread and has to be taken inside it. The caller itself never leaves its namespace.
    int rc = 0;
    // A thread of its own: the namespace it joins goes with it.
    std::thread t([&] { rc = setns(nsFd, CLONE_NEWNET) != 0 ? -errno : f(arg); });
    t.join();
    return rc;
}

int create_named_netns(const std::string& name, UniqueFd& out)
{
    if (int rc = prepare_netns_dir(); rc != 0)
        return rc;
    const std::string path = netns_path(name);
    {
        // A bind mount needs an existing file to cover. O_EXCL makes a name already in use fail
        // here, before the clean-up below could remove a namespace that this call did not make.
        const UniqueFd mark(open(path.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0));
        if (!mark)
            return -errno;
    }
    int rc = 0;
    // unshare moves only this thread into the new namespace, so the path must be thread-self; self
    // would name the main thread's. The mount keeps the namespace alive once the thread has ended.
    std::thread t([&] {
        if (unshare(CLONE_NEWNET) != 0)
            rc = -errno;
        else if (mount("/proc/thread-self/ns/net", path.c_str(), "none", MS_BIND, nullptr) != 0)
            rc = -errno;
    });
    t.join();
    if (rc == 0)
        rc = open_named_netns(name, out);
    if (rc != 0)
        remove_named_netns(name);
    return rc;
}

int open_named_netns(const std::string& name, UniqueFd& out)
{
    out.reset(open(netns_path(name).c_str(), O_RDONLY | O_CLOEXEC));
    return out ? 0 : -errno;
}

int remove_named_netns(const std::string& name)
{
    const std::string path = netns_path(name);
    // The result is not checked, as the file may never have been mounted on; unlink decides the
    // outcome. MNT_DETACH works even while the namespace is in use, and open descriptors still
    // keep it alive.
    umount2(path.c_str(), MNT_DETACH);
    return unlink(path.c_str()) == 0 || errno == ENOENT ? 0 : -errno;
}

// A directory that is missing or cannot be opened gives an empty list.
std::vector<std::string> named_netns_with(const std::string& prefix)
{
    std::vector<std::string> names;
    DIR* dir = opendir(kNetnsDir);
    if (dir == nullptr)
        return names;
    while (const dirent* e = readdir(dir))
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0)
            names.emplace_back(e->d_name);
    closedir(dir);
    return names;
}

// One line per item, key first. The label comes last because it may be absent; the line then ends
// after the broadcast address.
std::string origin_record(const PortOrigin& o)
{
    std::string s = "port " + o.name + "\nmac " + o.mac + "\nup " + (o.up ? "1" : "0") +
                    "\nnetns " + std::to_string(o.netnsInode) + "\n";
    for (const PortAddress& a : o.addresses)
        s += "address " + address_text(a.local) + " " + std::to_string(a.prefix) + " " +
             address_text(a.broadcast) + (a.label.empty() ? "" : " " + a.label) + "\n";
    return s;
}

// Takes the keys in any order and refuses unknown ones. On false, out may be partly filled.
bool parse_origin_record(const std::string& text, PortOrigin& out)
{
    out = PortOrigin{};
    std::istringstream in(text);
    std::string key;
    bool named = false;
    while (in >> key) {
        if (key == "port") {
            named = static_cast<bool>(in >> out.name);
        } else if (key == "mac") {
            in >> out.mac;
        } else if (key == "up") {
            int up = 0;
            in >> up;
            out.up = up == 1;
        } else if (key == "netns") {
            in >> out.netnsInode;
        } else if (key == "address") {
            PortAddress a;
            std::string local, broadcast, rest;
            in >> local >> a.prefix >> broadcast;
            std::getline(in, rest);
            // rest still begins with the blank that follows the broadcast address: " eth0:1" gives
            // "eth0:1".
            a.label = rest.empty() ? "" : rest.substr(1);
            if (inet_pton(AF_INET, local.c_str(), &a.local) != 1 ||
                inet_pton(AF_INET, broadcast.c_str(), &a.broadcast) != 1 || a.prefix < 0 ||
                a.prefix > 32)
                return false;
            out.addresses.push_back(a);
        } else {
            return false;
        }
        // Reaching the end is allowed: a last address line without label or newline leaves getline
        // nothing to read, which also sets the fail bit.
        if (!in && !in.eof())
            return false;
    }
    return named && !out.name.empty();
}
