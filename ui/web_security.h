// Who may talk to the web display, and the headers that keep its answers to itself.
//
// Every request must carry the token made at start and name the listening address as its
// Host (a foreign name there means DNS rebinding); a request that changes something must
// also come from the page's own origin with a JSON body, which neither a cross-site form
// nor a cross-site script without a preflight can send. This module only decides: the
// server runs these checks before any handler and answers a refusal with its reason.
// docs/web-display.md (Security) gives the rules and their order.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ui::web {

// The header the page's fetch() sends the token in. Requests a browser makes by itself
// (the page, its script, images, the event stream) carry it as the query parameter "token".
inline constexpr char kTokenHeader[] = "X-Veldana-Token";

// 32 random bytes in hex; empty when the system gives none.
std::string MakeToken();

// What the checks read of a request. A header that was not sent is nullopt where sending
// it empty means something else.
struct RequestFacts {
    std::string host;
    std::optional<std::string> tokenHeader;
    std::string tokenQuery;
    std::optional<std::string> origin;
    std::string referer;
    std::string fetchSite;  // Sec-Fetch-Site
    std::string contentType;
};

struct Refusal {
    int status = 0;
    std::string reason;  // what the response says, one line without its newline
};

// Host and token, for every request. `address` is host:port as the Host header must name
// it; the token is compared in constant time.
std::optional<Refusal> CheckCaller(const RequestFacts& request, std::string_view address,
                                   std::string_view token);

// Origin, site and content type, for a request that changes something. `origin` is
// http://host:port.
std::optional<Refusal> CheckChange(const RequestFacts& request, std::string_view origin);

// What a response is, for its headers.
enum class Content {
    kPage,      // the page itself: never framed
    kResource,  // its script, style, data, images, event stream, and every refusal
    kHelp,      // a help page: its own inline style, no script, framed only by the page
};

struct Header {
    std::string_view name;
    std::string_view value;
};

// The headers every response of that content carries.
std::span<const Header> ResponseHeaders(Content content);

}  // namespace ui::web
