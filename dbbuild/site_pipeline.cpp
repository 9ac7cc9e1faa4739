/*
 * Builds a rebuild's two site lists from one walk of the site list image and resolves hosts
 * lazily, one shared answer per lower-case host. Walk keeps the non-empty slots, restricted list
 * first. DatabaseSites and DnsHashSites each build their list from those slots and cache it. Add
 * links every site to an entry of answers_ through hosts_. Addresses asks the resolver the first
 * time an answer is used. DatabaseSites walks again when the earlier walk kept file paths instead
 * of recording them.
 */
#include "dbbuild/site_pipeline.h"

#include <algorithm>
#include <utility>

#include "base/ascii.h"
#include "sitelists/site_list.h"

namespace dbbuild {
namespace {

using sitelists::SiteList;

}  // namespace

SitePipeline::SitePipeline(sitelists::SiteResolver resolve) : resolve_(std::move(resolve)) {}

void SitePipeline::Walk(sitelists::FilePaths filePaths) {
    const sitelists::SiteWalk walk{
        .lists = {SiteList::kRestricted, SiteList::kApproved},
        .emptySlot = sitelists::EmptySlot::kSkipped,
        .filePaths = filePaths,
    };
    std::vector<WalkedSlot> visited;
    sitelists::ForEachSiteEntry(walk, [&](const sitelists::SiteEntry& entry) {
        switch (entry.kind) {
            case sitelists::EntryKind::kSite:
                // `word` is the slot's address word as walked; DatabaseSites hands it on as
                // `stored`.
                visited.push_back({.list = entry.list,
                                   .index = entry.index,
                                   .text = std::string(entry.text),
                                   .word = sitelists::SiteAddress(entry.list, entry.index)});
                break;
            case sitelists::EntryKind::kFileSlot:
                visited.push_back({.list = entry.list, .index = entry.index, .namesFile = true});
                break;
            case sitelists::EntryKind::kFileLine:
                // A file's lines follow its kFileSlot entry, so they belong to the slot pushed
                // just before.
                visited.back().lines.emplace_back(entry.text);
                break;
        }
    });
    // A slot naming a file that cannot be read is not visited, but is not empty either.
    slots_.clear();
    // Two-pointer merge: this relies on `visited` coming in the same list and index order as these
    // loops, so each visited slot is met exactly when its index comes up.
    auto next = visited.begin();
    for (SiteList list : walk.lists) {
        for (int i = 0; i < sitelists::kEntriesPerList; ++i) {
            if (next != visited.end() && next->list == list && next->index == i)
                slots_.push_back(std::move(*next++));
            else if (!sitelists::SiteName(list, i).empty())
                slots_.push_back({.list = list, .index = i, .namesFile = true});
        }
    }
    // Records the walk's mode; DatabaseSites compares it with kRecorded to decide whether to walk
    // again.
    walked_ = filePaths;
}

PipelineSite& SitePipeline::Add(std::vector<PipelineSite>& sites, const WalkedSlot& slot,
                                std::string text) {
    PipelineSite site{.list = slot.list,
                      .slot = slot.index,
                      .text = std::move(text),
                      .site = sites.size(),
                      .answer = kNoAnswer};
    // An empty text keeps kNoAnswer, so Addresses returns nullptr for it without asking the
    // resolver.
    if (!site.text.empty()) {
        std::string host, path;
        sitelists::SplitUrl(site.text, host, path);
        // The first site of a host allocates the next answer index; "Example.com/a" and
        // "example.com/b" then share one answer.
        const auto [at, added] = hosts_.try_emplace(base::ToLower(host), answers_.size());
        if (added) answers_.emplace_back();
        site.answer = at->second;
    }
    // The returned reference points into `sites` and is good only until the next Add grows it.
    return sites.emplace_back(std::move(site));
}

std::span<const PipelineSite> SitePipeline::DatabaseSites() {
    if (databaseSites_) return *databaseSites_;
    // The databases' walk records the paths of file entries; a walk made for DNSHASH.DAT
    // alone did not.
    if (walked_ != sitelists::FilePaths::kRecorded) Walk(sitelists::FilePaths::kRecorded);
    std::vector<PipelineSite> sites;
    for (const WalkedSlot& slot : slots_) {
        if (!slot.namesFile) {
            PipelineSite& own = Add(sites, slot, slot.text);
            own.ownWord = true;
            own.stored = slot.word;
        }
        for (const std::string& line : slot.lines) Add(sites, slot, line);
    }
    // Indexed by PipelineSite::site, which Add set to each site's place in this vector.
    wordTaken_.assign(sites.size(), false);
    return *(databaseSites_ = std::move(sites));
}

std::span<const PipelineSite> SitePipeline::DnsHashSites() {
    if (dnsHashSites_) return *dnsHashSites_;
    // Any earlier walk serves here; kKept is used only when nothing has been walked yet.
    if (!walked_) Walk(sitelists::FilePaths::kKept);
    std::vector<PipelineSite> sites;
    for (SiteList list : {SiteList::kApproved, SiteList::kRestricted}) {
        for (int block = 0; block < 2; ++block) {
            // The block's slots up to its first empty one.
            const int first = block * sitelists::kSlotsPerBlock;
            const int end = first + sitelists::kSlotsPerBlock;
            int expected = first;
            for (const WalkedSlot& slot : slots_) {
                // slots_ holds only non-empty slots, in list then index order, so a jump in index
                // marks the block's first empty slot. For example, slots at first, first+1 and
                // first+3 yield the first two.
                if (slot.list != list || slot.index < first) continue;
                if (slot.index != expected || slot.index >= end) break;
                ++expected;
                if (!slot.namesFile) {
                    std::string text = slot.text;
                    sitelists::StripScheme(text);
                    Add(sites, slot, base::ToLower(text));
                }
                for (const std::string& line : slot.lines) Add(sites, slot, line);
            }
        }
    }
    return *(dnsHashSites_ = std::move(sites));
}

const sitelists::AddressList* SitePipeline::Addresses(const PipelineSite& site) {
    if (site.answer == kNoAnswer) return nullptr;
    Answer& answer = answers_[site.answer];
    if (!answer.asked) {
        answer.asked = true;
        // The answer is stored even when it is empty or no resolver is set, so a host is asked at
        // most once across both builds.
        answer.found = resolve_ && resolve_(site.text, answer.addresses) != 0;
    }
    if (!answer.found) return nullptr;
    // Only database sites carrying their slot's own text write back, and each does so once, with
    // the first address found.
    if (site.ownWord && !wordTaken_[site.site]) {
        wordTaken_[site.site] = true;
        sitelists::SetSiteAddress(site.list, site.slot, answer.addresses[0]);
    }
    return &answer.addresses;
}

}  // namespace dbbuild
