// The groups as the console's registry store holds them (dbread/client_groups.h has the
// format): read them all, and publish a new set.
#pragma once

#include <string>
#include <vector>

#include "dbread/client_groups.h"

namespace groups {

// The stored groups in order; a group whose values do not read is left out. No key: none.
std::vector<dbread::ClientGroup> LoadGroups();

// Sets GROUPS_Changed to "0", writes the values of `groups`, deletes those of groups past
// the new count, then sets GROUPS_Changed to "1", last. False, with the store's reason in `error`,
// when a write failed; the flag is then left as it was.
bool StoreGroups(const std::vector<dbread::ClientGroup>& groups, std::string& error);

}  // namespace groups
