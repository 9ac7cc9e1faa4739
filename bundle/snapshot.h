// The policy snapshot of a bundle: every value of the console's policy key and of its
// client groups key, read consistently, as text. One section per key, the key's path (below
// HKEY_LOCAL_MACHINE) in brackets, then one "name=value" line per value in name order:
//
//   [SYSTEM\CurrentControlSet\Services\W3Velda\Services]
//   AM_Start=33
//   RedirectedSite=http://block.example/
//   [SYSTEM\CurrentControlSet\Services\W3Velda\Services\Groups]
//   Group1Addresses=10.0.0.0/8\n192.168.1.7
//
// Names and values are escaped: "\\" for a backslash, "\n", "\r", and "\xHH" for any other
// byte below 0x20, 0x7f, and '=' in a name, so each value stays on one line whatever it
// holds. Every line ends in "\n".
#pragma once

#include <string>
#include <string_view>

#include "platform/registry.h"

namespace bundle {

struct PolicySnapshot {
    platform::RegistryValues policy;  // dbread::kPolicyKeyPath
    platform::RegistryValues groups;  // dbread::kGroupsKeyPath
    bool operator==(const PolicySnapshot&) const = default;
};

// Reads both keys of the store at `storePath`, one read each. Refused (false, `error`) while
// the console has not announced a complete state: both change flags must be "1"
// (VELDABIN_Changed is "0" while a rebuild runs).
bool ReadPolicySnapshot(const std::string& storePath, PolicySnapshot& out, std::string& error);

std::string SnapshotText(const PolicySnapshot& snapshot);
// Reads the text back; false with `error` for a line that is none of the above or a key
// other than the two.
bool ParseSnapshot(std::string_view text, PolicySnapshot& out, std::string& error);

// The largest snapshot file a reader takes.
inline constexpr std::size_t kMaxSnapshotSize = 16 * 1024 * 1024;

// A synced set's snapshot (`setDir`/policy) with the policy values that name the databases
// made to name the set's own files, `setDir`/<role> (those that name one): what a filter
// node decides with. The console's paths mean nothing on the node. False with `error` when
// the file is missing, too large or does not read.
bool ReadSetSnapshot(const std::string& setDir, PolicySnapshot& out, std::string& error);

}  // namespace bundle
