// Reads arbitrary bytes as a request to lanflash-net: no crash, no read past
// the message; a request that parses formats back to the same text and
// parses again to the same request; the checks answer every request in a
// fresh and in a chosen session without touching anything.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/net_request.h"
#include "netpriv/checks.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    NetRequest request;
    if (!parse_net_request(text, &request))
        return 0;
    if (format_net_request(request) != text)
        std::abort();
    NetRequest again;
    if (!parse_net_request(format_net_request(request), &again) ||
        format_net_request(again) != text)
        std::abort();
    NetSession fresh;
    NetSession chosen{true, {htonl(0xc0a80001u)}, 2, true, {htonl(0xc0a80063u)}, 24};
    const int a = check_net_request(fresh, request);
    const int b = check_net_request(chosen, request);
    if (a > 0 || b > 0)
        std::abort();
    return 0;
}
