/*
 * Reads INI-style profile text: ParseProfileSection walks the text line by line, finds the first
 * section header whose name matches without regard to case, and collects that section's key=value
 * pairs until the next header. GetProfileSection feeds it the bytes of a whole file.
 * GetPrivateProfileString returns the value of the first pair whose key matches without regard to
 * case, or the default. GetProfileString does the same on WIN.INI in the Windows directory. A
 * missing or unreadable file reads as empty text, so every lookup in it yields the default.
 */
#include "platform/profile.h"

#include <fstream>
#include <iterator>

#include "base/ascii.h"
#include "platform/locations.h"

namespace platform {
namespace {

// Strips spaces, tabs, CR and LF from both ends; the CR matters for files with CRLF line ends,
// because lines are split only at LF.
std::string_view Trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields empty text, which parses to no entries.
    if (!in) return {};
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ParseProfileSection(std::string_view text,
                                                                     std::string_view section) {
    std::vector<std::pair<std::string, std::string>> out;
    // kAfter ends the scan: once the matching section meets the next header, later sections of the
    // same name are never read.
    enum { kBefore, kInside, kAfter } state = kBefore;
    std::size_t pos = 0;
    while (pos < text.size() && state != kAfter) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = Trim(text.substr(pos, eol - pos));
        // After the last line, pos becomes text.size() + 1, which ends the loop.
        pos = eol + 1;
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            std::size_t close = line.find(']');
            // Without a closing bracket the rest of the line is the name, so "[Fonts" names Fonts.
            std::string_view name = Trim(line.substr(
                1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            if (state == kInside)
                state = kAfter;
            else if (base::EqualsIgnoreCase(name, section))
                state = kInside;
            continue;
        }
        if (state != kInside) continue;
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = Trim(line.substr(0, eq));
        std::string_view value = Trim(line.substr(eq + 1));
        // Only a value quoted at both ends is unquoted: "a b" gives a b, while a value with only a
        // leading quote stays as it is.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        // Duplicate keys are all kept, in file order.
        out.emplace_back(std::string(key), std::string(value));
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> GetProfileSection(std::string_view section,
                                                                   const std::string& path) {
    return ParseProfileSection(ReadWhole(path), section);
}

std::string GetPrivateProfileString(std::string_view section, std::string_view key,
                                    std::string_view defaultText, const std::string& path) {
    for (const auto& [k, v] : GetProfileSection(section, path))
        if (base::EqualsIgnoreCase(k, key)) return v;
    return std::string(defaultText);
}

std::string GetProfileString(std::string_view section, std::string_view key,
                             std::string_view defaultText) {
    return GetPrivateProfileString(section, key, defaultText, WindowsDirectory() + "/WIN.INI");
}

}  // namespace platform
