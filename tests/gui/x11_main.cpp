// The X11 tests run against a private Xvfb that this process starts on a
// free display number and ends by its pid. Listing the tests starts nothing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "common/unique_fd.h"

extern char** environ;

namespace {

class PrivateXServer {
public:
    PrivateXServer()
    {
        int p[2];
        if (pipe(p) != 0)
            return;
        UniqueFd readEnd(p[0]), writeEnd(p[1]);
        fcntl(readEnd.get(), F_SETFD, FD_CLOEXEC);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string fd = std::to_string(writeEnd.get());
        const char* argv[] = {"Xvfb",       "-displayfd", fd.c_str(), "-screen", "0",
                              "800x600x24", "-nolisten",  "tcp",      nullptr};
        const int rc =
            posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        writeEnd.reset();
        if (rc != 0) {
            pid_ = -1;
            return;
        }
        // The server writes its display number when it is ready for clients.
        std::string number;
        pollfd pfd{readEnd.get(), POLLIN, 0};
        char c;
        while (poll(&pfd, 1, 10000) == 1 && read(readEnd.get(), &c, 1) == 1 && c != '\n')
            number += c;
        if (!number.empty())
            display_ = ":" + number;
    }
    ~PrivateXServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace

// Qt's X11 platform talks to the session bus through libdbus, which keeps a
// buffer until the process ends; that is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();
    PrivateXServer server;
    if (server.display().empty()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    setenv("DISPLAY", server.display().c_str(), 1);
    qputenv("QT_QPA_PLATFORM", "xcb");
    int rc;
    {
        QApplication app(argc, argv);
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
        rc = RUN_ALL_TESTS();
    }
    return rc;
}
