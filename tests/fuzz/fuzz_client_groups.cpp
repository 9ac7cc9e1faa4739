// Client groups from outside text: a member or a client address, and the stored values of
// groups. Whatever member reads prints as a text that reads back to the same range; a client
// address is one address; the groups read from any values pass the checks, write and read
// back equal; and the matcher gives, for an address of a group, the first group in order that
// holds it.
//
// The input whole is a member and a client address. Split at 0x1F it is the values: the
// first field is Count, the next ones Group1Name, Group1Addresses, Group1Users,
// Group1Follows, Group1Work, Group1Leisure, Group2Name, ...
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "dbread/client_groups.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

void CheckMember(std::string_view text) {
    dbread::AddressRange range;
    std::string error;
    if (dbread::ParseAddressMember(text, range, error)) {
        if (range.first > range.last) Fail("a member whose end is below its start", text);
        const std::string stored = dbread::MemberText(range);
        dbread::AddressRange again;
        if (!dbread::ParseAddressMember(stored, again, error) || again != range)
            Fail("a member's text does not read back to it", stored);
    } else if (error.empty()) {
        Fail("a member refused without a reason", text);
    }
    dbread::AddressRange client;
    if (dbread::ParseClientAddress(text, client)) {
        if (client.first != client.last) Fail("a client address that is a range", text);
        dbread::AddressRange member;
        if (!dbread::ParseAddressMember(text, member, error) || member != client)
            Fail("a client address that is not the same member", text);
    }
}

dbread::GroupValues Values(std::string_view text) {
    static constexpr std::array<std::string_view, 6> kFields = {"Name",    "Addresses", "Users",
                                                                "Follows", "Work",      "Leisure"};
    dbread::GroupValues values;
    std::size_t field = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\x1F', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view value = text.substr(start, end - start);
        if (field == 0) {
            values["Count"] = std::string(value);
        } else {
            const std::size_t group = (field - 1) / kFields.size() + 1;
            std::string name = "Group" + std::to_string(group);
            name.append(kFields[(field - 1) % kFields.size()]);
            values[name] = std::string(value);
        }
        ++field;
        start = end + 1;
    }
    return values;
}

bool Holds(const dbread::ClientGroup& group, const dbread::AddressRange& client) {
    for (const dbread::AddressRange& r : group.addresses)
        if (r.v6 == client.v6 && r.first <= client.first && client.first <= r.last) return true;
    return false;
}

void CheckValues(std::string_view text) {
    const dbread::GroupValues values = Values(text);
    std::vector<std::string> problems;
    const std::vector<dbread::ClientGroup> groups = dbread::ReadGroupValues(values, &problems);
    std::string error;
    if (!dbread::ValidateGroups(groups, error))
        Fail(("read groups fail a check: " + error).c_str(), text);
    const dbread::GroupValues written = dbread::WriteGroupValues(groups);
    if (dbread::ReadGroupValues(written, &problems) != groups)
        Fail("written groups do not read back equal", text);

    const dbread::GroupMatcher matcher(groups);
    for (std::size_t i = 0; i < groups.size(); ++i) {
        for (const dbread::AddressRange& r : groups[i].addresses) {
            for (const auto& bound : {r.first, r.last}) {
                const dbread::AddressRange client{r.v6, bound, bound};
                const int found = matcher.Find(client, "");
                if (found < 0 || found > static_cast<int>(i) ||
                    !Holds(groups[static_cast<std::size_t>(found)], client))
                    Fail("the matcher misses a group's address", text);
                for (int k = 0; k < found; ++k)
                    if (Holds(groups[static_cast<std::size_t>(k)], client))
                        Fail("the matcher passes over an earlier group", text);
            }
        }
        for (const std::string& user : groups[i].users) {
            const int found = matcher.Find(dbread::AddressRange{}, user);
            if (found < 0 || found > static_cast<int>(i)) Fail("the matcher misses a user", user);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckMember(text);
    CheckValues(text);
    return 0;
}
