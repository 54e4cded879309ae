// The PC's side of the cable behind the flow's seam.
#include <arpa/inet.h>
#include <cerrno>
#include <mutex>
#include <sys/socket.h>
#include <thread>

#include "common/clock.h"
#include "upgrade/core/exit_cleanup.h"
#include "upgrade/core/run_log.h"
#include "upgrade/core/thread_start.h"
#include "upgrade/flow/broken_link.h"
#include "upgrade/flow/real_ops.h"
#include "upgrade/localnet/net_helper.h"
#include "upgrade/localnet/temporary_address.h"

namespace {

// The address given to a bare adapter: renewed by a thread of its own well
// within its lifetime, whatever the dialog does meanwhile (a box may wait
// for the person for minutes while no tick runs), until the process ends.
constexpr uint32_t kRenewMs = kTemporaryAddressLifetimeS * 1000 / 3;
// A day of renewals at most: the loop ends even where nothing stops it.
constexpr uint32_t kMostRenewals = 24 * 3600 * 1000 / kRenewMs;

std::mutex g_bareMutex;
NetRequest g_bare;  // the add, as renewed
bool g_hasBare = false;
std::jthread g_renewer;

void renew_loop(std::stop_token st)
{
    for (uint32_t i = 0; i < kMostRenewals; ++i) {
        // Once lanflash-net has gone (and removed the address), a renewal
        // would start it afresh and add the address again.
        if (!clock_source().sleep_ms(kRenewMs, st) || exit_cleanups_started() ||
            net_helper_pid() == 0)
            return;
        NetRequest r;
        {
            const std::lock_guard lock(g_bareMutex);
            r = g_bare;
        }
        if (const int rc = net_helper_request(r); rc != 0)
            run_log("device",
                    "the adapter's address was not renewed (error " + std::to_string(-rc) + ")");
    }
}

// Exit cleanup: the renewals stop, then the address goes (lanflash-net
// would remove it too when its socket closes).
void remove_bare_address()
{
    std::jthread renewer;
    NetRequest r;
    {
        const std::lock_guard lock(g_bareMutex);
        renewer = std::move(g_renewer);
        if (!g_hasBare)
            return;
        g_hasBare = false;
        r = g_bare;
    }
    renewer.request_stop();
    if (renewer.joinable())
        renewer.join();
    r.op = NetOp::AddressRemove;
    if (net_helper_request(r) == 0)
        run_log("device", "the adapter's address was removed");
}

}  // namespace

bool held_for_the_adapter(const char* address)
{
    in_addr a{};
    if (address == nullptr || inet_pton(AF_INET, address, &a) != 1)
        return false;
    const std::lock_guard lock(g_bareMutex);
    return g_hasBare && g_bare.address.s_addr == a.s_addr;
}

std::string RealFlowOps::no_answer_note() { return device_link_note(device_); }

bool RealFlowOps::look_at_cable(std::vector<Adapter>& out) { return list_candidates(out) == 0; }

bool RealFlowOps::device_answers_echo(const std::string& device)
{
    return echo_once(device) != EchoFact::Silent;
}

ArpResult RealFlowOps::probe_arp(const Adapter& a, const std::string& target,
                                 const ArpSchedule& schedule, MacAddress* mac)
{
    in_addr t{};
    UniqueFd fd;
    if (inet_pton(AF_INET, target.c_str(), &t) != 1 || net_helper_arp_socket(a.index, &fd) != 0)
        return ArpResult::Failed;
    return arp_probe(fd.get(), a.mac, t, schedule, mac);
}

int RealFlowOps::add_adapter_address(const std::string& address, uint32_t adapter)
{
    NetRequest r;
    r.op = NetOp::AddressAdd;
    if (inet_pton(AF_INET, address.c_str(), &r.address) != 1)
        return -EINVAL;
    r.prefix = 24;
    r.number = kTemporaryAddressLifetimeS;
    // Before the address exists: whatever ends the process after the add
    // finds it.
    register_exit_cleanup(remove_bare_address);
    const std::lock_guard lock(g_bareMutex);
    if (exit_cleanups_started())
        return -ECANCELED;
    if (g_hasBare)
        return -EEXIST;
    int rc = net_helper_choose_device(device_.address());
    if (rc == 0)
        rc = net_helper_choose_adapter(adapter);
    if (rc == 0)
        rc = net_helper_request(r);
    if (rc != 0)
        return rc;
    // Unrenewed, the address would lapse mid-run: without the renewer it
    // is taken back and the add fails.
    if (std::string problem; !start_thread(g_renewer, "address renewal", problem, renew_loop)) {
        report_error(problem);
        r.op = NetOp::AddressRemove;
        net_helper_request(r);
        return -EAGAIN;
    }
    g_bare = r;
    g_hasBare = true;
    return 0;
}

int RealFlowOps::may_keep_to(const std::string& adapter)
{
    const UniqueFd probe(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe)
        return -errno;
    return setsockopt(probe.get(), SOL_SOCKET, SO_BINDTODEVICE, adapter.c_str(),
                      static_cast<socklen_t>(adapter.size() + 1)) == 0
               ? 0
               : -errno;
}
