// The ports' namespaces around the runs, and what a killed bench left.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/write_all.h"
#include "upgradebench/bench.h"

namespace {

std::string record_path(const std::string& port)
{
    return std::string(kBenchRecordDir) + "/" + port;
}

std::string read_all(int fd)
{
    std::string s;
    char buf[4096];
    // Starts at the beginning wherever the descriptor stands. A read error ends the loop just as
    // the end of the file does, so the text may be partial.
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0 && s.size() < 65536;)
        s.append(buf, static_cast<std::size_t>(n));
    return s;
}

void say(const std::string& text) { std::fprintf(stderr, "upgrade-bench: %s\n", text.c_str()); }

// The namespace that the inode names: the bench's own, a named one, or the
// first process's; the bench's own where none of them is it.
UniqueFd origin_of(uint64_t inode, int originFd)
{
    struct stat st {};
    // A namespace is recognised by its inode number. The descriptor is duplicated because the
    // caller closes what it gets, while originFd must stay open.
    if (fstat(originFd, &st) == 0 && st.st_ino == inode)
        return UniqueFd(dup(originFd));
    for (const std::string& name : named_netns_with("")) {
        UniqueFd fd;
        if (open_named_netns(name, fd) == 0 && fstat(fd.get(), &st) == 0 && st.st_ino == inode)
            return fd;
    }
    UniqueFd first(open("/proc/1/ns/net", O_RDONLY | O_CLOEXEC));
    if (first && fstat(first.get(), &st) == 0 && st.st_ino == inode)
        return first;
    return UniqueFd(dup(originFd));
}

struct RestoreArgs {
    const PortOrigin* origin;
};

// Fits restore_port to the plain function and void pointer that in_netns is called with.
int restore_here(void* p) { return restore_port(*static_cast<RestoreArgs*>(p)->origin); }

void clean_one(const std::string& name, int originFd)
{
    const std::string port = name.substr(std::strlen(kBenchNetnsPrefix));
    const std::string path = record_path(port);
    UniqueFd record(open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    // The kernel drops the lock when the bench that holds it dies, which tells a leftover from a
    // port in use.
    if (record && flock(record.get(), LOCK_EX | LOCK_NB) != 0)
        return;  // a bench that runs holds it
    PortOrigin o;
    const bool known = record && parse_origin_record(read_all(record.get()), o);
    // Without a readable record, the namespace's name after the prefix is all that tells which
    // adapter to move.
    if (!known)
        o.name = port;
    UniqueFd ns;
    const UniqueFd to = origin_of(known ? o.netnsInode : 0, originFd);
    int rc = open_named_netns(name, ns);
    if (rc == 0)
        rc = move_link(ns.get(), o.name, to.get());
    // Addresses and state can be restored only from a record, and only after the move. It runs
    // inside the target namespace, which need not be the bench's own.
    if (rc == 0 && known) {
        RestoreArgs a{&o};
        rc = in_netns(to.get(), restore_here, &a);
    }
    if (rc != 0 && rc != -ENODEV)
        say("cannot put " + o.name + " back from the namespace " + name + " (" +
            std::strerror(-rc) + ")");
    else
        say("put " + o.name + " back from the namespace " + name + " that an earlier bench left");
    remove_named_netns(name);
    unlink(path.c_str());
}

}  // namespace

void clean_leftovers(int originFd)
{
    // Goes by the namespaces found, not by the record files, so a namespace without a record is
    // handled too.
    for (const std::string& name : named_netns_with(kBenchNetnsPrefix))
        clean_one(name, originFd);
}

// Sets up one port in an order that a killed bench can be cleaned up from: lock and write the
// record, make the namespace, then move the adapter. Returns 0, or a negative errno with the
// reason in problem. It undoes nothing itself after a failed move or bring-up; p notes how far it
// got, and teardown_port works from that.
int setup_port(BenchPort& p, std::string* problem)
{
    const std::string& port = p.origin.name;
    auto fail = [problem](int rc, const std::string& text) {
        *problem = text + " (" + std::strerror(-rc) + ")";
        return rc;
    };
    if (mkdir(kBenchRecordDir, 0700) != 0 && errno != EEXIST)
        return fail(-errno, std::string("cannot make ") + kBenchRecordDir);
    // Opened without O_TRUNC: the file may hold the record of a bench that is running, so it is
    // emptied only once the lock is held.
    p.record.reset(
        open(record_path(port).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!p.record)
        return fail(-errno, "cannot write " + record_path(port));
    if (flock(p.record.get(), LOCK_EX | LOCK_NB) != 0)
        return fail(-EBUSY, port + " is in use by another upgrade-bench");
    // Must be written before the adapter moves, because clean_one learns from it where the adapter
    // belongs and what to restore.
    if (ftruncate(p.record.get(), 0) != 0 || !write_all(p.record.get(), origin_record(p.origin)))
        return fail(-EIO, "cannot write " + record_path(port));
    p.netnsName = kBenchNetnsPrefix + port;
    if (int rc = create_named_netns(p.netnsName, p.netns); rc != 0) {
        p.netnsName.clear();  // another's, or none: not ours to remove
        return fail(rc, "cannot make the namespace " + std::string(kBenchNetnsPrefix) + port);
    }
    if (int rc = move_link(-1, port, p.netns.get()); rc != 0)
        return fail(rc, "cannot move " + port + " into " + p.netnsName);
    // Set right after the move, so that teardown_port brings the adapter back even if bringing it
    // up fails.
    p.inside = true;
    if (int rc = bring_up_in(p.netns.get(), port); rc != 0)
        return fail(rc, "cannot bring " + port + " up in " + p.netnsName);
    return 0;
}

bool teardown_port(BenchPort& p, int originFd)
{
    if (p.inside) {
        if (int rc = move_link(p.netns.get(), p.origin.name, originFd); rc != 0) {
            say("cannot move " + p.origin.name + " back from " + p.netnsName + " (" +
                std::strerror(-rc) + "); the next upgrade-bench puts it back");
            // The namespace and the record are left in place, since clean_leftovers needs both to
            // try again.
            return false;
        }
        // From here on a repeated call does not try to move the adapter again.
        p.inside = false;
        // Called directly, without in_netns, so it acts in the namespace the caller is in. A
        // failure is only reported: the adapter is back, and the rest of the cleanup still goes
        // on.
        if (int rc = restore_port(p.origin); rc != 0)
            say("cannot give " + p.origin.name + " its addresses and state back (" +
                std::strerror(-rc) + ")");
    }
    p.netns.reset();
    if (!p.netnsName.empty())
        remove_named_netns(p.netnsName);
    if (p.record) {
        // The name is removed while the lock is still held; closing the descriptor afterwards
        // releases it.
        unlink(record_path(p.origin.name).c_str());
        p.record.reset();
    }
    return true;
}
