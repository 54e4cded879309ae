// The classification of a device's reply, its status line, and the request
// text built around an arbitrary path and account.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "upgrade/web/board.h"
#include "upgrade/web/http_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ReplyVerdict v = classify_reply(text);
    if (v.state != HttpWaiting && v.state != HttpUnauthorized && v.state != HttpBoardId &&
        v.state != HttpOtherReply)
        std::abort();
    if (v.state != HttpBoardId && v.board_id != 0)
        std::abort();
    // A status is three digits behind "HTTP/...", or none.
    const int status = http_status_of(text);
    if (status < 0 || status > 999 || (status != 0 && !text.starts_with("HTTP/")))
        std::abort();

    // First line: the path; the rest: the account.
    const size_t cut = text.find('\n');
    std::string_view path = text.substr(0, cut);
    std::string_view account = cut == std::string_view::npos ? "" : text.substr(cut + 1);
    char p[kHttpMaxTextLength + 1] = {};
    char a[256] = {};
    std::memcpy(p, path.data(),
                path.size() < kHttpMaxTextLength ? path.size() : kHttpMaxTextLength);
    std::memcpy(a, account.data(), account.size() < 255 ? account.size() : 255);
    char out[1024];
    const int n = build_http_request(p, a, out, sizeof out);
    if (n < 0 || static_cast<size_t>(n) != std::strlen(out) || std::strncmp(out, "GET ", 4) != 0 ||
        std::strcmp(out + n - 4, "\r\n\r\n") != 0)
        std::abort();
    return 0;
}
