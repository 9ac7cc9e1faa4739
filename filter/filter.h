// The running filter: the published policy, the client groups and the database set it
// decides with, kept current. Refresh looks at the registry store and the databases (a few
// stat calls, at most about once a second) and reloads what changed:
//  - a changed store is read again (VELDADATA_Changed and the values it announces), and so
//    are the client groups when their publication is complete (GROUPS_Changed "1"; while it
//    is not, the groups read before stay); a group that does not read is left out and noted;
//  - while VELDABIN_Changed is "0" a rebuild runs and the set already open stays in use;
//  - otherwise a database file that was replaced (or a path that changed) makes the whole
//    set open again; when that fails the last complete set stays in use.
// With no complete set at all, every request but one for the block page itself is decided
// by the fail mode: blocked (closed, the default) or allowed (open), with the reason. So is
// every request while a file of the set was written in place (never the console's way): the
// mapping shows the new bytes at once, so each decision looks at the set's ChangeWatch after
// it is made, and the next look drops the set. Files rewritten in place are opened again once
// they have kept their identity across two looks a refresh interval apart (a writer has
// finished); files replaced by rename, at once.
// On a filter node (FilterOptions::node) the policy, the groups and the databases come from
// the synced set that NODE/current names instead: the snapshot's values with the set's own
// database files in place of the console's paths. A look reads where `current` points; a
// new set is opened whole and replaces the one in use, policy and groups with it, only once
// it opened fine; a set that does not is noted once and not tried again.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "filter/database_set.h"
#include "filter/decision.h"
#include "filter/published_policy.h"

namespace filter {

enum class FailMode { kClosed, kOpen };

// A request's client as the proxy names it: its address (Squid's %>a) and its user name
// (%un); either may be empty or "-" when not known.
struct Client {
    std::string_view address;
    std::string_view user;
};

struct FilterOptions {
    std::string storePath;  // the registry store
    FailMode failMode = FailMode::kClosed;
    std::function<void(std::string_view)> note;  // messages for the administrator's log
    int refreshIntervalMs = 1000;
    Watching watching = Watching::kNotify;
    std::string node = {};  // a filter node's synced folder (a full path); set: storePath unread
};

class Filter {
  public:
    explicit Filter(FilterOptions options);

    // Reloads what changed since the last look; with `force` regardless of the interval.
    void Refresh(bool force = false);
    bool HasDatabases() const { return set_ != nullptr; }
    const PublishedPolicy& policy() const { return policy_; }
    const PublishedGroups& groups() const { return groups_; }
    // Why groups of the last publication were left out (empty when all were read).
    const std::vector<std::string>& groupProblems() const { return groupProblems_; }
    // The first group holding the client, or nullptr (no group, or no client given).
    const GroupPolicy* GroupOf(const Client& client) const;
    const DatabaseSet* databases() const { return set_.get(); }
    // Why there is no set (empty when there is one).
    const std::string& problem() const { return problem_; }

    // The host's values from the databases (empty with no set).
    HostValues FindValues(const RequestTarget& target) const;
    // The decision for `client` at `localTime`, or the fail mode's when no set is open (the
    // block page itself is allowed either way); with Wording::kRuleOnly without the texts.
    Decision DecideAt(const RequestTarget& target, HostValues values, const std::tm& localTime,
                      const Client& client = {}, Wording wording = Wording::kFull) const;

  private:
    void Note(const std::string& text);  // trouble: told once while it lasts
    void Tell(const std::string& text);  // news: always told
    void ReadGroups();
    // Takes a publication of the groups key (the store's, or a node's snapshot's).
    void ApplyGroups(platform::RegistryValues values);
    // A look at the registry store: false when the look ends there.
    bool LookAtStore();
    // A node's look at its current set: false when the look ends there.
    bool LookAtNode();
    // Opens a set from `policy` and puts it in use; false (noted) when it does not open.
    bool OpenSet(const PublishedPolicy& policy);
    void DropChangedSet(const std::string& why, std::int64_t now);
    bool Settled(std::int64_t now);

    FilterOptions options_;
    PublishedPolicy policy_;
    bool havePolicy_ = false;
    FileIdentity storeIdentity_{};
    bool storeSettled_ = false;  // storeIdentity_ is old enough to tell every later write
    PublishedGroups groups_;
    platform::RegistryValues groupValues_;  // what groups_ was read from
    std::vector<std::string> groupProblems_;
    std::unique_ptr<DatabaseSet> set_;
    std::string problem_ = "the databases have not been opened yet";
    std::string lastNote_;
    std::int64_t lastLookMs_ = -1;
    std::uint64_t faultsSeen_ = 0;  // MappingFaults() when the set was last found sound
    // After a set was dropped for a file changed in place, until a set is open again: the
    // files written (with their identities when opened), and what a look saw of them and when.
    struct Settling {
        std::vector<std::pair<std::string, FileIdentity>> written;
        std::vector<FileIdentity> seen;
        std::int64_t seenMs = 0;
        // The dropped set, kept open (nothing is decided from it) so that the inode numbers
        // of its files cannot pass to their replacements: a new inode tells a replacement.
        std::unique_ptr<DatabaseSet> held;
    };
    std::optional<Settling> settling_;
    bool toldUnwatched_ = false;
    std::string nodeSet_;     // the set (its folder) policy_ and set_ come from
    std::string nodeFailed_;  // a set that did not open: not tried again
};

}  // namespace filter
