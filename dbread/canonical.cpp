/*
 * Turns hosts, paths and whole URLs into one canonical text so that different spellings compare
 * equal. CanonicalizeUrl splits a URL into scheme, authority and path, drops the user info and the
 * default port, and passes the host to CanonicalizeHost. It passes the path to CanonicalizePath
 * and AlternatePaths. CanonicalizeHost undoes percent-encoding, maps non-ASCII names through
 * libidn2, and sorts the result into an IPv4, IPv6 or name host. CanonicalizePath re-encodes byte
 * by byte and then hands the text to JoinSegments for slash and dot-segment clean-up. The
 * functions keep no state between calls.
 */
#include "dbread/canonical.h"

#include <arpa/inet.h>
#include <idn2.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "base/ascii.h"
#include "base/hex.h"
#include "base/inet.h"

namespace dbread {
namespace {

constexpr std::size_t kMaxLabel = 63;
constexpr std::size_t kMaxName = 253;

// RFC 3986's unreserved characters: an encoding of one of these means the character.
bool Unreserved(unsigned char c) {
    // base::IsAlnum is given the byte as a char, so a byte of 0x80 or above counts as reserved and
    // stays encoded.
    return base::IsAlnum(static_cast<char>(c)) || c == '-' || c == '.' || c == '_' || c == '~';
}

// What may stand raw in a canonical path besides the unreserved characters. ',' is left out
// (encoded): the databases' path keys end at a ','.
bool PathRaw(unsigned char c) {
    switch (c) {
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ';':
        case '=':
        case ':':
        case '@':
            return true;
        default:
            return Unreserved(c);
    }
}

void AppendEncoded(std::string& out, unsigned char c) {
    out += '%';
    // Upper-case hex, so a blank becomes "%20" and the encoding is the same whatever case it came
    // in.
    base::AppendHexByte(out, c, base::HexCase::kUpper);
}

// The value of the %XX at `i`, or -1.
int EncodedAt(std::string_view s, std::size_t i) {
    // Both hex digits must fit in the string: "%4" at the end gives -1, while "%2F" gives 47.
    if (s[i] != '%' || i + 2 >= s.size()) return -1;
    const int hi = base::HexDigitValue(s[i + 1]);
    const int lo = base::HexDigitValue(s[i + 2]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// Browsers take a host whose last label is a number as an IPv4 address (and refuse it when
// it is none).
bool EndsInNumber(std::string_view host) {
    const std::size_t dot = host.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (last.empty()) return false;
    // "0x" followed by hex digits counts as a number, and so does a bare "0x"; "a.0x1F" and
    // "a.123" count, "a.b1" does not.
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
        for (char c : last.substr(2))
            if (base::HexDigitValue(c) < 0) return false;
        return true;
    }
    for (char c : last)
        if (!base::IsDigit(c)) return false;
    return true;
}

bool CanonicalIPv6(std::string_view inner, CanonicalHost& host, std::string& error) {
    // 45 characters is the longest textual IPv6 form, the IPv4-mapped form included; anything
    // longer is refused before parsing.
    if (inner.empty() || inner.size() > 45) {
        error = "not an IPv6 address";
        return false;
    }
    const std::string text(inner);
    in6_addr a{};
    if (::inet_pton(AF_INET6, text.c_str(), &a) != 1) {
        error = "not an IPv6 address";
        return false;
    }
    static constexpr std::array<std::uint8_t, 12> kMapped = {0, 0, 0, 0, 0,    0,
                                                             0, 0, 0, 0, 0xFF, 0xFF};
    // The first 12 bytes of an IPv4-mapped address (::ffff:0:0/96), which is handled as the IPv4
    // address it carries.
    if (std::equal(kMapped.begin(), kMapped.end(), a.s6_addr)) {
        host.kind = HostKind::kIPv4;
        host.address = static_cast<std::uint32_t>(a.s6_addr[12]) |
                       static_cast<std::uint32_t>(a.s6_addr[13]) << 8 |
                       static_cast<std::uint32_t>(a.s6_addr[14]) << 16 |
                       static_cast<std::uint32_t>(a.s6_addr[15]) << 24;
        host.text = base::DottedAddress(host.address);
        return true;
    }
    char out[INET6_ADDRSTRLEN];
    ::inet_ntop(AF_INET6, &a, out, sizeof out);
    host.kind = HostKind::kIPv6;
    host.text = std::string("[") + out + "]";
    return true;
}

// A name in its ASCII form: UTS 46 mapping and IDNA 2008 (non-transitional, as browsers
// now do), or the transitional rules when those refuse it.
bool ToAscii(const std::string& name, std::string& out) {
    char* result = nullptr;
    int rc =
        idn2_lookup_u8(reinterpret_cast<const uint8_t*>(name.c_str()),
                       reinterpret_cast<uint8_t**>(&result), IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    // The second call uses the transitional rules, for names that the non-transitional rules
    // refuse.
    if (rc != IDN2_OK) {
        result = nullptr;
        rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(name.c_str()),
                            reinterpret_cast<uint8_t**>(&result),
                            IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
    }
    if (rc != IDN2_OK || result == nullptr) return false;
    out = result;
    // libidn2 allocates the result, so it is freed with idn2_free once it has been copied.
    idn2_free(result);
    return true;
}

bool HostLabelChar(unsigned char c) {
    // Only lower-case letters are accepted, because the name has already been lowered when this
    // runs; '_' is allowed as well.
    return (c >= 'a' && c <= 'z') || base::IsDigit(static_cast<char>(c)) || c == '-' || c == '_';
}

// Merges repeated slashes and removes dot segments: "." goes, ".." takes the segment
// before it away. The path keeps a final slash when it had one or ended in a dot segment.
std::string JoinSegments(std::string_view text) {
    std::vector<std::string_view> segments;
    bool trailingSlash = false;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t j = text.find('/', i);
        if (j == std::string_view::npos) j = text.size();
        const std::string_view seg = text.substr(i, j - i);
        i = j + 1;
        if (seg.empty()) continue;
        if (seg == "." || seg == "..") {
            // ".." at the root has nothing to remove and is dropped. "/a/b/.." gives "/a/", and
            // "/a/.." gives "/".
            if (seg == ".." && !segments.empty()) segments.pop_back();
            trailingSlash = true;
            continue;
        }
        segments.push_back(seg);
        trailingSlash = false;
    }
    // An empty segment list still gives "/", which is why the path never comes out empty.
    if (!text.empty() && text.back() == '/') trailingSlash = true;
    std::string out = "/";
    for (std::size_t k = 0; k < segments.size(); ++k) {
        if (k > 0) out += '/';
        out += segments[k];
    }
    if (trailingSlash && !segments.empty()) out += '/';
    return out;
}

int DefaultPort(std::string_view scheme) {
    // 0 means the scheme has no default, so CanonicalizeUrl keeps every explicit port for it.
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return 0;
}

bool IsSlash(char c) {
    return c == '/' || c == '\\';
}

// Where an authority ends: at the first '/', '\\', '?' or '#' (npos when none).
std::size_t AuthorityEnd(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '/' || c == '\\' || c == '?' || c == '#') return i;
    }
    return std::string_view::npos;
}

}  // namespace

bool CanonicalizeHost(std::string_view raw, CanonicalHost& host, std::string& error) {
    // Reset first, so a refused host leaves nothing from an earlier call.
    host = CanonicalHost{};
    if (raw.empty()) {
        error = "no host";
        return false;
    }
    if (raw.front() == '[') {
        if (raw.back() != ']') {
            error = "an IPv6 address without its ']'";
            return false;
        }
        return CanonicalIPv6(raw.substr(1, raw.size() - 2), host, error);
    }
    // A loose bound on the raw text of 1012 bytes, checked before decoding; the exact 253-byte
    // limit is checked once the name is decoded and mapped.
    if (raw.size() > 4 * kMaxName) {
        error = "a host name over 253 bytes";
        return false;
    }
    // Percent-encoding undone, letters lowered; non-ASCII bytes go to the IDNA mapping.
    std::string name;
    bool ascii = true;
    if (raw.find('%') == std::string_view::npos) {
        name.assign(raw);
        for (char& ch : name) {
            const auto c = static_cast<unsigned char>(ch);
            if (c == 0) {
                error = "not a host name";
                return false;
            }
            if (c >= 0x80) ascii = false;
            ch = base::ToLower(ch);
        }
    } else {
        name.reserve(raw.size());
        for (std::size_t i = 0; i < raw.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(raw[i]);
            if (c == '%') {
                const int v = EncodedAt(raw, i);
                if (v < 0) {
                    error = "a '%' in the host that starts no encoding";
                    return false;
                }
                c = static_cast<unsigned char>(v);
                i += 2;
            }
            // A NUL or a '%' is refused whether it stood raw or came from decoding, so "%25"
            // cannot bring a '%' into the name.
            if (c == 0 || c == '%') {
                error = "not a host name";
                return false;
            }
            if (c >= 0x80) ascii = false;
            name += base::ToLower(static_cast<char>(c));
        }
    }
    if (!ascii) {
        std::string mapped;
        if (!ToAscii(name, mapped)) {
            error = "an internationalised name that cannot be written in ASCII";
            return false;
        }
        name = std::move(mapped);
        // The IDNA output is lowered again, so hosts compare in a single case.
        for (char& c : name) c = base::ToLower(c);
    }
    while (!name.empty() && name.back() == '.') name.pop_back();
    if (name.empty()) {
        error = "no host";
        return false;
    }
    // Checked before the name rules, so inet_aton spellings such as "0x7f.1" become dotted
    // addresses, while "example.123" is refused.
    if (EndsInNumber(name)) {
        if (!base::ParseInetAton(name, host.address)) {
            error = "a host that ends in a number but is no IPv4 address";
            return false;
        }
        host.kind = HostKind::kIPv4;
        host.text = base::DottedAddress(host.address);
        return true;
    }
    if (name.size() > kMaxName) {
        error = "a host name over 253 bytes";
        return false;
    }
    std::size_t label = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '.') {
            // This catches a leading dot, as in ".a", and a double dot, as in "a..b"; trailing
            // dots were removed above.
            if (label == 0) {
                error = "a host name with an empty label";
                return false;
            }
            if (label > kMaxLabel) {
                error = "a host name with a label over 63 bytes";
                return false;
            }
            label = 0;
            continue;
        }
        if (!HostLabelChar(static_cast<unsigned char>(name[i]))) {
            error = "not a host name";
            return false;
        }
        ++label;
    }
    host.kind = HostKind::kName;
    host.text = std::move(name);
    return true;
}

std::string CanonicalizePath(std::string_view raw) {
    std::string text;
    text.reserve(raw.size() + 8);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        // Only the part before the query or fragment is a path.
        if (c == '?' || c == '#') break;
        if (c == '\\' || c == '/') {
            text += '/';
            continue;
        }
        if (c == '%') {
            const int v = EncodedAt(raw, i);
            if (v < 0) {
                // A '%' that starts no valid encoding is itself encoded, so "%zz" becomes "%25zz".
                text += "%25";
                continue;
            }
            i += 2;
            const auto d = static_cast<unsigned char>(v);
            // An encoded '/' joins the path as a separator, and unreserved characters are decoded:
            // "%7e" becomes '~', while "%3b" becomes "%3B". This also turns "%2e" into '.', so
            // JoinSegments sees it as a dot segment.
            if (d == '/') {
                text += '/';
            } else if (Unreserved(d)) {
                text += static_cast<char>(d);
            } else {
                AppendEncoded(text, d);
            }
            continue;
        }
        if (PathRaw(c)) {
            text += static_cast<char>(c);
        } else {
            AppendEncoded(text, c);
        }
    }
    // Most paths have nothing to merge or remove.
    if (!text.empty() && text[0] == '/' && text.find("//") == std::string::npos &&
        text.find("/.") == std::string::npos)
        return text;
    // Also reached by paths that do not start with '/', such as "" or "a/b", which come out as "/"
    // and "/a/b".
    return JoinSegments(text);
}

bool CanonicalizeUrl(std::string_view raw, CanonicalUrl& url, std::string& error) {
    url = CanonicalUrl{};
    while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t')) raw.remove_prefix(1);
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t')) raw.remove_suffix(1);
    if (raw.empty()) {
        error = "no URL";
        return false;
    }
    for (char ch : raw) {
        const auto c = static_cast<unsigned char>(ch);
        // After the outer blanks are trimmed, any remaining byte of 32 or below, or 0x7F, refuses
        // the URL.
        if (c <= 32 || c == 0x7F) {
            error = "the URL holds a blank or a control character";
            return false;
        }
    }
    // A scheme: a letter, then letters, digits, '+', '-', '.', up to a ':'.
    std::size_t colon = std::string_view::npos;
    if (base::IsAlpha(raw[0])) {
        std::size_t i = 1;
        while (i < raw.size() && (base::IsAlpha(raw[i]) || base::IsDigit(raw[i]) || raw[i] == '+' ||
                                  raw[i] == '-' || raw[i] == '.'))
            ++i;
        if (i < raw.size() && raw[i] == ':') colon = i;
    }
    std::string_view rest = raw;
    if (colon != std::string_view::npos) {
        const std::string_view after = raw.substr(colon + 1);
        if (after.size() >= 2 && IsSlash(after[0]) && IsSlash(after[1])) {
            url.form = UrlForm::kAbsolute;
            url.scheme.assign(raw.substr(0, colon));
            for (char& c : url.scheme) c = base::ToLower(c);
            rest = after;
            while (!rest.empty() && IsSlash(rest.front())) rest.remove_prefix(1);
        } else {
            // "host:port" (a CONNECT target) or a scheme without its "//".
            bool port = !after.empty() && after.size() <= 5;
            for (char c : after) port = port && base::IsDigit(c);
            if (!port) {
                error = "a scheme not followed by \"//\" and a host";
                return false;
            }
            url.form = UrlForm::kAuthority;
        }
    } else {
        // No scheme: a CONNECT target "host:port" ("[v6]:port"), or "host/path" taken as http.
        url.form = UrlForm::kAbsolute;
        url.scheme = "http";
        if (raw.front() == '[' || AuthorityEnd(raw) == std::string_view::npos) {
            const std::size_t close = raw.front() == '[' ? raw.find(']') : 0;
            const std::size_t c = raw.find(':', close == std::string_view::npos ? 0 : close);
            if (c != std::string_view::npos && AuthorityEnd(raw) == std::string_view::npos &&
                c + 1 < raw.size()) {
                url.form = UrlForm::kAuthority;
                url.scheme.clear();
            }
        }
    }

    const std::size_t end = AuthorityEnd(rest);
    std::string_view authority = rest.substr(0, end);
    const std::string_view pathPart =
        end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // User info ends at the last '@': "a@b@host" leaves "host".
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view hostText = authority, portText;
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            error = "an IPv6 address without its ']'";
            return false;
        }
        hostText = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                error = "something after an IPv6 address";
                return false;
            }
            portText = after.substr(1);
        }
    } else if (const std::size_t c = authority.rfind(':'); c != std::string_view::npos) {
        hostText = authority.substr(0, c);
        portText = authority.substr(c + 1);
    }
    // Up to five digits, then at most 65535. No port text gives 0.
    if (portText.size() > 5) {
        error = "not a port";
        return false;
    }
    long port = 0;
    for (char c : portText) {
        if (!base::IsDigit(c)) {
            error = "not a port";
            return false;
        }
        port = port * 10 + (c - '0');
    }
    if (port > 65535) {
        error = "not a port";
        return false;
    }
    if (url.form == UrlForm::kAuthority && (portText.empty() || port == 0)) {
        error = "a CONNECT target without its port";
        return false;
    }
    if (!CanonicalizeHost(hostText, url.host, error)) return false;
    url.port = url.form == UrlForm::kAbsolute && port == DefaultPort(url.scheme)
                   ? 0
                   : static_cast<int>(port);

    if (url.form == UrlForm::kAuthority) {
        url.path = "/";
        url.text = url.host.text + ":" + std::to_string(url.port);
        return true;
    }
    url.path = CanonicalizePath(pathPart);
    // Built from the raw path, because the ambiguities it looks for are lost once the path is
    // canonical.
    url.alternatePaths = AlternatePaths(pathPart);
    url.text = url.scheme + "://" + url.host.text;
    if (url.port != 0) url.text += ":" + std::to_string(url.port);
    url.text += url.path;
    return true;
}

std::vector<std::string> AlternatePaths(std::string_view raw) {
    std::vector<std::string> out;
    // Most paths hold neither a ';' nor an encoded '#' or '?': one reading only.
    bool ambiguous = false;
    for (std::size_t i = 0; i < raw.size() && !ambiguous; ++i) {
        const char c = raw[i];
        if (c == '?' || c == '#') break;
        // The scan stops at the first raw '?' or '#', since nothing after them is part of the
        // path. It accepts "%3F" and "%3f", but only "%23" for '#'.
        ambiguous = c == ';' || (c == '%' && i + 2 < raw.size() &&
                                 ((raw[i + 1] == '2' && raw[i + 2] == '3') ||
                                  (raw[i + 1] == '3' && (raw[i + 2] == 'F' || raw[i + 2] == 'f'))));
    }
    if (!ambiguous) return out;
    const std::string canonical = CanonicalizePath(raw);
    auto add = [&](std::string p) {
        // A reading equal to the canonical path, or already listed, is skipped; this keeps `out`
        // empty when no reading differs.
        if (p == canonical) return;
        for (const std::string& q : out)
            if (q == p) return;
        out.push_back(std::move(p));
    };
    raw = raw.substr(0, raw.find_first_of("?#"));
    // Cut at an encoded '#' or '?'.
    std::string_view cut = raw;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const int v = EncodedAt(raw, i);
        // "/a%3Fb/c" is cut to "/a", which adds the alternate path "/a".
        if (v == '#' || v == '?') {
            cut = raw.substr(0, i);
            break;
        }
    }
    // Without the ";parameters" of each segment.
    auto stripped = [](std::string_view p) {
        std::string text;
        bool skipping = false;
        for (char c : p) {
            // Skipping runs from a ';' to the next separator: "/a;x/b" gives "/a/b", and
            // "/..;/admin" gives "/../admin", which becomes "/admin" once canonical.
            if (c == '/' || c == '\\')
                skipping = false;
            else if (c == ';')
                skipping = true;
            if (!skipping) text += c;
        }
        return text;
    };
    if (cut.size() != raw.size()) add(CanonicalizePath(cut));
    if (raw.find(';') != std::string_view::npos) {
        add(CanonicalizePath(stripped(raw)));
        // Both the full path and the cut one are stripped, since a server may do either, both or
        // neither.
        add(CanonicalizePath(stripped(cut)));
    }
    return out;
}

std::string DecodeHelperField(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        const int v = EncodedAt(field, i);
        // Each valid %XX is decoded once and not again: "%2541" gives "%41", and "%00" gives a
        // NUL. A '%' not followed by two hex digits stays as it is.
        if (v >= 0) {
            out += static_cast<char>(v);
            i += 2;
        } else {
            out += field[i];
        }
    }
    return out;
}

}  // namespace dbread
