/*
 * Keeps a Filter's policy, client groups and database set current, and decides requests with them
 * or with the fail mode. Refresh limits how often it looks, then reads either the registry store
 * (LookAtStore, ReadGroups) or a node's synced set (LookAtNode, OpenSet, ApplyGroups). A set whose
 * mapping faults or file identities changed is moved into settling_ until Settled lets OpenSet try
 * again. DecideAt uses set_ only while MappingFaults() still equals faultsSeen_ and the watch
 * reports no write, checked both before and after Decide. Note drops a repeat of the last trouble
 * message; Tell always speaks and clears that memory.
 */
#include "filter/filter.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>

#include "bundle/snapshot.h"
#include "bundle/sync.h"
#include "dbread/client_groups.h"
#include "dbread/contract.h"

namespace filter {
namespace {

// A monotonic clock, so the refresh interval and the settling wait are unaffected by changes to
// the wall clock; only differences of these values are used.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr const char* kCutShort = "a database file was cut short while open";
constexpr const char* kChangedInPlace = "a database file was changed in place";

// One identity per file, in the same order as `files`, so Settled can compare them index by index
// with `written` and with an earlier look; IdentifyFile's result is not checked here.
std::vector<FileIdentity> LookAt(const std::vector<std::pair<std::string, FileIdentity>>& files) {
    std::vector<FileIdentity> seen(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) IdentifyFile(files[i].first, seen[i]);
    return seen;
}

// A file's modification time moves in coarse steps: a second write in the step of one
// already read may leave size and time as they were. A store modified this recently is read
// again at the next look.
bool RecentlyModified(const FileIdentity& file) {
    // Both times are realtime. Example: modified at 10.500 s and now 12.100 s gives (12-10)*1000 +
    // (100000000-500000000)/1000000 = 2000-400 = 1600 ms, which is under 2000, so the file counts
    // as recent.
    std::timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const std::int64_t ms = (now.tv_sec - file.modified.tv_sec) * 1000 +
                            (now.tv_nsec - file.modified.tv_nsec) / 1000000;
    return ms < 2000;
}

}  // namespace

Filter::Filter(FilterOptions options) : options_(std::move(options)) {}

void Filter::Note(const std::string& text) {
    // The same trouble is told once, not at every look.
    if (text == lastNote_) return;
    lastNote_ = text;
    if (options_.note) options_.note(text);
}

void Filter::Tell(const std::string& text) {
    // Forgetting the last note means trouble that comes back after news is told again.
    lastNote_.clear();
    if (options_.note) options_.note(text);
}

void Filter::Refresh(bool force) {
    const std::int64_t now = NowMs();
    // lastLookMs_ starts at -1, so the first call always looks. With an interval of 1000, a look
    // at 5000 and a call at 5600 returns at once unless forced.
    if (!force && lastLookMs_ >= 0 && now - lastLookMs_ < options_.refreshIntervalMs) return;
    lastLookMs_ = now;

    // A false return means the look ends without examining or opening the set; a node never reads
    // the registry store.
    if (!(options_.node.empty() ? LookAtStore() : LookAtNode())) return;
    // With no set there is nothing to examine, so only the missing set counts below.
    const SetState state = set_ ? ExamineSet(*set_, policy_) : SetState::kCurrent;
    // A change in MappingFaults() since the set was last found sound is taken as a file cut short,
    // and it drops the set ahead of the in-place check.
    if (set_ && MappingFaults() != faultsSeen_)
        DropChangedSet(kCutShort, now);
    else if (state == SetState::kChangedInPlace)
        DropChangedSet(kChangedInPlace, now);
    faultsSeen_ = MappingFaults();
    // During a rebuild the look stops before OpenSet, so an open set stays in use.
    if (policy_.binChanged == dbread::kFlagRebuilding) {
        if (set_) {
            Note("veldana-filter: a rebuild is running; deciding with the databases opened before");
        } else {
            // While settling, problem_ keeps the reason the set was dropped.
            if (!settling_) problem_ = "a rebuild of the databases is running";
            Note("veldana-filter: a rebuild is running and no databases are open yet");
        }
        return;
    }
    if (set_ && state == SetState::kCurrent) return;
    // With no set and no settling (a failed first open), OpenSet is tried again at every look.
    if (!set_ && settling_ && !Settled(now)) return;
    OpenSet(policy_);
}

bool Filter::LookAtStore() {
    FileIdentity store;
    if (!IdentifyFile(options_.storePath, store)) {
        // The problem is set only when no policy was read yet, since an earlier policy stays in
        // use.
        if (!havePolicy_) problem_ = "the registry store " + options_.storePath + " cannot be read";
        Note("veldana-filter: cannot examine the registry store " + options_.storePath);
        return false;
    }
    // The store is read again when its identity changed, and also after a read of a recently
    // modified store, whose size and time could hide a later write.
    if (!havePolicy_ || !(store == storeIdentity_) || !storeSettled_) {
        platform::RegistryValues values;
        std::string error;
        if (!platform::ReadRegistryKeyValues(options_.storePath, kPolicyKey, values, error)) {
            if (!havePolicy_) problem_ = error;
            Note("veldana-filter: " + error + "; keeping the policy read before");
            return false;
        }
        policy_ = ReadPublishedPolicy(values);
        havePolicy_ = true;
        storeIdentity_ = store;
        storeSettled_ = !RecentlyModified(store);
        // The groups are read again each time the policy is.
        ReadGroups();
    }
    return true;
}

bool Filter::OpenSet(const PublishedPolicy& policy) {
    auto fresh = std::make_unique<DatabaseSet>();
    std::string error;
    // The new set is built aside; set_ is replaced only on success, so a failed open keeps the
    // last complete set.
    if (!OpenDatabaseSet(policy, *fresh, error, options_.watching)) {
        if (!set_) problem_ = error;
        Note("veldana-filter: " + error +
             (set_ ? "; deciding with the databases opened before"
                   : "; no databases to decide with"));
        return false;
    }
    const bool first = set_ == nullptr;
    set_ = std::move(fresh);
    faultsSeen_ = MappingFaults();  // faults of a set before count no more
    // Releasing the settling state closes the held, dropped set only once its replacement is open.
    settling_.reset();
    problem_.clear();
    Tell(first ? "veldana-filter: databases opened" : "veldana-filter: new databases opened");
    if (!set_->watch.active() && !toldUnwatched_) {
        toldUnwatched_ = true;
        Tell("veldana-filter: the database files cannot be watched for writes (" +
             set_->watch.why() + "); a file changed in place is seen only at the next look");
    }
    return true;
}

bool Filter::LookAtNode() {
    const std::string link = options_.node + "/" + std::string(bundle::kCurrentLink);
    char target[4096];
    // readlink adds no terminator and may fail; n <= 0 covers a missing link, and the length is
    // used as returned.
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    if (n <= 0) {
        if (!havePolicy_) problem_ = "the node " + options_.node + " has no synced set";
        Note("veldana-filter: " + link + " names no synced set" +
             (havePolicy_ ? "; deciding with the set read before" : ""));
        return havePolicy_;
    }
    std::string dir(target, static_cast<std::size_t>(n));
    // A relative link target is taken within the node folder.
    if (dir.front() != '/') dir = options_.node + "/" + dir;
    // A set once read, or once refused, is the same set: sync never changes one.
    if (dir == nodeSet_ || dir == nodeFailed_) return havePolicy_;
    bundle::PolicySnapshot snapshot;
    std::string error;
    if (!bundle::ReadSetSnapshot(dir, snapshot, error)) {
        nodeFailed_ = dir;
        if (!havePolicy_) problem_ = error;
        Note("veldana-filter: " + error +
             (havePolicy_ ? "; deciding with the set read before" : "; no set to decide with"));
        return havePolicy_;
    }
    const PublishedPolicy policy = ReadPublishedPolicy(snapshot.policy);
    // The snapshot's policy opens the set before policy_ changes, so a set that fails leaves the
    // old policy, groups and databases in use together.
    if (!OpenSet(policy)) {
        nodeFailed_ = dir;
        return havePolicy_;
    }
    // The set is in use: its policy and groups with it.
    policy_ = policy;
    havePolicy_ = true;
    nodeSet_ = dir;
    Tell("veldana-filter: deciding with the synced set " + dir);
    ApplyGroups(std::move(snapshot.groups));
    return true;
}

void Filter::ReadGroups() {
    platform::RegistryValues values;
    std::string error;
    if (!platform::ReadRegistryKeyValues(options_.storePath, dbread::kGroupsKeyPath, values,
                                         error)) {
        Note("veldana-filter: client groups: " + error + "; keeping the groups read before");
        return;
    }
    ApplyGroups(std::move(values));
}

void Filter::ApplyGroups(platform::RegistryValues values) {
    // Mid-publication, or the same publication seen again after a change of other values.
    if (!GroupsPublished(values) || values == groupValues_) return;
    // The groups are replaced as a whole; the problems are kept for groupProblems().
    std::vector<std::string> problems;
    groups_ = ReadPublishedGroups(values, problems);
    groupValues_ = std::move(values);
    groupProblems_ = problems;
    Tell("veldana-filter: " + std::to_string(groups_.groups.size()) + " client group(s) in force");
    if (problems.empty()) return;
    std::string text = "veldana-filter: client groups left out:";
    for (const std::string& problem : problems) text += " " + problem + ";";
    // Drops the trailing ';', since at least one problem was appended.
    text.pop_back();
    Note(text);
}

const GroupPolicy* Filter::GroupOf(const Client& client) const {
    // "-" counts as not given; with neither address nor user, no group is matched. The index from
    // Find is checked against groups_ before use.
    auto given = [](std::string_view v) { return !v.empty() && v != "-"; };
    if (groups_.matcher.empty() || !(given(client.address) || given(client.user))) return nullptr;
    const int found = groups_.matcher.Find(client.address, client.user);
    return found >= 0 && static_cast<std::size_t>(found) < groups_.groups.size()
               ? &groups_.groups[static_cast<std::size_t>(found)]
               : nullptr;
}

void Filter::DropChangedSet(const std::string& why, std::int64_t now) {
    // The files written in place: those the watch names and those of another identity (all
    // of them when neither tells, as a file cut short before its event was queued).
    const std::vector<std::string> named = set_->watch.TakeWrittenPaths();
    std::vector<std::pair<std::string, FileIdentity>> written;
    // A file counts as written when the watch named it, or when it is still the same file but its
    // identity moved. The opened identity is kept for Settled.
    for (const auto& [path, opened] : SetFiles(*set_)) {
        FileIdentity seen;
        if (std::find(named.begin(), named.end(), path) != named.end() ||
            (IdentifyFile(path, seen) && seen.SameFile(opened) && !(seen == opened)))
            written.emplace_back(path, opened);
    }
    if (written.empty()) written = SetFiles(*set_);
    // set_ moves into `held`, so it is null from here; the first look at the written files is
    // timed `now`.
    settling_ = Settling{written, LookAt(written), now, std::move(set_)};
    problem_ = why;
    Note("veldana-filter: " + why +
         "; deciding nothing from the databases until they are replaced, or have stayed "
         "unchanged for a while and pass the checks");
}

bool Filter::Settled(std::int64_t now) {
    // Written files the console has replaced since count at once; those still in place must
    // have kept their identity since a look an interval ago.
    const std::vector<FileIdentity> seen = LookAt(settling_->written);
    // Settling ends at once when every written file has been replaced. Example with an interval of
    // 1000: a look at 0 sees A, another at 1000 sees A again, so 1000 >= 1000 gives true; a change
    // seen at 500 restarts the wait, which then lasts until 1500.
    bool inPlace = false;
    for (std::size_t i = 0; i < seen.size(); ++i)
        inPlace = inPlace || seen[i].SameFile(settling_->written[i].second);
    if (!inPlace) return true;
    if (seen != settling_->seen) {
        settling_->seen = seen;
        settling_->seenMs = now;
        return false;
    }
    return now - settling_->seenMs >= options_.refreshIntervalMs;
}

HostValues Filter::FindValues(const RequestTarget& target) const {
    // With no set, only an IPv4 host yields a value, namely itself; names get none.
    if (!set_) {
        HostValues v;
        if (target.ipv4) {
            v.values.push_back(target.address);
            v.source = "address";
        }
        return v;
    }
    return FindHostValues(*set_, target);
}

Decision Filter::DecideAt(const RequestTarget& target, HostValues values, const std::tm& localTime,
                          const Client& client, Wording wording) const {
    const GroupPolicy* group = GroupOf(client);
    // Checked before deciding: a fault already counted means the mapping cannot be trusted.
    if (set_ && MappingFaults() == faultsSeen_) {
        Decision d = Decide(policy_, *set_, target, std::move(values), localTime, group, wording);
        // Looked at after deciding: a write that came before the decision's reads has
        // queued its event by now.
        if (MappingFaults() == faultsSeen_ && !set_->watch.Changed()) return d;
        // The values found are kept, so the fail decision still reports them.
        values = std::move(d.values);
    }
    // Decide lets the block page through; so do the fail modes.
    if (IsBlockPage(policy_, target))
        return BlockPageDecision(policy_, std::move(values), localTime, group);
    Decision d = PeriodDecision(policy_, std::move(values), localTime, group);
    const bool open = options_.failMode == FailMode::kOpen;
    d.verdict = open ? Verdict::kAllow : Verdict::kBlock;
    d.rule = open ? "fail-open" : "fail-closed";
    // The reason names whichever condition sent the decision here: no set, a moved fault count, or
    // a write reported by the watch.
    const std::string why = !set_                            ? problem_
                            : MappingFaults() != faultsSeen_ ? kCutShort
                                                             : kChangedInPlace;
    d.reason = "no databases to decide with (" + why + ")";
    return d;
}

}  // namespace filter
