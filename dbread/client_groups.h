// Client groups: what the groups library (VDpIpUI.dll, its Groups dialog) stores and the
// filter reads. A group has a name, its members (client addresses: IPv4 and IPv6 addresses,
// CIDR blocks and address ranges; and proxy user names, for a Squid with authentication),
// and its policy for work time and for leisure time, or it follows Headquarters' policy.
// The first group in the administrator's order that holds a request's client (its address,
// or its user when the proxy sends one) gives the period's policy; no group, the console's.
// Pure code, no global state: the storage format, its reader and writer, and the matcher.
//
// Storage, under HKEY_LOCAL_MACHINE\<kGroupsKeyPath> (values of text):
//   Count               the number of groups, "0".."kMaxGroups"
//   Group<i>Name        (i = 1..Count, in the administrator's order) the group's name
//   Group<i>Addresses   its address members, one per line ("\n"), each as MemberText writes it
//   Group<i>Users       its user names, one per line
//   Group<i>Follows     "1": the group follows Headquarters (its words are the console's
//                       policy, kept current by UpdGrpMask); "0": its own words
//   Group<i>Work        the work-time policy word, decimal
//   Group<i>Leisure     the leisure-time policy word, decimal
//   GROUPS_Changed      "0" (kFlagRebuilding) first while a writer changes the values,
//                       kFlagSet ("1") after them, written last
// A reader takes the values only while GROUPS_Changed is "1" (while it is "0" it keeps the
// groups it read before); a group whose values do not read (a bad member, a word out of
// range) is left out and reported, the others count.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/ascii.h"

namespace dbread {

// Below HKEY_LOCAL_MACHINE: a key of the groups library's own under the filter's settings.
inline constexpr std::string_view kGroupsKeyPath =
    "SYSTEM\\CurrentControlSet\\Services\\W3Velda\\Services\\Groups";
inline constexpr std::string_view kGroupsChangedFlag = "GROUPS_Changed";
inline constexpr std::size_t kMaxGroups = 1000;
inline constexpr std::size_t kMaxGroupNameLength = 63;
inline constexpr std::size_t kMaxMembersPerGroup = 4096;  // addresses and users together

// A period's policy in one word, as the console hands it to the groups library:
//     (list choice * 256 + web access) * 65536 + category mask
// list choice 0..3 (dbread::ListChoice), web access 1..3 (dbread::WebAccess).
struct PeriodWord {
    unsigned list = 0;
    unsigned access = 1;
    std::uint16_t mask = 0;
};
std::uint32_t PackPolicyWord(const PeriodWord& word);
// False for a word whose list choice or access is out of range.
bool UnpackPolicyWord(std::uint32_t packed, PeriodWord& word);

// One address member: an inclusive range of one family. IPv4 ranges keep 4 bytes, IPv6 16;
// an IPv4-mapped IPv6 member ("::ffff:192.0.2.1") is taken as its IPv4 form.
struct AddressRange {
    bool v6 = false;
    std::array<std::uint8_t, 16> first{};  // network order; IPv4 in the first 4 bytes
    std::array<std::uint8_t, 16> last{};
    bool operator==(const AddressRange&) const = default;
};
// "192.0.2.7", "192.0.2.0/24", "192.0.2.10-192.0.2.20", "2001:db8::1", "2001:db8::/32",
// "2001:db8::1-2001:db8::ff" (blanks around '-' and '/' allowed). Refused with the reason: no
// address (IPv4 in the strict dotted form, no part with a leading zero), a prefix over 32/128,
// host bits set in a CIDR block ("192.0.2.1/24"), a range of two families or whose end is
// below its start.
bool ParseAddressMember(std::string_view text, AddressRange& range, std::string& error);
// The member in the form it is stored and shown: a single address, "a/n" when the range is
// exactly a CIDR block, else "first-last".
std::string MemberText(const AddressRange& range);
// A client address as the proxy gives it (Squid's %>a: dotted IPv4, IPv6, IPv4-mapped IPv6)
// as a one-address range; false when it is no address.
bool ParseClientAddress(std::string_view text, AddressRange& address);

struct ClientGroup {
    std::string name;
    std::vector<AddressRange> addresses;
    std::vector<std::string> users;
    bool followsConsole = true;
    std::uint32_t work = 0x10000;     // PackPolicyWord; the default: filtered, restricted list
    std::uint32_t leisure = 0x10000;  // PackPolicyWord
    bool operator==(const ClientGroup&) const = default;
};

// The checks the dialog makes before storing and the reader makes after reading: a name of
// 1..kMaxGroupNameLength printable characters, no blank at either end, unique among the
// groups (ignoring case); no address member that repeats another of the same group exactly;
// user names without control characters or blanks, not "-", no repeats (ignoring case); at
// most kMaxMembersPerGroup members; words that unpack. Ranges of different groups may
// overlap: the order decides.
bool ValidateGroup(const ClientGroup& group, std::string& error);
bool ValidateGroups(const std::vector<ClientGroup>& groups, std::string& error);

using GroupValues = std::map<std::string, std::string, base::LessIgnoreCase>;

// The values of the key for `groups`, GROUPS_Changed not included (a writer writes it last).
// Values of groups past the end (Group<i> for i > Count) are the writer's to delete.
GroupValues WriteGroupValues(const std::vector<ClientGroup>& groups);
// The groups the values hold, in order; each group that does not read is left out and named
// in `problems`.
std::vector<ClientGroup> ReadGroupValues(const GroupValues& values,
                                         std::vector<std::string>* problems = nullptr);

// The first group holding a client, fast for many groups and ranges: the address ranges of
// all groups cut into disjoint pieces, each with the first group in order that holds it,
// looked up by binary search; user names in a hash of their lower-case form.
class GroupMatcher {
  public:
    GroupMatcher() = default;
    explicit GroupMatcher(const std::vector<ClientGroup>& groups);
    // The index of the first group holding the client's address or, when `user` is not
    // empty and not "-", its user name; the smaller index when both match. -1: none.
    int Find(const AddressRange& client, std::string_view user) const;
    int Find(std::string_view clientAddress, std::string_view user) const;
    bool empty() const { return v4_.empty() && v6_.empty() && users_.empty(); }

  private:
    struct Piece4 {
        std::uint32_t first, last;
        int group;
    };
    struct Piece6 {
        std::array<std::uint8_t, 16> first, last;
        int group;
    };
    std::vector<Piece4> v4_;
    std::vector<Piece6> v6_;
    std::unordered_map<std::string, int> users_;  // lower case
};

}  // namespace dbread
