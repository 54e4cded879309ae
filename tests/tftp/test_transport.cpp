// The UDP transport on real sockets, on the loopback of the test's private
// network namespace: a socket bound to 127.0.0.1:69 plays the server's
// request port, others play its transfer port and strangers.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/client_capture.h"
#include "tests/support/netns.h"
#include "tests/tftp/engine_fixture.h"
#include "upgrade/tftp/transport.h"

using namespace tftptest;

namespace {

// Drives the client's UDP transport through real loopback sockets and checks the bytes sent, the
// messages reported and the socket left behind. A Peer is a bound socket that a test operates by
// hand; the SocketTransport fixture opens the transport, sends a request to port 69 and returns
// the client's port, which the peers need before they can answer. The tests start no threads, so a
// datagram is sent before the call that is to receive it and waits in the kernel's buffer. The
// transport keeps its socket and the learned server port between calls, so the order of replies
// decides what later calls do.
class Peer {
public:
    Peer(const char* ip, uint16_t port)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, ip, &a.sin_addr);
        // A constructor has no result to return, so a failed socket or bind, such as port 69 being
        // taken, is kept here for the test to assert through ok().
        ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        timeval tv{2, 0};  // a peer never waits long for the client
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        socklen_t len = sizeof a;
        // For port 0 the kernel picks a free port at bind; reading the address back makes port()
        // return that number instead of 0.
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Peer()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return ok_; }
    uint16_t port() const { return port_; }

    // Receives one datagram; its bytes, and the sender's port in *from.
    std::string receive(uint16_t* from = nullptr)
    {
        char buf[2048];
        sockaddr_in src{};
        socklen_t len = sizeof src;
        const ssize_t n =
            recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src), &len);
        // After a time-out src is still all zero, so the caller gets port 0.
        if (from)
            *from = ntohs(src.sin_port);
        // The marker keeps a time-out apart from an empty datagram, which gives an empty string.
        return n < 0 ? std::string("<nothing>") : std::string(buf, static_cast<size_t>(n));
    }
    void send_to(uint16_t port, const std::string& bytes)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    uint16_t port_ = 0;
};

class SocketTransport : public TftpFixture {
protected:
    void SetUp() override
    {
        TftpFixture::SetUp();
        ui_.show_every = true;
    }
    bool scripted_net() const override { return false; }
    void TearDown() override
    {
        // Closes what a test left open, before the base fixture is torn down; a test that has
        // already closed the transport loses nothing by it.
        net_close();
        TftpFixture::TearDown();
    }

    // Opens the transport, sends one request to port 69 and returns the
    // client's own port as the server saw it.
    uint16_t open_and_request(Peer& server69, const char* host = "127.0.0.1")
    {
        EXPECT_EQ(net_open(host, "tftp", 0), 0);
        // A read request: opcode 1, file name "f", mode "octet", each string ended by a zero, 2 +
        // 2 + 6 = 10 bytes. The zeros inside are why lengths are passed explicitly.
        const uint8_t req[] = {0, 1, 'f', 0, 'o', 'c', 't', 'e', 't', 0};
        EXPECT_EQ(net_send(req, sizeof req), static_cast<int32_t>(sizeof req));
        uint16_t client = 0;
        EXPECT_EQ(server69.receive(&client),
                  std::string(reinterpret_cast<const char*>(req), sizeof req));
        return client;
    }

    std::string recv_text()
    {
        uint8_t buf[2048];
        const int32_t n = net_recv(buf, sizeof buf);
        return n < 0 ? std::string("<timeout>") : std::string(reinterpret_cast<char*>(buf), n);
    }
};

TEST_F(SocketTransport, UnconnectedSocketWithAHundredMillisecondReceiveTimeout)
{
    NETNS_REQUIRED();
    Peer server69("127.0.0.1", 69);
    ASSERT_TRUE(server69.ok());
    open_and_request(server69);
    const int fd = net_socket();
    ASSERT_GE(fd, 0);
    timeval tv{};
    socklen_t len = sizeof tv;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len), 0);
    EXPECT_EQ(tv.tv_sec, 0);
    EXPECT_EQ(tv.tv_usec, 100000);
    sockaddr_in peer{};
    len = sizeof peer;
    // The socket must stay unconnected: the server answers from another port than 69, and the
    // kernel would drop such replies on a connected socket.
    EXPECT_EQ(getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len), -1);
    EXPECT_EQ(errno, ENOTCONN);
    EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

    EXPECT_EQ(recv_text(), "<timeout>");  // nothing arrives: -1, nothing reported
    EXPECT_TRUE(ui_.boxes.empty());
    net_close();
    EXPECT_EQ(net_socket(), -1);
    net_close();  // twice is harmless
}

TEST_F(SocketTransport, FirstReplyFixesThePortAndStrangersAreDropped)
{
    NETNS_REQUIRED();
    Peer server69("127.0.0.1", 69), tid("127.0.0.1", 0), otherPort("127.0.0.1", 0),
        otherHost("127.0.0.2", 0);
    ASSERT_TRUE(server69.ok() && tid.ok() && otherPort.ok() && otherHost.ok());
    const uint16_t client = open_and_request(server69);

    tid.send_to(client, "first");
    EXPECT_EQ(recv_text(), "first");
    const uint8_t reply[] = {'a', 'c', 'k'};
    net_send(reply, sizeof reply);
    EXPECT_EQ(tid.receive(), "ack");  // the learned port

    // Both strangers are queued ahead of "second", so a single net_recv has to drop two datagrams,
    // reporting each in turn, before it returns the third.
    otherPort.send_to(client, "stray");
    otherHost.send_to(client, "alien");
    tid.send_to(client, "second");
    capture_client_errors();
    EXPECT_EQ(recv_text(), "second");
    // The host is judged before the port: otherHost differs in both, yet only its host is
    // reported.
    EXPECT_EQ(captured_client_errors(),
              "received from port " + std::to_string(otherPort.port()) + ", expected from port " +
                  std::to_string(tid.port()) +
                  "\nreceived from host 127.0.0.2, expected from host 127.0.0.1\n");

    // A stray alone is no reply: the receive ends as a time-out.
    otherPort.send_to(client, "stray");
    capture_client_errors();
    EXPECT_EQ(recv_text(), "<timeout>");
    captured_client_errors();
    EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(SocketTransport, FirstReplyFromPort69IsServerBusy)
{
    NETNS_REQUIRED();
    Peer server69("127.0.0.1", 69);
    ASSERT_TRUE(server69.ok());
    const uint16_t client = open_and_request(server69);
    server69.send_to(client, "busy");
    capture_client_errors();
    EXPECT_EQ(recv_text(), "busy");
    EXPECT_EQ(captured_client_errors(), "Server busy, please try later.\n");
    EXPECT_EQ(ui_.boxes, std::vector<std::string>{"Server busy, please try later."});
    const uint8_t more[] = {'m'};
    net_send(more, 1);
    // Port 69 was the first to reply, so it is the port learned and later sends still go there.
    EXPECT_EQ(server69.receive(), "m");
}

TEST_F(SocketTransport, HostNamesAreResolved)
{
    NETNS_REQUIRED();
    Peer server69("127.0.0.1", 69);
    ASSERT_TRUE(server69.ok());
    open_and_request(server69, "localhost");
    // Closed first, so that the -1 from net_socket() below isn't owed to a lookup made on top of
    // an open transport.
    net_close();

    capture_client_errors();
    // The .invalid domain is reserved and never resolves.
    EXPECT_EQ(net_open("no-such-host.invalid", "tftp", 0), -1);
    EXPECT_EQ(captured_client_errors(), "udp_open: host name error: no-such-host.invalid\n");
    EXPECT_EQ(net_socket(), -1);
}

TEST_F(SocketTransport, UdpOpenConnectsOnlyWhenAsked)
{
    NETNS_REQUIRED();
    // No peer is needed, as connecting a UDP socket sends nothing.
    const int32_t fd = udp_open("127.0.0.1", "tftp", 7777, false);
    ASSERT_GE(fd, 0);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    ASSERT_EQ(getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len), 0);
    EXPECT_EQ(ntohs(peer.sin_port), 69);  // the port argument never addresses
    EXPECT_EQ(ntohl(peer.sin_addr.s_addr), 0x7f000001u);
    close(fd);
}

TEST_F(SocketTransport, TraceLinesCarryTheRealAddresses)
{
    NETNS_REQUIRED();
    Peer server69("127.0.0.1", 69), tid("127.0.0.1", 0);
    ASSERT_TRUE(server69.ok() && tid.ok());
    g_trace = true;
    capture_client_errors();
    ASSERT_EQ(net_open("127.0.0.1", "tftp", 0), 0);
    // Read while the transport is open, since net_socket() gives -1 after net_close and the
    // closing trace line names this descriptor.
    const int fd = net_socket();
    const uint8_t req[] = {0, 1, 0};
    net_send(req, 3);
    uint16_t client = 0;
    server69.receive(&client);
    tid.send_to(client, "abcd");
    recv_text();
    net_close();
    const std::string t = std::to_string(tid.port());
    EXPECT_EQ(captured_client_errors(),
              "net_open: host 127.0.0.1, port# 69\n"
              "net_send: sent 3 bytes to host 127.0.0.1, port# 69\n"
              "net_recv: got 4 bytes from host 127.0.0.1, port# " +
                  t +
                  "\n"
                  "net_close: host = 127.0.0.1, fd = " +
                  std::to_string(fd) + "\n");
}

}  // namespace
