/*
 * Checks, looks up and describes the settings listed in kPolicyValues. Compile-time assertions
 * require that no two entries share a key id or name, and that each listed key id has an entry.
 * Lookups go by name, ignoring case, or by key id. ReaderText gives the text a reader ends up
 * with, and PolicyValueProblem explains in words how stored text differs from a value's form and
 * length rules. PolicySchemaMarkdown renders the whole table as a Markdown table.
 */
#include "dbread/contract.h"

#include <algorithm>

#include "base/ascii.h"
#include "dbread/text.h"

namespace dbread {
namespace {

// Compares every pair once at compile time, so a repeated key id or a name comparing equal stops
// the build.
constexpr bool UniqueEntries() {
    for (std::size_t i = 0; i < kPolicyValues.size(); ++i)
        for (std::size_t j = i + 1; j < kPolicyValues.size(); ++j)
            if (kPolicyValues[i].keyId == kPolicyValues[j].keyId ||
                kPolicyValues[i].name == kPolicyValues[j].name)
                return false;
    return true;
}
static_assert(UniqueEntries(), "a policy value appears twice");

// Each key id named in the assertion below must have an entry, so a new key id should be added
// there too.
constexpr bool HasEntry(PolicyKeyId id) {
    for (const PolicyValue& v : kPolicyValues)
        if (v.keyId == id) return true;
    return false;
}
// PolicyValueOf has an entry for every key id.
static_assert(HasEntry(kPolicyNormalDataFile) && HasEntry(kPolicyLeisureDataFile) &&
                  HasEntry(kPolicyDnsDataFile) && HasEntry(kPolicyAmStart) &&
                  HasEntry(kPolicyAmEnd) && HasEntry(kPolicyPmStart) && HasEntry(kPolicyPmEnd) &&
                  HasEntry(kPolicyDaysOfOperation) && HasEntry(kPolicyBinChanged) &&
                  HasEntry(kPolicyLeisureWeb) && HasEntry(kPolicyNormalWeb) &&
                  HasEntry(kPolicyLeisureNews) && HasEntry(kPolicyNormalNews) &&
                  HasEntry(kPolicyNormalContent) && HasEntry(kPolicyLeisureContent) &&
                  HasEntry(kPolicyLogSites) && HasEntry(kPolicyRedirectedSite) &&
                  HasEntry(kPolicyNormalVeldaYes) && HasEntry(kPolicyLeisureVeldaYes) &&
                  HasEntry(kPolicyDataChanged) && HasEntry(kPolicyProxyServer) &&
                  HasEntry(kPolicyProxyPort) && HasEntry(kPolicyNoneNotFile) &&
                  HasEntry(kPolicyNoneYesFile),
              "a policy key id without its entry");

// A plain decimal number (digits only, no sign or blanks) within [low, high].
bool NumberIn(std::string_view text, long low, long high) {
    // At most six digits, then the inclusive range; signs, blanks and an empty text are refused.
    if (text.empty() || text.size() > 6 || !std::all_of(text.begin(), text.end(), base::IsDigit))
        return false;
    const long n = DecimalValue(text);
    return n >= low && n <= high;
}

// Letters, digits, '.' and '-' only: a host name or dotted address passes, text holding ':' does
// not.
bool HostText(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return base::IsAlnum(c) || c == '.' || c == '-';
    });
}

// One check per form; a form value outside the cases falls through to false.
bool HoldsForm(PolicyForm form, std::string_view text) {
    switch (form) {
        case PolicyForm::kFullPath:
            return text.starts_with('/');
        case PolicyForm::kCategoryMask:
            return NumberIn(text, 0, 65535);
        case PolicyForm::kWebAccess:
            return text == "1" || text == "2" || text == "3";
        case PolicyForm::kListChoice:
            // Exactly one character, so "00" or "3 " is refused.
            return text.size() == 1 && text[0] >= '0' && text[0] <= '3';
        case PolicyForm::kQuarterHour:
            return NumberIn(text, 0, 96);
        case PolicyForm::kWorkDays:
            // Seven characters of '0' or '1', such as "0111110".
            return text.size() == 7 && std::all_of(text.begin(), text.end(),
                                                   [](char c) { return c == '0' || c == '1'; });
        case PolicyForm::kOnOff:
            return text == "0" || text == "1";
        case PolicyForm::kBlockPage:
            // At least eight characters and a scheme separator anywhere in the text.
            return text.size() >= 8 && text.find("://") != std::string_view::npos;
        case PolicyForm::kSetFlag:
            // Only the exact flag text passes.
            return text == kFlagSet;
        case PolicyForm::kHost:
            return HostText(text);
        case PolicyForm::kPort:
            return NumberIn(text, 1, 65535);
    }
    return false;
}

std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

}  // namespace

// Linear scan, first match ignoring case; null when none matches.
const PolicyValue* FindPolicyValue(std::string_view name) {
    for (const PolicyValue& v : kPolicyValues)
        if (base::EqualsIgnoreCase(v.name, name)) return &v;
    return nullptr;
}

// Linear scan by key id; null when none matches.
const PolicyValue* FindPolicyValueById(int keyId) {
    for (const PolicyValue& v : kPolicyValues)
        if (v.keyId == keyId) return &v;
    return nullptr;
}

// An absent, empty or over-long stored text gives way to the fallback; the result is then cut to
// `kept` characters when `kept` is not zero, the fallback included.
std::string ReaderText(std::optional<std::string_view> stored, std::string_view fallback,
                       std::size_t kept) {
    std::string_view text = fallback;
    if (stored && !stored->empty() && stored->size() <= kMaxValueLength) text = *stored;
    // Example: kept 8 with stored "abcdefghij" gives "abcdefgh".
    if (kept != 0 && text.size() > kept) text = text.substr(0, kept);
    return std::string(text);
}

// A null default acts as an empty fallback.
std::string ReaderText(const PolicyValue& value, std::optional<std::string_view> stored) {
    return ReaderText(stored, value.defaultText ? value.defaultText : "", value.kept);
}

std::string_view PolicyFormText(PolicyForm form) {
    switch (form) {
        case PolicyForm::kFullPath:
            return "a full path";
        case PolicyForm::kCategoryMask:
            return "a number 0 to 65535";
        case PolicyForm::kWebAccess:
            return "1, 2 or 3";
        case PolicyForm::kListChoice:
            return "0, 1, 2 or 3";
        case PolicyForm::kQuarterHour:
            return "a quarter hour 0 to 96";
        case PolicyForm::kWorkDays:
            return "7 digits 0 or 1";
        case PolicyForm::kOnOff:
            return "0 or 1";
        case PolicyForm::kBlockPage:
            return "a URL";
        case PolicyForm::kSetFlag:
            return "1";
        case PolicyForm::kHost:
            return "a host name or address";
        case PolicyForm::kPort:
            return "a port 1 to 65535";
    }
    return "";
}

// Follows ReaderText's rules so each message matches what a reader does; an empty result means no
// problem.
std::string PolicyValueProblem(const PolicyValue& value, std::string_view text) {
    if (text.empty()) {
        // A default that is null or empty both read as absent.
        return value.defaultText && *value.defaultText
                   ? "empty: readers take the default " + Quoted(value.defaultText)
                   : "empty: readers take it as absent";
    }
    if (text.size() > kMaxValueLength)
        return "longer than " + std::to_string(kMaxValueLength) +
               " characters: readers take it as absent";
    std::string problem;
    if (!HoldsForm(value.form, text)) problem = "not " + std::string(PolicyFormText(value.form));
    // Form and length problems are both reported, joined by "; ", with the text readers keep
    // quoted.
    if (value.kept != 0 && text.size() > value.kept) {
        if (!problem.empty()) problem += "; ";
        problem += "longer than the " + std::to_string(value.kept) +
                   " characters readers keep (they take " + Quoted(text.substr(0, value.kept)) +
                   ")";
    }
    return problem;
}

std::string PolicySchemaMarkdown() {
    std::string out =
        "| value | key id | default | kept | form | meaning |\n"
        "|---|---|---|---|---|---|\n";
    for (const PolicyValue& v : kPolicyValues) {
        // The default column shows "none" for a null default, "empty" for an empty one, else the
        // text in backticks.
        const std::string fallback = !v.defaultText   ? "none"
                                     : *v.defaultText ? "`" + std::string(v.defaultText) + "`"
                                                      : "empty";
        // `kept` 0 means readers keep the whole text, shown as "all".
        const std::string kept = v.kept ? std::to_string(v.kept) : "all";
        std::string meaning(v.meaning);
        if (!v.filterReads) meaning += " (the console's own: the filter does not read it)";
        out += "| `" + std::string(v.name) + "` | " + std::to_string(v.keyId) + " | " + fallback +
               " | " + kept + " | " + std::string(PolicyFormText(v.form)) + " | " + meaning +
               " |\n";
    }
    return out;
}

}  // namespace dbread
