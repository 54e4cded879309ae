// The order and the decisions of the connection check, on scripted steps:
// which address is tried how, what a refusal skips, what is left behind.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "netreach/connection_check.h"
#include "netreach/discovery.h"

namespace {

// Replays the connection check against scripted steps, with no network touched. Each test fills in
// the inputs, passes the object to run_connection_check and compares the return value and log,
// where most tests expect the exact sequence, so an extra, missing or reordered step fails.
// Discovery results reach the check through the globals g_deviceAddress and g_deviceInterface,
// which listen_for_device sets here. Both route methods remember the local address in lastLocal,
// and device_reachable answers according to it, so a ping depends on the route tried just before.
// The log only grows, hence a new object for each run.
class ScriptedOps final : public ReachOps {
public:
    std::string discovered;  // device address the listener finds; "" none
    uint32_t arrivedOn = 0;  // the interface its datagram came in on; 0 none
    int listenResult = 0;
    int listResult = 0;
    std::vector<LocalAddress> addresses;
    std::set<std::string> refusedRoutes;  // local addresses whose route is refused
    std::set<std::string> answering;      // local addresses from which the device answers
    std::vector<std::string> log;
    std::string lastLocal;

    int listen_for_device() override
    {
        log.push_back("listen");
        // With nothing discovered the global keeps what it held before listening, which lets the
        // tests see the default address the check starts from.
        if (!discovered.empty())
            std::strcpy(g_deviceAddress, discovered.c_str());
        g_deviceInterface = arrivedOn;
        return listenResult;
    }
    int local_addresses(std::vector<LocalAddress>& out) override
    {
        // Adds no log line, so a run that ends at the address list shows the same log as one that
        // ends at the listener.
        out = addresses;
        return listResult;
    }
    void delete_device_routes(const char* device) override
    {
        log.push_back(std::string("delete routes ") + device);
    }
    void delete_device_arp_entry(const char* device) override
    {
        log.push_back(std::string("delete arp ") + device);
    }
    void add_route_by_command(const char* device, const char* local) override
    {
        // The mask and metric are fixed text of this fake, not arguments from the check; only the
        // two addresses show what the check chose.
        log.push_back(std::string("command add ") + device + " mask 255.255.255.255 " + local +
                      " metric 1");
        // This step returns nothing, so refusedRoutes has no effect on it; a scripted refusal
        // works through set_host_route alone.
        lastLocal = local;
    }
    int set_host_route(const char* destination, const char* mask, const char* next_hop,
                       const char* interface_address, uint32_t metric) override
    {
        log.push_back(std::string("set route ") + destination + " " + mask + " " + next_hop + " " +
                      interface_address + " " + std::to_string(metric));
        lastLocal = interface_address;
        // Zero means refused here, while zero from device_reachable means the device answered.
        return refusedRoutes.count(interface_address) ? 0 : 1;
    }
    void pump_messages(uint32_t ms) override { log.push_back("pump " + std::to_string(ms)); }
    int device_reachable(const char* device) override
    {
        log.push_back(std::string("ping ") + device);
        return answering.count(lastLocal) ? 0 : -1;
    }
    int write_result_file(const char* device, const char* local) override
    {
        log.push_back(std::string("write ") + device + " " + local);
        return 0;
    }
};

LocalAddress at(const char* text, uint32_t index)
{
    return {"if" + std::to_string(index), index, text};
}

using Log = std::vector<std::string>;

TEST(ConnectionCheck, SameNetworkTakesTheRouteCommandAndWritesTheAnsweringAddress)
{
    ScriptedOps ops;
    ops.addresses = {at("127.0.0.1", 1), at("0.0.0.0", 2), at("192.168.0.99", 3)};
    ops.answering = {"192.168.0.99"};
    EXPECT_EQ(run_connection_check(ops), 0);
    EXPECT_EQ(ops.log,
              (Log{"listen", "delete routes 192.168.0.1", "delete arp 192.168.0.1",
                   "command add 192.168.0.1 mask 255.255.255.255 192.168.0.99 metric 1", "pump 400",
                   "pump 600", "ping 192.168.0.1", "write 192.168.0.1 192.168.0.99"}));
}

TEST(ConnectionCheck, OtherNetworkWritesAHostRouteThroughTheLocalAddress)
{
    ScriptedOps ops;
    ops.discovered = "192.168.1.1";
    ops.addresses = {at("192.168.0.99", 2)};
    ops.answering = {"192.168.0.99"};
    EXPECT_EQ(run_connection_check(ops), 0);
    EXPECT_EQ(ops.log, (Log{"listen", "delete routes 192.168.1.1", "delete arp 192.168.1.1",
                            "set route 192.168.1.1 255.255.255.255 192.168.1.1 192.168.0.99 1",
                            "pump 600", "ping 192.168.1.1", "write 192.168.1.1 192.168.0.99"}));
}

TEST(ConnectionCheck, RefusedRouteSkipsTheRestOfThatInterfaceOnly)
{
    ScriptedOps ops;
    ops.discovered = "10.0.0.138";
    ops.addresses = {at("192.168.5.10", 2), at("10.0.0.50", 2), at("172.16.0.5", 3)};
    ops.refusedRoutes = {"192.168.5.10"};
    ops.answering = {"10.0.0.50", "172.16.0.5"};
    EXPECT_EQ(run_connection_check(ops), 0);
    EXPECT_EQ(ops.log, (Log{"listen", "delete routes 10.0.0.138", "delete arp 10.0.0.138",
                            "set route 10.0.0.138 255.255.255.255 10.0.0.138 192.168.5.10 1",
                            "delete routes 10.0.0.138", "delete arp 10.0.0.138",
                            "set route 10.0.0.138 255.255.255.255 10.0.0.138 172.16.0.5 1",
                            "pump 600", "ping 10.0.0.138", "write 10.0.0.138 172.16.0.5"}));
}

// The device's datagram came in on interface 3: the addresses of the other
// interfaces are not tried, though the device would answer there too (a
// neighbour on another link answering for its address).
TEST(ConnectionCheck, OnlyTheInterfaceTheDatagramCameInOnIsTried)
{
    ScriptedOps ops;
    ops.discovered = "192.168.0.1";
    ops.arrivedOn = 3;
    ops.addresses = {at("192.168.0.50", 2), at("192.168.0.99", 3), at("10.0.0.5", 4)};
    ops.answering = {"192.168.0.50", "192.168.0.99", "10.0.0.5"};
    EXPECT_EQ(run_connection_check(ops), 0);
    EXPECT_EQ(ops.log,
              (Log{"listen", "delete routes 192.168.0.1", "delete arp 192.168.0.1",
                   "command add 192.168.0.1 mask 255.255.255.255 192.168.0.99 metric 1", "pump 400",
                   "pump 600", "ping 192.168.0.1", "write 192.168.0.1 192.168.0.99"}));
    // The next run starts from any interface again.
    ScriptedOps next;
    // arrivedOn stays 0 here, and the fake listener stores that in g_deviceInterface; zero names
    // no interface, so the address on interface 2 is tried.
    next.addresses = {at("192.168.0.50", 2)};
    next.answering = {"192.168.0.50"};
    EXPECT_EQ(run_connection_check(next), 0);
    EXPECT_EQ(next.log.back(), "write 192.168.0.1 192.168.0.50");
}

TEST(ConnectionCheck, NoAnswerClearsTheDeviceRoutesOnceMoreAndWritesNothing)
{
    ScriptedOps ops;
    ops.addresses = {at("192.168.0.99", 2), at("192.168.7.2", 3)};
    EXPECT_EQ(run_connection_check(ops), -1);
    // The closing cleanup deletes routes only; before each attempt the ARP entry is deleted as
    // well, so an ARP line at the end would fail here.
    EXPECT_EQ(ops.log.back(), "delete routes 192.168.0.1");
    for (const std::string& line : ops.log)
        EXPECT_EQ(line.rfind("write", 0), std::string::npos) << line;
    EXPECT_EQ(std::count(ops.log.begin(), ops.log.end(), "ping 192.168.0.1"), 2);
}

TEST(ConnectionCheck, ListenerOrAddressListFailureEndsAtOnce)
{
    ScriptedOps silent;
    silent.listenResult = -1;
    // A usable address is scripted so that a check which ignored the listener's failure would go
    // on and add steps to the log.
    silent.addresses = {at("192.168.0.99", 2)};
    EXPECT_EQ(run_connection_check(silent), -1);
    EXPECT_EQ(silent.log, Log{"listen"});

    ScriptedOps noList;
    noList.listResult = -1;
    EXPECT_EQ(run_connection_check(noList), -1);
    EXPECT_EQ(noList.log, Log{"listen"});
}

TEST(ConnectionCheck, EachRunStartsFromTheDefaultDeviceAddress)
{
    ScriptedOps first;
    first.discovered = "10.0.0.138";
    run_connection_check(first);
    ScriptedOps second;  // its datagram did not match
    second.addresses = {at("192.168.0.99", 2)};
    run_connection_check(second);
    EXPECT_STREQ(g_deviceAddress, "192.168.0.1");
}

}  // namespace
