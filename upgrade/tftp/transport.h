#pragma once
// UDP transport of the TFTP client: one datagram socket per transfer towards
// the device's TFTP server. Requests go to port 69; the server's transfer
// port is learned from the first reply. Datagrams from anywhere else are
// dropped here and never reach the engine.
#include <cstdint>

// IPv4 address and UDP port, both in host byte order.
struct NetAddr {
    uint32_t ip = 0;
    uint16_t port = 0;
};

// How long one receive waits for a datagram.
inline constexpr uint32_t kReceiveTimeoutMs = 100;

// The datagram layer under the transport. The default is a real UDP socket;
// tests install a scripted fake so that a whole transfer, its time-outs
// included, runs without a network and in no time.
class DatagramIo {
public:
    virtual ~DatagramIo() = default;
    // Makes the transfer's socket: receive time-out 100 ms, bound to any
    // local address and an ephemeral port, connected to *peer when peer is
    // not null. A handle, or -1 with the reason on standard error.
    virtual int32_t open(const NetAddr* peer) = 0;
    virtual void close(int32_t handle) = 0;
    // Sends length bytes to to: the count sent, or -1.
    virtual int32_t send(int32_t handle, const uint8_t* data, int32_t length,
                         const NetAddr& to) = 0;
    // Waits up to the 100 ms receive time-out for one datagram: its length
    // and source, or -1 on time-out or any other failure.
    virtual int32_t recv(int32_t handle, uint8_t* buffer, int32_t capacity, NetAddr* from) = 0;
};

// Installs io (not owned) for the next transfers; nullptr goes back to real
// sockets. Only while no transfer runs.
void set_datagram_io(DatagramIo* io);
// The layer in force, for one that wraps it.
DatagramIo& datagram_io();

// Resolves host (dotted IPv4 text first, else a host name: first IPv4
// address) into the server address with port 69 and opens the socket, left
// unconnected when noconnect is set. service and port are not used for
// addressing: the server port is always 69. Socket handle or -1; failures are
// written to standard error only.
int32_t udp_open(const char* host, const char* service, int32_t port, bool noconnect);

// Opens the transport of one transfer (unconnected socket), arms port
// learning. 0 or -1 (reason already on standard error).
int32_t net_open(const char* host, const char* service, int32_t port);

// Closes the transfer's socket; harmless when none is open. The abort path
// may call it from another thread once the transfer's thread has stopped.
void net_close();

// The open socket handle, -1 when none (diagnostics and tests).
int32_t net_socket();

// Sends to the server address (port 69 until the first reply, then the
// learned transfer port). length, or -1 after a failure (reported through
// report_failure).
int32_t net_send(const uint8_t* packet, int32_t length);

// Receives one datagram of the server into buffer: its length, or -1 when
// nothing from the server arrived within the receive time-out or the receive
// failed. The first reply fixes the transfer port (a first reply from port 69
// itself is reported as "Server busy, please try later."). Datagrams from
// another address, or from another port once the port is learned, are
// dropped with a line on standard error; they neither count as a reply nor
// stretch the wait by more than one further time-out.
int32_t net_recv(uint8_t* buffer, int32_t capacity);
