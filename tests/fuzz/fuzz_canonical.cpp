// The canonical form of a URL, with its properties: nothing crashes; the canonical form is
// its own canonical form; its path holds no spelling that another one means too (no "//",
// no dot segment, no '?', '#' or ',', no encoded unreserved character, upper-case hex);
// and every respelling of it a client may send (case, trailing dots, user info, the default
// port, numeric address forms, encodings, dot segments, repeated slashes, backslashes,
// a query or a fragment) gives it back.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/hex.h"
#include "dbread/canonical.h"
#include "dbread/text.h"

namespace {

// The fuzzer's bytes as a stream of choices.
class Choices {
  public:
    Choices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // Each call takes the next input byte. Once the bytes run out it returns 0, so every later
    // choice is the first case (a doubled slash in RespellPath) and every Flip is false.
    unsigned Next() { return pos_ < size_ ? data_[pos_++] : 0; }
    bool Flip() { return (Next() & 1) != 0; }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Prints both texts on their own lines before aborting, so a crash report shows the canonical form
// next to the input or respelling that broke it.
[[noreturn]] void Fail(const char* what, std::string_view a, std::string_view b) {
    std::fprintf(stderr, "%s\n  %.*s\n  %.*s\n", what, static_cast<int>(a.size()), a.data(),
                 static_cast<int>(b.size()), b.data());
    std::abort();
}

bool Unreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}
// Only upper-case hex digits count, so a lower-case encoding such as "%2f" fails the canonical
// check, as the upper-case rule requires.
int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void CheckPathIsCanonical(const std::string& path) {
    if (path.empty() || path[0] != '/') Fail("path without its '/'", path, "");
    if (path.find("//") != std::string::npos || path.find("/./") != std::string::npos ||
        path.find("/../") != std::string::npos || path.ends_with("/.") || path.ends_with("/.."))
        Fail("path with a repeated slash or a dot segment", path, "");
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto c = static_cast<unsigned char>(path[i]);
        if (c <= 32 || c >= 127 || c == '?' || c == '#' || c == ',' || c == '\\' || c == '"')
            Fail("path with a byte that may not stand raw", path, "");
        if (c == '%') {
            // A '%' needs two digits after it. With "/%4" the '%' sits at i = 1 and i + 2 = 3
            // equals the size, so the path is refused as a bad encoding.
            if (i + 2 >= path.size() || Hex(path[i + 1]) < 0 || Hex(path[i + 2]) < 0)
                Fail("path with a bad encoding", path, "");
            // The encoded byte is rebuilt from the two digits. "%41" gives 0x41, an unreserved
            // letter, and "%2F" gives '/'. Both must stand raw in a canonical path, so either one
            // fails here.
            const auto d = static_cast<unsigned char>(Hex(path[i + 1]) * 16 + Hex(path[i + 2]));
            if (Unreserved(d) || d == '/')
                Fail("path with an encoding of a plain character", path, "");
        }
    }
}

// A client's spelling of a canonical path.
std::string RespellPath(const std::string& path, Choices& c) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const char ch = path[i];
        // One choice byte is used up for each path character, so the same input always gives the
        // same respelling.
        const unsigned choice = c.Next() % 16;
        if (ch == '/') {
            // The slash that ends the authority may not be an encoded one.
            switch (i == 0 && choice == 2 ? 15 : choice) {
                case 0:
                    out += "//";
                    continue;
                case 1:
                    out += "\\";
                    continue;
                case 2:
                    out += "%2F";
                    continue;
                case 3:
                    out += "/./";
                    continue;
                case 4:
                    // A made-up segment followed by "..", which cancels it again.
                    out += "/x-y/../";
                    continue;
                case 5:
                    out += "/%2e/";
                    continue;
                case 6:
                    // An encoded ".." in mixed case, which must be decoded before dot segments are
                    // removed.
                    out += "/a/%2E%2e/";
                    continue;
                default:
                    out += '/';
                    continue;
            }
        }
        if (ch == '%' && i + 2 < path.size()) {
            // An encoding stays one, in either case.
            const bool lower = choice < 4;
            out += '%';
            out += lower ? base::ToLower(path[i + 1]) : path[i + 1];
            out += lower ? base::ToLower(path[i + 2]) : path[i + 2];
            i += 2;
            continue;
        }
        // Choices 0 to 2 encode an unreserved character that the canonical form writes raw. The
        // choice only sets the case of each hex digit: lower/lower, upper/lower, upper/upper.
        if (Unreserved(static_cast<unsigned char>(ch)) && choice < 3) {
            const auto b = static_cast<unsigned char>(ch);
            out += '%';
            out +=
                base::HexDigit(b >> 4, choice == 0 ? base::HexCase::kLower : base::HexCase::kUpper);
            out +=
                base::HexDigit(b & 15, choice == 2 ? base::HexCase::kUpper : base::HexCase::kLower);
            continue;
        }
        out += ch;
    }
    // The suffix holds "/..". If it were taken as part of the path it would change the path, so
    // the reader must cut it off first.
    switch (c.Next() % 4) {
        case 0:
            out += "?q=1/../x";
            break;
        case 1:
            out += "#frag/..";
            break;
        default:
            break;
    }
    return out;
}

// A client's spelling of a canonical host.
std::string RespellHost(const dbread::CanonicalHost& host, Choices& c) {
    if (host.kind == dbread::HostKind::kIPv4) {
        const std::uint32_t a = host.address;
        // o[0] is the low byte and is printed first. An address of 0x0100007F gives o = {127, 0,
        // 0, 1}, which prints as 0177.00.00.01, or 2130706433 as one number, or 127.0.1 with the
        // last two octets joined.
        const unsigned o[4] = {a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF, a >> 24};
        switch (c.Next() % 5) {
            case 0:
                return dbread::Printf("0%o.0%o.0%o.0%o", o[0], o[1], o[2], o[3]);
            case 1:
                return dbread::Printf("0x%x.0X%X.%u.0%o", o[0], o[1], o[2], o[3]);
            case 2:
                return dbread::Printf("%u", o[0] << 24 | o[1] << 16 | o[2] << 8 | o[3]);
            case 3:
                return dbread::Printf("[::ffff:%u.%u.%u.%u]", o[0], o[1], o[2], o[3]);
            default:
                return dbread::Printf("%u.%u.%u", o[0], o[1], o[2] << 8 | o[3]);
        }
    }
    // An IPv6 host is sent just as it is.
    if (host.kind == dbread::HostKind::kIPv6) return host.text;
    std::string out;
    for (char ch : host.text) {
        const unsigned choice = c.Next() % 8;
        // Choices 0 to 2 raise the case of a character. Choice 3 percent-encodes any character but
        // a dot. Other choices keep it as it is.
        if (choice < 3) {
            out += base::ToUpper(ch);
        } else if (ch != '.' && choice == 3) {
            out += '%';
            base::AppendHexByte(out, static_cast<std::uint8_t>(ch), base::HexCase::kLower);
        } else {
            out += ch;
        }
    }
    if (c.Flip()) out += '.';
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // Any bytes as a path: canonical, and its own canonical form.
    const std::string path = dbread::CanonicalizePath(text);
    CheckPathIsCanonical(path);
    if (dbread::CanonicalizePath(path) != path) Fail("path not idempotent", path, text);
    for (const std::string& other : dbread::AlternatePaths(text)) CheckPathIsCanonical(other);

    // Any bytes as a host.
    dbread::CanonicalHost host;
    std::string error;
    if (dbread::CanonicalizeHost(text, host, error)) {
        dbread::CanonicalHost again;
        if (!dbread::CanonicalizeHost(host.text, again, error) || again.text != host.text)
            Fail("host not idempotent", host.text, text);
    }

    // Any bytes as a URL; an accepted one respelled.
    dbread::CanonicalUrl url;
    // Input that does not read as a URL ends the run once the path and host checks are done.
    if (!dbread::CanonicalizeUrl(text, url, error)) return 0;
    dbread::CanonicalUrl again;
    if (!dbread::CanonicalizeUrl(url.text, again, error) || again.text != url.text)
        Fail("URL not idempotent", url.text, text);
    CheckPathIsCanonical(url.path);
    // Only an absolute URL has a scheme, host and port that can be respelled.
    if (url.form != dbread::UrlForm::kAbsolute) return 0;

    // The choices are read from the start of the same bytes that were just parsed as the URL.
    Choices c(data, size);
    std::string respelled = url.scheme;
    for (char& ch : respelled)
        if (c.Flip()) ch = base::ToUpper(ch);
    // The backslash form of "://" must be read the same way.
    respelled += c.Flip() ? "://" : ":\\\\";
    if (c.Flip()) respelled += "user:pass@";
    respelled += RespellHost(url.host, c);
    // A port of zero stands for the default one. Only http then gets an explicit ":80", which must
    // be dropped again.
    if (url.port != 0) {
        respelled += ":" + std::to_string(url.port);
    } else if (url.scheme == "http" && c.Flip()) {
        respelled += ":80";
    }
    respelled += RespellPath(url.path, c);
    dbread::CanonicalUrl other;
    // The reader's own error is part of the message, so a failure shows why the respelling was
    // refused.
    if (!dbread::CanonicalizeUrl(respelled, other, error))
        Fail(("a respelling refused: " + error).c_str(), url.text, respelled);
    if (other.text != url.text) Fail("a respelling stands for another URL", url.text, respelled);
    return 0;
}
