/*
 * Supplies the program's numbered texts. The built-in strings.txt is parsed into g_strings.table
 * once. The [strings] section of STRINGS.INI in the program directory is read into
 * g_strings.overrides, and it is read again whenever that directory changes. LoadStr checks the
 * overrides first, then the table, and cuts the result to kMaxStringLength. ResetStringTable is
 * registered on the resources reset layer and clears all of this state, so the next LoadStr loads
 * both sources again.
 */
#include "resources/string_table.h"

#include <charconv>
#include <cstdio>
#include <span>

#include "platform/locations.h"
#include "platform/process_state.h"
#include "platform/profile.h"

namespace embedded {
extern const std::span<const unsigned char> strings_txt;
}

namespace resources {
namespace {

// loaded guards the one-time parse of the built-in table; overrideDir records which program
// directory the current overrides came from.
struct StringTableState {
    bool loaded = false;
    std::string overrideDir;  // program directory the overrides were read from
    std::map<int, std::string> table;
    std::map<int, std::string> overrides;
};
StringTableState g_strings;

// Accepts only a whole, non-negative decimal number. "12a" fails because end stops at 'a'; "-3"
// parses but fails the out >= 0 test; a value too large for an int gives result_out_of_range.
bool ParseNumber(std::string_view s, int& out) {
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size() && out >= 0;
}

void Load() {
    std::string dir = platform::ProgramDirectory();
    if (!g_strings.loaded) {
        std::string error;
        std::string_view text(reinterpret_cast<const char*>(embedded::strings_txt.data()),
                              embedded::strings_txt.size());
        // ParseStringTable stops at the first bad line, so after a failure the table keeps the
        // lines before that line, and loaded is still set, so the parse is never tried again.
        if (!ParseStringTable(text, g_strings.table, error))
            std::fprintf(stderr, "veldana: built-in string table: %s\n", error.c_str());
        g_strings.loaded = true;
    }
    // When the program directory is empty, overrideDir stays empty and STRINGS.INI is read again
    // on every call.
    if (g_strings.overrideDir != dir || g_strings.overrideDir.empty()) {
        g_strings.overrides.clear();
        for (const auto& [key, value] :
             platform::GetProfileSection("strings", dir + "/STRINGS.INI")) {
            int id = 0;
            // Keys that are not numbers are skipped without a message, and emplace keeps the first
            // value when an id repeats.
            if (ParseNumber(key, id)) g_strings.overrides.emplace(id, UnescapeText(value));
        }
        g_strings.overrideDir = dir;
    }
}

}  // namespace

std::string UnescapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\\' && i + 1 < text.size()) {
            char n = text[i + 1];
            // Any other escape, such as "\x", leaves r at 0, so the backslash is kept and the 'x'
            // is copied on the next pass. A backslash at the very end of the text is kept too.
            char r = n == 'r' ? '\r' : n == 'n' ? '\n' : n == 't' ? '\t' : n == '\\' ? '\\' : 0;
            if (r != 0) {
                out += r;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

bool ParseStringTable(std::string_view text, std::map<int, std::string>& out, std::string& error) {
    out.clear();
    std::size_t pos = 0;
    int lineNo = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        ++lineNo;
        // Dropping the '\r' lets a table with CRLF line endings parse the same as one with LF.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        std::size_t tab = line.find('\t');
        int id = 0;
        if (tab == std::string_view::npos || !ParseNumber(line.substr(0, tab), id)) {
            error = "line " + std::to_string(lineNo) + ": expected NUMBER<TAB>TEXT";
            return false;
        }
        // A repeated id is an error in the built-in table, unlike in STRINGS.INI, where the first
        // value wins.
        if (!out.emplace(id, UnescapeText(line.substr(tab + 1))).second) {
            error = "line " + std::to_string(lineNo) + ": string " + std::to_string(id) +
                    " appears twice";
            return false;
        }
    }
    return true;
}

std::string FormatText(std::string format, std::string_view value) {
    // Only the first "%s" is replaced: "%s of %s" with "3" gives "3 of %s".
    if (const auto at = format.find("%s"); at != std::string::npos) format.replace(at, 2, value);
    return format;
}

std::string LoadStr(int id) {
    Load();
    std::string text;
    if (auto o = g_strings.overrides.find(id); o != g_strings.overrides.end())
        text = o->second;
    else if (auto t = g_strings.table.find(id); t != g_strings.table.end())
        text = t->second;
    // The 254-character cut applies to override texts as well as to built-in ones.
    if (text.size() > kMaxStringLength) text.resize(kMaxStringLength);
    return text;
}

void ResetStringTable() {
    g_strings = StringTableState{};
}
namespace {
const platform::StateReset kResetStringTable{platform::StateLayer::kResources, &ResetStringTable};
}  // namespace

}  // namespace resources
