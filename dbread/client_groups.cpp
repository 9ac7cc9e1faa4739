/*
 * Parses, checks, stores and matches client groups, whose members are address ranges and user
 * names. Address text is read by ParseAddressMember into AddressRange, and MemberText turns a
 * range back into that text. WriteGroupValues flattens the groups into named text values, and
 * ReadGroupValues turns them back, dropping each group that fails to parse or fails ValidateGroup.
 * GroupMatcher sweeps every group's ranges into disjoint pieces, keyed by the smallest group
 * index. It then answers each lookup with one binary search, plus one hash lookup on the user
 * name.
 */
#include "dbread/client_groups.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <queue>
#include <set>
#include <tuple>

#include "base/inet.h"
#include "dbread/contract.h"

namespace dbread {
namespace {

using U128 = unsigned __int128;

constexpr bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// A decimal number of digits only (no sign, no blanks) up to `max`.
bool StrictDecimal(std::string_view text, std::uint64_t max, std::uint64_t& value) {
    // Twenty digits is the length of the largest 64-bit value; from_chars reports a larger number
    // as out of range, so only values up to 2^64-1 reach the `max` test. Leading zeros such as
    // "007" are accepted.
    if (text.empty() || text.size() > 20) return false;
    for (char c : text)
        if (!base::IsDigit(c)) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value <= max;
}

std::string Quoted(std::string_view text) {
    std::string out = "\"";
    out.append(text);
    out += '"';
    return out;
}

// IPv4 in the dotted form's address word (first octet lowest) to and from the range's bytes.
void StoreV4(std::uint32_t word, std::array<std::uint8_t, 16>& bytes) {
    // Zeroes all 16 bytes first, so the trailing 12 bytes of an IPv4 range always compare equal;
    // the word's low byte becomes bytes[0], the first octet.
    bytes = {};
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(word >> (8 * i));
}
std::uint32_t HostOrderV4(const std::array<std::uint8_t, 16>& bytes) {
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}
// The inverse of StoreV4: the first octet goes back to the lowest byte, the form DottedAddress
// takes.
std::uint32_t WordV4(const std::array<std::uint8_t, 16>& bytes) {
    return static_cast<std::uint32_t>(bytes[3]) << 24 | static_cast<std::uint32_t>(bytes[2]) << 16 |
           static_cast<std::uint32_t>(bytes[1]) << 8 | bytes[0];
}

// Big-endian fold, so numeric order equals the byte-wise order of network-order arrays; FromU128
// undoes it.
U128 ToU128(const std::array<std::uint8_t, 16>& bytes) {
    U128 value = 0;
    for (std::uint8_t b : bytes) value = value << 8 | b;
    return value;
}
std::array<std::uint8_t, 16> FromU128(U128 value) {
    std::array<std::uint8_t, 16> bytes{};
    for (int i = 15; i >= 0; --i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
        value >>= 8;
    }
    return bytes;
}

// One address of either family; IPv4-mapped IPv6 becomes IPv4. `mapped` tells that the
// text was an IPv6 form of an IPv4 address (a prefix after it counts in IPv6 bits).
struct OneAddress {
    bool v6 = false;
    bool mapped = false;
    // IPv4 keeps its four octets in dotted order in bytes[0..3], the rest zero.
    std::array<std::uint8_t, 16> bytes{};
};

bool ParseOneAddress(std::string_view text, OneAddress& out) {
    std::uint32_t word = 0;
    if (base::ParseDottedAddress(text, word)) {
        // A leading zero reads as octal to some programs: refused, so that a text has one
        // meaning.
        for (std::size_t i = 0; i + 1 < text.size(); ++i)
            if (text[i] == '0' && (i == 0 || text[i - 1] == '.') && text[i + 1] != '.')
                return false;
        out = {};
        StoreV4(word, out.bytes);
        return true;
    }
    // inet_pton reads up to a NUL: only the characters of IPv6 text may reach it.
    if (text.empty() || text.size() >= INET6_ADDRSTRLEN || text.find(':') == std::string_view::npos)
        return false;
    // Letters, digits, ':' and '.' only, so no blank, NUL or other byte reaches the C string.
    for (char c : text)
        if (!base::IsAlnum(c) && c != ':' && c != '.') return false;
    // The copy supplies the terminating NUL that a string_view lacks.
    const std::string copy(text);
    in6_addr a{};
    if (::inet_pton(AF_INET6, copy.c_str(), &a) != 1) return false;
    // Ten zero bytes then 0xFF 0xFF: the ::ffff:0:0/96 prefix of IPv4-mapped addresses.
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    out = {};
    // A mapped address keeps only its last four bytes, as IPv4 (v6 false), so it matches IPv4
    // ranges.
    if (std::memcmp(a.s6_addr, kMapped, sizeof kMapped) == 0) {
        out.mapped = true;
        std::copy(a.s6_addr + 12, a.s6_addr + 16, out.bytes.begin());
        return true;
    }
    out.v6 = true;
    std::copy(a.s6_addr, a.s6_addr + 16, out.bytes.begin());
    return true;
}

// IPv4 goes through WordV4 to the dotted form; IPv6 through inet_ntop's compressed form.
std::string AddressText(bool v6, const std::array<std::uint8_t, 16>& bytes) {
    if (!v6) return base::DottedAddress(WordV4(bytes));
    char out[INET6_ADDRSTRLEN];
    ::inet_ntop(AF_INET6, bytes.data(), out, sizeof out);
    return out;
}

// The prefix length when the range is exactly one CIDR block, else -1.
int BlockPrefix(const AddressRange& range) {
    const int bits = range.v6 ? 128 : 32;
    const U128 first = range.v6 ? ToU128(range.first) : HostOrderV4(range.first);
    const U128 last = range.v6 ? ToU128(range.last) : HostOrderV4(range.last);
    for (int prefix = 0; prefix <= bits; ++prefix) {
        const int host = bits - prefix;
        // A shift by 128 is undefined for a 128-bit value, so the all-host mask is built directly.
        const U128 hostMask = host == 128 ? ~U128{0} : (U128{1} << host) - 1;
        if ((first & hostMask) == 0 && (last & hostMask) == hostMask &&
            (first & ~hostMask) == (last & ~hostMask))
            return prefix;
    }
    return -1;
}

// Splits on '\n', drops a trailing '\r' and skips lines of blanks only; kept lines are not
// trimmed.
std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // `<=` lets a last line without a newline be seen; an empty text yields no lines.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!TrimBlanks(line).empty()) lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// ValueName(3, "Name") gives "Group3Name".
std::string ValueName(std::size_t index, std::string_view field) {
    std::string name = "Group" + std::to_string(index);
    name.append(field);
    return name;
}

const std::string* FindValue(const GroupValues& values, const std::string& name) {
    const auto it = values.find(name);
    return it == values.end() ? nullptr : &it->second;
}

// Disjoint pieces of the ranges over one address space, each with the smallest group index
// among the ranges that hold it: a sweep over the range boundaries with the active groups in
// a min-heap (an ended range leaves its group there until it comes to the top).
template <typename Key>
struct Span {
    Key first, last;
    int group;
};

template <typename Key>
std::vector<Span<Key>> Sweep(const std::vector<Span<Key>>& ranges) {
    // The top of the key space; a range ending there has no end event, since last + 1 would wrap
    // to zero.
    constexpr Key kMax = ~Key{0};
    struct Event {
        Key at;
        int group;
        bool start;
    };
    std::vector<Event> events;
    events.reserve(ranges.size() * 2);
    int groups = 0;
    for (const Span<Key>& r : ranges) {
        events.push_back({r.first, r.group, true});
        // A range to the end of the space never ends.
        if (r.last != kMax) events.push_back({static_cast<Key>(r.last + 1), r.group, false});
        // One past the largest group index sizes the per-group counters.
        groups = std::max(groups, r.group + 1);
    }
    // Only the position orders events: every event at one position is applied before the heap is
    // read, so ties need no order.
    std::sort(events.begin(), events.end(),
              [](const Event& a, const Event& b) { return a.at < b.at; });
    // `active` counts a group's overlapping ranges; a group is pushed only when its count rises
    // from zero.
    std::vector<int> active(static_cast<std::size_t>(groups), 0);
    std::priority_queue<int, std::vector<int>, std::greater<>> heap;
    std::vector<Span<Key>> pieces;
    // Example with group 0 over 10-20 and group 1 over 5-30: pieces 5-9 of group 1, 10-20 of group
    // 0, then 21-30 of group 1 once group 0's ended entry is popped at 21.
    for (std::size_t i = 0; i < events.size();) {
        const Key at = events[i].at;
        for (; i < events.size() && events[i].at == at; ++i) {
            const Event& e = events[i];
            if (e.start) {
                if (active[static_cast<std::size_t>(e.group)]++ == 0) heap.push(e.group);
            } else {
                --active[static_cast<std::size_t>(e.group)];
            }
        }
        while (!heap.empty() && active[static_cast<std::size_t>(heap.top())] == 0) heap.pop();
        if (heap.empty()) continue;
        // A piece runs up to just before the next event position, or to the end of the space when
        // no event remains.
        const Key last = i < events.size() ? static_cast<Key>(events[i].at - 1) : kMax;
        const int group = heap.top();
        // Adjacent pieces of the same group are joined, so the result stays short and sorted by
        // `first`.
        if (!pieces.empty() && pieces.back().group == group && pieces.back().last + 1 == at)
            pieces.back().last = last;
        else
            pieces.push_back({at, last, group});
    }
    return pieces;
}

}  // namespace

// list 1, access 1, mask 0 gives (256 + 1) * 65536 = 0x01010000; the default 0x10000 is list 0,
// access 1, mask 0.
std::uint32_t PackPolicyWord(const PeriodWord& word) {
    return ((word.list & 0xFF) * 256 + (word.access & 0xFF)) * 65536 + word.mask;
}

// The top byte is the list choice, the next byte the access, the low 16 bits the mask; the mask is
// never checked, and `word` is left unchanged on failure.
bool UnpackPolicyWord(std::uint32_t packed, PeriodWord& word) {
    const unsigned list = packed >> 24;
    const unsigned access = (packed >> 16) & 0xFF;
    if (list > static_cast<unsigned>(ListChoice::kApprovalsOnly) ||
        access < static_cast<unsigned>(WebAccess::kFiltered) ||
        access > static_cast<unsigned>(WebAccess::kNone))
        return false;
    word.list = list;
    word.access = access;
    word.mask = static_cast<std::uint16_t>(packed & 0xFFFF);
    return true;
}

// Tries a block when the text has '/', else a range when it has '-', else one address; IPv6 text
// never holds '-', so the dash only ever splits a range.
bool ParseAddressMember(std::string_view text, AddressRange& range, std::string& error) {
    text = TrimBlanks(text);
    if (text.empty()) {
        error = "no address";
        return false;
    }
    // Each half is trimmed here, which is what allows blanks around '-' and '/'.
    auto one = [&error](std::string_view part, OneAddress& address) {
        part = TrimBlanks(part);
        if (part.empty()) {
            error = "no address";
            return false;
        }
        if (!ParseOneAddress(part, address)) {
            error = "not an address: " + Quoted(part);
            return false;
        }
        return true;
    };

    // A block first: its prefix is no range's end ("/-1").
    if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
        OneAddress base;
        if (!one(text.substr(0, slash), base)) return false;
        const std::string_view digits = TrimBlanks(text.substr(slash + 1));
        const unsigned bits = base.v6 || base.mapped ? 128 : 32;
        std::uint64_t prefix = 0;
        // At most three digits keeps the value small; "024" still reads as 24.
        if (!StrictDecimal(digits, ~std::uint64_t{0}, prefix) || digits.size() > 3) {
            error = "not a prefix length: " + Quoted(digits);
            return false;
        }
        if (prefix > bits) {
            error = "a prefix over " + std::to_string(bits);
            return false;
        }
        if (base.mapped) {
            if (prefix < 96) {
                error = "a prefix that reaches past the IPv4-mapped addresses";
                return false;
            }
            prefix -= 96;
        }
        // `base.v6`, not `bits`, picks the width, because a mapped prefix was already reduced: 120
        // - 96 = 24, host 32 - 24 = 8.
        const int host = static_cast<int>((base.v6 ? 128 : 32) - prefix);
        const U128 hostMask = host == 128 ? ~U128{0} : (U128{1} << host) - 1;
        const U128 first = base.v6 ? ToU128(base.bytes) : HostOrderV4(base.bytes);
        if ((first & hostMask) != 0) {
            AddressRange network;
            network.v6 = base.v6;
            if (base.v6) {
                network.first = FromU128(first & ~hostMask);
            } else {
                const auto n = static_cast<std::uint32_t>(first & ~hostMask);
                // The byte swap turns the numeric value back into the dotted-order word StoreV4
                // expects.
                StoreV4(__builtin_bswap32(n), network.first);
            }
            error = "host bits set in a CIDR block (the block is " +
                    AddressText(base.v6, network.first) + "/" + std::to_string(prefix) + ")";
            return false;
        }
        // `first` keeps the parsed bytes, whose host bits are known to be zero; `last` sets all
        // host bits.
        range.v6 = base.v6;
        range.first = base.bytes;
        if (base.v6) {
            range.last = FromU128(first | hostMask);
        } else {
            const auto last = static_cast<std::uint32_t>(first | hostMask);
            StoreV4(__builtin_bswap32(last), range.last);
        }
        return true;
    }

    if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
        OneAddress first, last;
        if (!one(text.substr(0, dash), first) || !one(text.substr(dash + 1), last)) return false;
        if (first.v6 != last.v6) {
            error = "a range of two address families";
            return false;
        }
        // IPv6 arrays compare byte-wise, which is numeric order in network order; IPv4 compares by
        // HostOrderV4, since both arrays' trailing bytes are zero.
        const bool below = first.v6 ? last.bytes < first.bytes
                                    : HostOrderV4(last.bytes) < HostOrderV4(first.bytes);
        if (below) {
            error = "a range whose end is below its start";
            return false;
        }
        range = {first.v6, first.bytes, last.bytes};
        return true;
    }

    // A single address is a range of one.
    OneAddress address;
    if (!one(text, address)) return false;
    range = {address.v6, address.bytes, address.bytes};
    return true;
}

// Writes the form ParseAddressMember reads back to the same range, so stored members survive a
// round trip.
std::string MemberText(const AddressRange& range) {
    if (range.first == range.last) return AddressText(range.v6, range.first);
    const int prefix = BlockPrefix(range);
    if (prefix >= 0) return AddressText(range.v6, range.first) + "/" + std::to_string(prefix);
    return AddressText(range.v6, range.first) + "-" + AddressText(range.v6, range.last);
}

// No blanks are trimmed and no '/' or '-' is taken: the text must be one address.
bool ParseClientAddress(std::string_view text, AddressRange& address) {
    OneAddress one;
    if (!ParseOneAddress(text, one)) return false;
    address = {one.v6, one.bytes, one.bytes};
    return true;
}

bool ValidateGroup(const ClientGroup& group, std::string& error) {
    if (group.name.empty() || group.name.size() > kMaxGroupNameLength) {
        error = "a group name has 1 to " + std::to_string(kMaxGroupNameLength) + " characters";
        return false;
    }
    for (char c : group.name) {
        const auto b = static_cast<unsigned char>(c);
        // Only control bytes are refused; bytes of 0x80 and above pass, so UTF-8 names are kept.
        if (b < 0x20 || b == 0x7F) {
            error = "a group name of printable characters only";
            return false;
        }
    }
    if (IsBlank(group.name.front()) || IsBlank(group.name.back())) {
        error = "a group name that begins or ends with a blank";
        return false;
    }
    // Addresses and users share one limit.
    if (group.addresses.size() + group.users.size() > kMaxMembersPerGroup) {
        error = "more than " + std::to_string(kMaxMembersPerGroup) + " members";
        return false;
    }
    // A sorted copy puts identical members next to each other, so one adjacent_find, which uses
    // operator==, finds any exact repeat; overlapping but unequal ranges pass.
    std::vector<AddressRange> sorted = group.addresses;
    auto less = [](const AddressRange& a, const AddressRange& b) {
        return std::tie(a.v6, a.first, a.last) < std::tie(b.v6, b.first, b.last);
    };
    std::sort(sorted.begin(), sorted.end(), less);
    if (const auto it = std::adjacent_find(sorted.begin(), sorted.end()); it != sorted.end()) {
        error = "the member " + MemberText(*it) + " twice";
        return false;
    }
    // Views into `group.users`, which outlives this set.
    std::set<std::string_view, base::LessIgnoreCase> users;
    for (const std::string& user : group.users) {
        if (user.empty() || user == "-") {
            error = "not a user name: " + Quoted(user);
            return false;
        }
        for (char c : user) {
            const auto b = static_cast<unsigned char>(c);
            // `<= 0x20` refuses the space as well as control bytes.
            if (b <= 0x20 || b == 0x7F) {
                error = "a user name with a blank or a control character: " + Quoted(user);
                return false;
            }
        }
        if (!users.insert(user).second) {
            error = "the user " + Quoted(user) + " twice";
            return false;
        }
    }
    // Scratch only: unpacking is the check, and the unpacked fields are not used.
    PeriodWord word;
    if (!UnpackPolicyWord(group.work, word)) {
        error = "a work-time policy word out of range: " + std::to_string(group.work);
        return false;
    }
    if (!UnpackPolicyWord(group.leisure, word)) {
        error = "a leisure-time policy word out of range: " + std::to_string(group.leisure);
        return false;
    }
    return true;
}

bool ValidateGroups(const std::vector<ClientGroup>& groups, std::string& error) {
    if (groups.size() > kMaxGroups) {
        error = "more than " + std::to_string(kMaxGroups) + " groups";
        return false;
    }
    std::set<std::string_view, base::LessIgnoreCase> names;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        std::string reason;
        if (!ValidateGroup(groups[i], reason)) {
            // Messages count groups from 1, as the stored value names do.
            error = "group " + std::to_string(i + 1) + " " + Quoted(groups[i].name) + ": " + reason;
            return false;
        }
        if (!names.insert(groups[i].name).second) {
            error = "group " + std::to_string(i + 1) + ": the name " + Quoted(groups[i].name) +
                    " twice";
            return false;
        }
    }
    return true;
}

GroupValues WriteGroupValues(const std::vector<ClientGroup>& groups) {
    GroupValues values;
    values["Count"] = std::to_string(groups.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const ClientGroup& g = groups[i];
        const std::size_t n = i + 1;
        std::string addresses;
        // Members are joined by single newlines with none at the end, the form Lines splits.
        for (const AddressRange& a : g.addresses) {
            if (!addresses.empty()) addresses += '\n';
            addresses += MemberText(a);
        }
        std::string users;
        for (const std::string& u : g.users) {
            if (!users.empty()) users += '\n';
            users += u;
        }
        values[ValueName(n, "Name")] = g.name;
        values[ValueName(n, "Addresses")] = std::move(addresses);
        values[ValueName(n, "Users")] = std::move(users);
        // Follows is stored as exactly "1" or "0", the only texts the reader accepts.
        values[ValueName(n, "Follows")] = g.followsConsole ? "1" : "0";
        values[ValueName(n, "Work")] = std::to_string(g.work);
        values[ValueName(n, "Leisure")] = std::to_string(g.leisure);
    }
    return values;
}

std::vector<ClientGroup> ReadGroupValues(const GroupValues& values,
                                         std::vector<std::string>* problems) {
    std::vector<ClientGroup> groups;
    auto report = [problems](std::string problem) {
        if (problems) problems->push_back(std::move(problem));
    };
    // No Count value means no groups and no problem reported.
    const std::string* countText = FindValue(values, "Count");
    if (!countText) return groups;
    std::uint64_t count = 0;
    if (!StrictDecimal(*countText, kMaxGroups, count)) {
        report("Count is not a number of groups (0.." + std::to_string(kMaxGroups) +
               "): " + Quoted(*countText));
        return groups;
    }
    std::set<std::string, base::LessIgnoreCase> names;  // copies: the groups move as they grow
    // `n` follows the stored numbering even when earlier groups are skipped, so the returned
    // indices can be lower than the stored numbers.
    for (std::size_t n = 1; n <= count; ++n) {
        const std::string where = "group " + std::to_string(n);
        const std::string* name = FindValue(values, ValueName(n, "Name"));
        if (!name) {
            report(where + ": no " + ValueName(n, "Name"));
            continue;
        }
        const std::string named = where + " " + Quoted(*name);
        ClientGroup group;
        group.name = *name;
        bool ok = true;
        // A missing Addresses value leaves the group without address members.
        if (const std::string* text = FindValue(values, ValueName(n, "Addresses"))) {
            for (std::string_view line : Lines(*text)) {
                AddressRange range;
                std::string error;
                // One bad line drops the whole group, not just that member.
                if (!ParseAddressMember(line, range, error)) {
                    report(named + ": the member " + Quoted(TrimBlanks(line)) + ": " + error);
                    ok = false;
                    break;
                }
                group.addresses.push_back(range);
            }
        }
        if (!ok) continue;
        // Users are only trimmed here; their checks are left to ValidateGroup below.
        if (const std::string* text = FindValue(values, ValueName(n, "Users")))
            for (std::string_view line : Lines(*text)) group.users.emplace_back(TrimBlanks(line));
        const std::string* follows = FindValue(values, ValueName(n, "Follows"));
        // A missing Follows value fails like a wrong one.
        if (!follows || (*follows != "0" && *follows != "1")) {
            report(named + ": " + ValueName(n, "Follows") + " is not 0 or 1");
            continue;
        }
        group.followsConsole = *follows == "1";
        for (auto [field, word] : {std::pair{"Work", &group.work}, {"Leisure", &group.leisure}}) {
            const std::string* text = FindValue(values, ValueName(n, field));
            std::uint64_t value = 0;
            // Any 32-bit value reads here; ValidateGroup then refuses words that do not unpack.
            if (!text || !StrictDecimal(*text, 0xFFFFFFFFu, value)) {
                report(named + ": " + ValueName(n, field) + " is not a policy word");
                ok = false;
                break;
            }
            *word = static_cast<std::uint32_t>(value);
        }
        if (!ok) continue;
        std::string error;
        if (!ValidateGroup(group, error)) {
            report(named + ": " + error);
            continue;
        }
        // With names compared ignoring case, the first group keeps a name and a later group using
        // it is dropped.
        if (names.contains(group.name)) {
            report(named + ": the name of an earlier group");
            continue;
        }
        names.insert(group.name);
        groups.push_back(std::move(group));
    }
    return groups;
}

// Group indices are positions in `groups`; each family is swept on its own, giving pieces sorted
// and disjoint.
GroupMatcher::GroupMatcher(const std::vector<ClientGroup>& groups) {
    std::vector<Span<std::uint32_t>> ranges4;
    std::vector<Span<U128>> ranges6;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const int index = static_cast<int>(i);
        for (const AddressRange& r : groups[i].addresses) {
            if (r.v6)
                ranges6.push_back({ToU128(r.first), ToU128(r.last), index});
            else
                ranges4.push_back({HostOrderV4(r.first), HostOrderV4(r.last), index});
        }
        // emplace keeps an existing key, so a user listed in several groups maps to the earliest
        // of them.
        for (const std::string& user : groups[i].users) users_.emplace(base::ToLower(user), index);
    }
    for (const auto& p : Sweep(ranges4)) v4_.push_back({p.first, p.last, p.group});
    for (const auto& p : Sweep(ranges6))
        v6_.push_back({FromU128(p.first), FromU128(p.last), p.group});
}

int GroupMatcher::Find(const AddressRange& client, std::string_view user) const {
    int found = -1;
    if (client.v6) {
        // upper_bound finds the first piece starting after the address, so only the piece before
        // it can hold it.
        const auto it = std::upper_bound(
            v6_.begin(), v6_.end(), client.first,
            [](const std::array<std::uint8_t, 16>& a, const Piece6& p) { return a < p.first; });
        // Pieces 10-20 and 21-30 with address 15: upper_bound lands on 21-30, the piece before
        // covers 15 and its group is taken; for 35 the last piece ends at 30, so no address match.
        if (it != v6_.begin() && client.first <= std::prev(it)->last) found = std::prev(it)->group;
    } else {
        const std::uint32_t a = HostOrderV4(client.first);
        const auto it =
            std::upper_bound(v4_.begin(), v4_.end(), a,
                             [](std::uint32_t x, const Piece4& p) { return x < p.first; });
        if (it != v4_.begin() && a <= std::prev(it)->last) found = std::prev(it)->group;
    }
    // "-" counts as no user; when both match, the smaller index wins, so the earlier group in
    // order decides.
    if (!user.empty() && user != "-" && !users_.empty()) {
        const auto it = users_.find(base::ToLower(user));
        if (it != users_.end() && (found < 0 || it->second < found)) found = it->second;
    }
    return found;
}

// Text that is no address falls back to the user alone, instead of failing.
int GroupMatcher::Find(std::string_view clientAddress, std::string_view user) const {
    AddressRange client;
    if (ParseClientAddress(clientAddress, client)) return Find(client, user);
    // No address to match: the user alone decides.
    if (user.empty() || user == "-" || users_.empty()) return -1;
    const auto it = users_.find(base::ToLower(user));
    return it == users_.end() ? -1 : it->second;
}

}  // namespace dbread
