/*
 * Writes and reads the compact decision token that the external ACL helper logs as %ea.
 * FormatAnnotation builds the token from an Annotation, forcing each field into what the reader
 * accepts. ParseAnnotation splits the text at commas and checks each known item, skipping unknown
 * ones. It stops at the group item, which takes the rest of the text. The category helpers turn a
 * list choice and a bit into one of two name tables.
 */
#include "reports/annotation.h"

#include "base/ascii.h"
#include "base/hex.h"

namespace reports {
namespace {

// Row 0 holds the restricted list's names and row 1 the approved list's; CategoryName picks the
// row from the set and the column from the bit.
constexpr std::string_view kNames[2][16] = {
    {"Violence / Profanity", "Partial Nudity", "Full Nudity", "Sexual Acts", "Gross Depictions",
     "Intolerance", "Satanic or Cult", "Drugs / Drug Culture", "Militant / Extremist",
     "Sex Education", "Questionable / Illegal & Gambling", "Alcohol & Tobacco",
     "Sports & Entertainment", "Reserved 3", "Reserved 2", "Search Engines"},
    {"Games & Toys", "Art, Books & Music", "Movies & TV", "Outdoors & Sports", "Oceans & Space",
     "Pets, Animals & Dinos", "Other Interesting Stuff", "Vacations & Travel", "Puzzles & Hobbies",
     "School Work", "Volunteer & Help", "Open-2", "Open-1", "Reference Material",
     "Schools on the Net", "Parents & Teachers"}};

// Longer than any group name (63 characters), short enough to keep a log line in bounds.
constexpr std::size_t kMaxGroupName = 255;

// Characters a rule name may hold: those the filter's rule names use.
bool IsRuleChar(char c) {
    return base::IsAlnum(c) || c == '-' || c == '_' || c == '.';
}

// Every %HH decoded; a '%' that starts no such pair is itself (Squid logs a name's '%' raw).
bool DecodeGroup(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool pair = text[i] == '%' && i + 2 < text.size() &&
                          base::HexDigitValue(text[i + 1]) >= 0 &&
                          base::HexDigitValue(text[i + 2]) >= 0;
        if (!pair) {
            out += text[i];
            continue;
        }
        out += static_cast<char>(base::HexDigitValue(text[i + 1]) * 16 +
                                 base::HexDigitValue(text[i + 2]));
        i += 2;
    }
    return !out.empty();
}

}  // namespace

std::string FormatAnnotation(const Annotation& a) {
    std::string out = a.verdict == Verdict::kBlocked ? "blocked" : "allowed";
    out += ",rule:";
    // A byte outside the rule characters becomes '_', so the written rule passes the reader's
    // character check.
    for (char c : a.rule) out += IsRuleChar(c) ? c : '_';
    out += ",cat:0x" + base::HexNumber(a.categories, 4, base::HexCase::kUpper);
    out += ",list:";
    // A list choice outside 0..3 is written as 0, which keeps it in the reader's range.
    out += static_cast<char>('0' + (a.list >= 0 && a.list <= 3 ? a.list : 0));
    if (!a.group.empty()) {
        out += ",group:";
        for (char c : a.group) {
            // The bytes IsRuleChar keeps stay raw; any other byte is written as %HH, e.g. "Year 7"
            // as "Year%207".
            if (base::IsAlnum(c) || c == '-' || c == '.' || c == '_') {
                out += c;
            } else {
                out += '%';
                base::AppendHexByte(out, static_cast<std::uint8_t>(c), base::HexCase::kUpper);
            }
        }
    }
    return out;
}

// On false, `a` keeps whatever was set before the failing item: the verdict, cleared fields,
// possibly a rule.
bool ParseAnnotation(std::string_view text, Annotation& a) {
    const std::size_t first = text.find(',');
    const std::string_view verdict = text.substr(0, first);
    if (verdict == "blocked")
        a.verdict = Verdict::kBlocked;
    else if (verdict == "allowed")
        a.verdict = Verdict::kAllowed;
    else
        return false;
    // Items may be absent, so every field is reset first; otherwise a reused Annotation would keep
    // the previous line's bits, list or group.
    a.rule.clear();
    a.categories = 0;
    a.list = 0;
    a.group.clear();
    bool haveRule = false;
    std::size_t at = first;  // the ',' before the next item
    while (at != std::string_view::npos) {
        const std::size_t begin = at + 1;
        at = text.find(',', begin);
        const std::string_view item =
            text.substr(begin, at == std::string_view::npos ? at : at - begin);
        const std::size_t colon = item.find(':');
        // An item without a colon rejects the whole text, and so does the empty item of a trailing
        // or doubled comma.
        if (colon == std::string_view::npos) return false;
        const std::string_view key = item.substr(0, colon), value = item.substr(colon + 1);
        if (key == "group") {  // the last item: the rest of the text, ',' and ':' included
            // Taken from the whole text, not from item, so commas inside the name stay part of it.
            const std::string_view name = text.substr(begin + colon + 1);
            // A name of kMaxGroupName bytes is written in at most three times as many.
            if (name.size() > 3 * kMaxGroupName || !DecodeGroup(name, a.group) ||
                a.group.size() > kMaxGroupName)
                return false;
            break;
        }
        if (key == "rule") {
            if (value.empty() || value.size() > 64) return false;
            for (char c : value)
                if (!IsRuleChar(c)) return false;
            a.rule.assign(value);
            haveRule = true;
        } else if (key == "cat") {
            // Exactly "0x" or "0X" and four hex digits; e.g. "0x0400" sets bit 10 only.
            if (value.size() != 6 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X'))
                return false;
            unsigned bits = 0;
            for (char c : value.substr(2)) {
                const int d = base::HexDigitValue(c);
                if (d < 0) return false;
                bits = bits * 16 + static_cast<unsigned>(d);
            }
            a.categories = static_cast<std::uint16_t>(bits);
        } else if (key == "list") {
            if (value.size() != 1 || value[0] < '0' || value[0] > '3') return false;
            a.list = value[0] - '0';
        }
    }
    // A known verdict without a rule item is no annotation; a repeated item keeps its last value.
    return haveRule;
}

CategorySet CategorySetOfList(int list) {
    // Any other value, including one out of range, reads as the restricted set.
    return list == 1 || list == 3 ? CategorySet::kApproved : CategorySet::kRestricted;
}

std::string_view CategoryName(CategorySet set, int bit) {
    if (bit < 0 || bit > 15) return {};
    return kNames[set == CategorySet::kApproved ? 1 : 0][bit];
}

std::string_view CategorySetName(CategorySet set) {
    return set == CategorySet::kApproved ? "approved" : "restricted";
}

}  // namespace reports
