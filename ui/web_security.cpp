#include "ui/web_security.h"

#include <sys/random.h>

#include <array>
#include <cerrno>

#include "base/hex.h"

namespace ui::web {

namespace {

// Compares without stopping at the first difference, so that timing tells nothing.
bool SameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size() || a.empty()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

constexpr std::string_view kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
    "connect-src 'self'; frame-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";
constexpr std::string_view kHelpPolicy =
    "default-src 'none'; style-src 'self' 'unsafe-inline'; img-src 'self'; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'self'";

// What every response carries, followed by what its content adds.
template <std::size_t N>
constexpr auto WithCommonHeaders(const Header (&own)[N]) {
    constexpr Header common[] = {{"Cache-Control", "no-store"},
                                 {"X-Content-Type-Options", "nosniff"},
                                 {"Referrer-Policy", "no-referrer"},
                                 {"Cross-Origin-Resource-Policy", "same-origin"}};
    std::array<Header, std::size(common) + N> all{};
    std::size_t at = 0;
    for (const Header& h : common) all[at++] = h;
    for (const Header& h : own) all[at++] = h;
    return all;
}

constexpr auto kPageHeaders = WithCommonHeaders(
    {Header{"Content-Security-Policy", kPagePolicy}, Header{"X-Frame-Options", "DENY"}});
constexpr auto kResourceHeaders =
    WithCommonHeaders({Header{"Content-Security-Policy", kPagePolicy}});
constexpr auto kHelpHeaders = WithCommonHeaders({Header{"Content-Security-Policy", kHelpPolicy}});

}  // namespace

std::string MakeToken() {
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {};
        }
        got += static_cast<std::size_t>(n);
    }
    return base::HexBytes(bytes, base::HexCase::kLower);
}

std::optional<Refusal> CheckCaller(const RequestFacts& request, std::string_view address,
                                   std::string_view token) {
    // A page of another site that got the browser to resolve its name to us (DNS
    // rebinding) sends its own name as Host.
    if (request.host != address)
        return Refusal{403, "forbidden: the Host header must name " + std::string(address)};
    const std::string& given = request.tokenHeader ? *request.tokenHeader : request.tokenQuery;
    if (given.empty()) return Refusal{401, "unauthorized: the token is missing"};
    if (!SameSecret(given, token)) return Refusal{401, "unauthorized: the token is wrong"};
    return std::nullopt;
}

std::optional<Refusal> CheckChange(const RequestFacts& request, std::string_view origin) {
    // Only the page itself changes anything: a page of another origin may make the
    // browser send a request with the token it stole, but not with our Origin.
    if (request.origin) {
        if (*request.origin != origin)
            return Refusal{403, "forbidden: the request comes from another origin"};
    } else if (!request.referer.empty() &&
               !request.referer.starts_with(std::string(origin) + "/")) {
        return Refusal{403, "forbidden: the request comes from another origin"};
    }
    if (!request.fetchSite.empty() && request.fetchSite != "same-origin" &&
        request.fetchSite != "none")
        return Refusal{403, "forbidden: the request comes from another site"};
    // A plain HTML form cannot send JSON: this keeps cross-site form posts out.
    std::string_view type = request.contentType;
    if (type.substr(0, type.find(';')) != "application/json")
        return Refusal{415, "unsupported media type: input is application/json"};
    return std::nullopt;
}

std::span<const Header> ResponseHeaders(Content content) {
    switch (content) {
        case Content::kPage:
            return kPageHeaders;
        case Content::kHelp:
            return kHelpHeaders;
        case Content::kResource:
            break;
    }
    return kResourceHeaders;
}

}  // namespace ui::web
