/*
 * Keeps the client groups as string values under one registry key, converting through dbread's
 * value format in both directions. LoadGroups gathers the key's string values into a name-to-data
 * map for ReadGroupValues. StoreGroups writes what WriteGroupValues makes between setting the
 * changed flag to "0" and back to "1", and deletes the values that GroupNumber places past the new
 * count.
 */
#include "groups/group_store.h"

#include <cstddef>
#include <string_view>

#include "base/ascii.h"
#include "platform/registry.h"

namespace groups {
namespace {

// The group number of a value "Group<i>...", 0 for any other name.
std::size_t GroupNumber(std::string_view name) {
    // For example "group12Users" gives 12, matching the prefix in any case; "Group" alone and
    // "GroupX" give 0.
    constexpr std::string_view kPrefix = "Group";
    if (name.size() <= kPrefix.size() ||
        !base::EqualsIgnoreCase(name.substr(0, kPrefix.size()), kPrefix))
        return 0;
    std::size_t number = 0, at = kPrefix.size();
    // Digits stop being read once the number passes kMaxGroups * 10, so a long run of digits
    // cannot overflow and still gives a number above kMaxGroups.
    for (; at < name.size() && name[at] >= '0' && name[at] <= '9' &&
           number <= dbread::kMaxGroups * 10;
         ++at)
        number = number * 10 + static_cast<std::size_t>(name[at] - '0');
    return at > kPrefix.size() ? number : 0;
}

}  // namespace

std::vector<dbread::ClientGroup> LoadGroups() {
    platform::RegKey key;
    if (platform::RegOpenKey(platform::HkeyLocalMachine(), dbread::kGroupsKeyPath, key) !=
        platform::kErrSuccess)
        return {};
    dbread::GroupValues values;
    std::string name, data;
    unsigned type = 0;
    // Values of any other type are skipped; the index runs until the enumeration stops succeeding.
    for (std::size_t i = 0;
         platform::RegEnumValue(key, i, name, type, data) == platform::kErrSuccess; ++i)
        if (type == platform::kRegSz) values[name] = data;
    return dbread::ReadGroupValues(values);
}

bool StoreGroups(const std::vector<dbread::ClientGroup>& groups, std::string& error) {
    platform::RegKey key;
    auto failed = [&error] {
        error = platform::RegistryError();
        return false;
    };
    if (platform::RegCreateKey(platform::HkeyLocalMachine(), dbread::kGroupsKeyPath, key) !=
        platform::kErrSuccess)
        return failed();
    // "0" while the values change: a filter reading meanwhile keeps the groups it has.
    if (platform::RegSetValue(key, dbread::kGroupsChangedFlag, platform::kRegSz, "0") !=
        platform::kErrSuccess)
        return failed();
    for (const auto& [name, value] : dbread::WriteGroupValues(groups))
        if (platform::RegSetValue(key, name, platform::kRegSz, value) != platform::kErrSuccess)
            return failed();
    // The values of groups that no longer exist: named first, deleted after, as deleting
    // moves the enumeration.
    std::vector<std::string> stale;
    std::string name, data;
    unsigned type = 0;
    // This runs after the writes: with 5 groups stored now, values numbered 6 and up, left from a
    // longer set, are collected.
    for (std::size_t i = 0;
         platform::RegEnumValue(key, i, name, type, data) == platform::kErrSuccess; ++i)
        if (GroupNumber(name) > groups.size()) stale.push_back(name);
    for (const std::string& value : stale)
        if (platform::RegDeleteValue(key, value) != platform::kErrSuccess) return failed();
    if (platform::RegSetValue(key, dbread::kGroupsChangedFlag, platform::kRegSz, "1") !=
        platform::kErrSuccess)
        return failed();
    return true;
}

}  // namespace groups
