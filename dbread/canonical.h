// What a request's URL stands for: the one canonical form in which the filter, the Squid
// helper, veldana-filter check, the blocklist import and the console's own site entries
// compare hosts and paths. Every spelling of a URL that a browser, a client or an origin
// server takes for the same resource gives the same form here. Pure code, no global state.
//
// Host: lower case, trailing dots dropped, percent-encoding undone, internationalised names
// in their ASCII form (IDNA 2008 with the UTS 46 mapping, libidn2), an IPv4 address in any
// form inet_aton accepts (base::ParseInetAton) turned into its dotted form, an IPv4-mapped
// IPv6 literal into its IPv4 address, other IPv6 literals in their compressed form in
// brackets. Refused: an empty label, a label over 63 or a name over 253 bytes, a character
// no host name holds, a name whose last label is a number but that is no address (as
// browsers refuse it).
//
// Path, for matching: the text before '?' or '#'; '\' taken as '/' (as browsers do);
// percent-encoding of unreserved characters and of '/' undone, every other encoding in
// upper-case hex, every byte that may not stand raw in a path (controls, blanks, non-ASCII,
// a '%' that starts no encoding) encoded; repeated slashes merged; dot segments removed
// (RFC 3986 5.2.4, also "%2e" spellings). It always begins with '/'.
//
// URL: "scheme://[userinfo@]host[:port][/path][?query][#fragment]" (the separators may be
// '\' too), or "host:port" for a CONNECT. A scheme must be followed by "//" and an
// authority; user info and the scheme's default port are dropped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dbread {

enum class HostKind { kName, kIPv4, kIPv6 };

struct CanonicalHost {
    std::string text;  // the canonical name, dotted address or "[v6]"
    HostKind kind = HostKind::kName;
    std::uint32_t address = 0;  // the address word (first octet in the lowest byte), kIPv4
};

// A host as it stands in a URL's authority (an IPv6 literal with its brackets). False with
// the reason when it is no usable host.
bool CanonicalizeHost(std::string_view raw, CanonicalHost& host, std::string& error);

// The path part of a URL (from its first '/', with or without a query and a fragment) in
// the canonical form above.
std::string CanonicalizePath(std::string_view raw);

// The other paths an origin server may take a raw path for: cut at an encoded '#' or '?'
// (Squid hands a raw '#' to a helper encoded, so the two cannot be told apart, and some
// servers decode before they split), and without the ";parameters" of its segments (as some
// servers strip them, "/..;/" included). Each canonical, none equal to CanonicalizePath(raw);
// empty when there are none.
std::vector<std::string> AlternatePaths(std::string_view raw);

enum class UrlForm { kAbsolute, kAuthority };  // "scheme://..." or a CONNECT "host:port"

struct CanonicalUrl {
    UrlForm form = UrlForm::kAbsolute;
    std::string scheme;  // lower case; empty for a CONNECT target
    CanonicalHost host;
    int port = 0;                             // 0: the scheme's default
    std::string path = "/";                   // canonical (see above); "/" for a CONNECT
    std::vector<std::string> alternatePaths;  // AlternatePaths of the URL's path
    // The whole canonical URL: "scheme://host[:port]/path" or "host:port".
    std::string text;
};

// A URL as a proxy or a client gives it. False with the reason when it is no usable URL.
bool CanonicalizeUrl(std::string_view raw, CanonicalUrl& url, std::string& error);

// A value as Squid hands it to a helper: %XX sequences undone (Squid URL-escapes the fields
// of an external ACL's format).
std::string DecodeHelperField(std::string_view field);

}  // namespace dbread
