// One rebuild's view of the administrator's sites, shared by its four database builds and
// its DNSHASH.DAT build, so that each name is resolved once and each file of sites read once
// per rebuild instead of once per build.
//
//  - The site list image is walked once (sitelists::ForEachSiteEntry), when the first build
//    comes to its sites; that walk reads the files that entries name. When a database build
//    comes first, a slot that names a file takes the file's full path (when it fits) in that
//    walk; DNSHASH.DAT's build alone leaves the slots as they are.
//  - A site is resolved when a build first asks for its addresses, so the resolver is asked
//    in the order the builds come to their sites (a build that stops before its sites asks
//    nothing). Each host is asked once, letter case aside: the resolver's answer for a site
//    text must be its host's. The answer, an empty one too, serves every later build. An
//    empty text is never asked for.
//  - The address word of a slot whose own text the databases take becomes the first address
//    found when that site is first resolved; the slot keeps its word when nothing is found.
//    These words, and the file paths of the walk, are all the pipeline writes into the image;
//    the builds only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "sitelists/site_entries.h"

namespace dbbuild {

// One site as a build takes it.
struct PipelineSite {
    sitelists::SiteList list = sitelists::SiteList::kRestricted;
    int slot = 0;  // its slot (a line of a file: the slot that names the file)
    // A slot's own text in the databases' sites: `stored` is its address word as walked,
    // which the first address found replaces.
    bool ownWord = false;
    std::uint32_t stored = 0;
    std::string text;
    std::size_t site = 0;    // its place in the pipeline
    std::size_t answer = 0;  // its host's answer; kNoAnswer for an empty text
};

class SitePipeline {
  public:
    static constexpr std::size_t kNoAnswer = static_cast<std::size_t>(-1);

    explicit SitePipeline(sitelists::SiteResolver resolve);
    SitePipeline(const SitePipeline&) = delete;
    SitePipeline& operator=(const SitePipeline&) = delete;

    // The filter databases' sites: the restricted list, then the approved list, every slot
    // that is not empty, a slot's own text as it stands or the lines of the file it names.
    std::span<const PipelineSite> DatabaseSites();
    // DNSHASH.DAT's sites: the approved list, then the restricted list, each block up to its
    // first empty slot; a slot's own text without its scheme and in lower case, or the lines
    // of the file it names as they stand.
    std::span<const PipelineSite> DnsHashSites();
    // The addresses of one of the sites above (ended by the first 0 word, up to 128), or
    // nullptr when its host has none.
    const sitelists::AddressList* Addresses(const PipelineSite& site);

  private:
    // A slot that is not empty, as the walk found it.
    struct WalkedSlot {
        sitelists::SiteList list = sitelists::SiteList::kRestricted;
        int index = 0;
        bool namesFile = false;  // a file of sites: `lines` (none when it could not be read)
        std::string text{};      // a site's own text
        std::uint32_t word = 0;  // its address word
        std::vector<std::string> lines{};
    };
    struct Answer {
        bool asked = false;
        bool found = false;
        sitelists::AddressList addresses{};
    };

    void Walk(sitelists::FilePaths filePaths);
    // Appends a site of `slot` with its host's answer.
    PipelineSite& Add(std::vector<PipelineSite>& sites, const WalkedSlot& slot, std::string text);

    sitelists::SiteResolver resolve_;
    std::optional<sitelists::FilePaths> walked_;
    std::vector<WalkedSlot> slots_;  // in the walk's order: restricted, then approved
    std::optional<std::vector<PipelineSite>> databaseSites_, dnsHashSites_;
    std::vector<bool> wordTaken_;  // per site of the databases: its slot's word is written
    std::unordered_map<std::string, std::size_t> hosts_;  // lower-case host -> answer
    std::vector<Answer> answers_;
};

}  // namespace dbbuild
