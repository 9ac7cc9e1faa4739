/*
 * Loads one category list into a single global parser state and turns its sections, the pipeline's
 * sites, the domain records and fixed sentinels into inserts of the record file engine.
 * LoadCategoryList keeps the unscrambled bytes and their checked layout together, and
 * PutListAddresses and PutListAliases read their sections from that copy. The format level, set by
 * a loaded or checked list or by SetListFormatLevel, decides the path key form of every
 * MakePathKey call. ResetListParser is registered to run when the dbbuild state layer is reset.
 */
#include "dbbuild/list_parser.h"

#include <algorithm>
#include <string>

#include "dbbuild/record_file.h"
#include "dbread/canonical.h"
#include "platform/files.h"
#include "platform/process_state.h"
#include "settings/file_catalogue.h"
#include "sitelists/site_entries.h"

namespace dbbuild {

using namespace dbread;

namespace {

constexpr std::uint16_t kAllCategories = 0xFFFF;
constexpr std::uint16_t kApprovedDomainCategories = 0xFEFE;
constexpr std::uint16_t kRestrictedDomainFlags =
    kFlagAdminOpposite | kFlagApprovedDomain | kFlagOpposite;                      // 0x0182
constexpr std::uint16_t kOppositeEntryFlags = kFlagAdminOpposite | kFlagOpposite;  // 0x0102

// The layout's spans index into `list`, so the two are only ever replaced together.
struct ListParserState {
    std::vector<std::uint8_t> list;  // the unscrambled list, exactly as long as the file
    ListLayout layout;
    int level = 1;
};
ListParserState g_parser;

// The returned bytes point into g_parser.list and are invalid after the next load or release.
std::span<const std::uint8_t> Section(ListSpan span) {
    return SectionBytes(g_parser.list, span);
}

// One of the databases' sites: its path item, then its addresses, or the address its slot
// holds when the pipeline has none.
void PutSiteEntry(const PipelineSite& site, bool approving, SitePipeline& sites) {
    if (site.text.empty()) return;
    const bool restriction = site.list == sitelists::SiteList::kRestricted;
    std::string host, path;
    sitelists::SplitUrl(site.text, host, path);
    // The path as the filter compares it: canonical ("a/./b?x" is "a/b"), without its '/'.
    if (!path.empty()) path = dbread::CanonicalizePath("/" + path).substr(1);
    std::vector<std::uint8_t> block;
    if (!path.empty()) {
        std::vector<std::uint8_t> key;
        MakePathKey(path, key);
        // A key too long for a path item skips the whole entry, addresses included, because the
        // return comes before any RdbPutAddress.
        if (key.size() > kMaxListItemKey) return;
        AddPathItem(block, restriction ? kAllCategories : 0, key);
    }
    // Own sense means the entry's list matches the database's: a restricted site in an approving
    // database (restriction true, approving true) gets categories 0 and flags 0x0102.
    const bool ownSense = restriction != approving;
    const std::uint16_t categories = ownSense ? kAllCategories : 0;
    const std::uint16_t flags = ownSense ? 0 : kOppositeEntryFlags;

    if (const sitelists::AddressList* addresses = sites.Addresses(site)) {
        // The address list ends at its first 0, so addresses after a 0 are never put.
        for (std::uint32_t a : *addresses) {
            if (a == 0) break;
            RdbPutAddress(a, categories, flags, block);
        }
        return;
    }
    // Reached only when the pipeline has no address list for the site; a stored slot of 0 adds
    // nothing.
    if (site.stored != 0) RdbPutAddress(site.stored, categories, flags, block);
}

}  // namespace

int CheckListHeader(std::string_view fileName, std::span<const std::uint8_t> content,
                    unsigned acceptedSet) {
    ListLayout layout;
    std::string why;
    // Only the level is kept; the list and layout stay as they were.
    if (!ReadListLayout(fileName, content, acceptedSet, layout, why)) return 0;
    g_parser.level = layout.level;
    return layout.report;
}

int LoadCategoryList(std::string_view name) {
    // Released before any check, so a failed load leaves no list, while the level of the previous
    // list stays.
    ReleaseCategoryList();
    if (name.empty()) return 0;
    settings::SetListName(name);
    const int fd =
        settings::OpenCatalogueFile(settings::kFileNamedList, settings::kModeReadDenyWrite);
    if (fd < 0) return 0;
    platform::FileHandle file(fd);
    const std::int64_t size = platform::FileSize(file.get());
    if (size < static_cast<std::int64_t>(kMinListFileSize) ||
        size > static_cast<std::int64_t>(kMaxListFileSize))
        return 0;
    std::vector<std::uint8_t> list(static_cast<std::size_t>(size));
    std::uint8_t more = 0;
    // Reading one more byte must yield nothing, so the file holds exactly `size` bytes.
    if (!platform::ReadExact(file.get(), list) || platform::ReadSome(file.get(), {&more, 1}) != 0)
        return 0;
    file.reset();

    // The layout is read from the unscrambled bytes, so unscrambling has to come first.
    sitelists::UnscrambleSiteList(list);
    ListLayout layout;
    std::string why;
    if (!ReadListLayout(name, list, kBuildListKinds, layout, why)) return 0;
    // The list is kept only once its layout has been checked.
    g_parser.list = std::move(list);
    g_parser.layout = std::move(layout);
    g_parser.level = g_parser.layout.level;
    return 1;
}

int PutListAddresses(std::uint16_t flags, bool siteBlockMode) {
    const auto section =
        Section(siteBlockMode ? g_parser.layout.siteBlocks : g_parser.layout.addresses);
    std::vector<std::uint8_t> siteBlockKey;
    // Built once per call, under the current level.
    if (siteBlockMode) MakePathKey(kSiteBlockPath, siteBlockKey);
    std::vector<std::uint8_t> block;
    std::string why;
    std::size_t pos = 0;
    ListRecord record;
    int count = 0;
    while (ReadListRecord(section, pos, record, why) == ListRead::kEntry) {
        ++count;
        block.clear();
        std::uint16_t categories = record.categories;
        // Categories of 0 mean that the bits come from the items: items with bits 0x0001 and
        // 0x0004 give categories 0x0005.
        if (categories == 0) {
            std::size_t at = 0;
            ListPathItem item;
            while (NextPathItem(record.items, at, item)) {
                AddPathItem(block, item.categories, item.key);
                categories |= item.categories;
            }
        } else if (siteBlockMode) {
            AddPathItem(block, kSiteBlockBit, siteBlockKey);
            categories |= kSiteBlockBit;
        }
        RdbPutAddress(record.address, categories, flags, block);
    }
    return count;
}

void PutListAliases() {
    const auto section = Section(g_parser.layout.aliases);
    std::string why;
    std::size_t pos = 0;
    ListAlias alias;
    // Aliases are packed 4 bytes each; a remainder shorter than 4 is ignored.
    while (ReadListAlias(section, pos, alias, why) == ListRead::kEntry)
        for (std::size_t i = 0; i < alias.aliases.size() / 4; ++i)
            RdbAddAlias(alias.canonical, ListAliasAt(alias, i));
}

void PutSiteEntries(bool approving, SitePipeline& sites) {
    for (const PipelineSite& site : sites.DatabaseSites()) PutSiteEntry(site, approving, sites);
}

std::string DomainKey(std::string_view name) {
    if (IsDottedNumbers(name)) return std::string(name);
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    std::vector<std::string_view> labels;
    for (std::size_t start = 0;;) {
        const std::size_t dot = name.find('.', start);
        labels.push_back(name.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    std::string key;
    key.reserve(name.size() + 1);
    for (auto label = labels.rbegin(); label != labels.rend(); ++label) {
        key.append(*label);
        key.push_back('.');
    }
    key.pop_back();
    // A leading '.' of the name (an empty first label) would end the key with '.'.
    if (!key.empty() && key.back() == '.') key.pop_back();
    return key;
}

void PutDomains() {
    for (int i = 0; i < sitelists::kDomainRecords; ++i) {
        const std::string name = sitelists::DomainPart(i);
        if (name.empty()) continue;
        const std::string key = DomainKey(name);
        if (key.empty()) continue;
        // A nonzero domain kind marks an approved name; 0 marks a restricted one.
        const bool approved = sitelists::DomainKindAt(i) != 0;
        RdbPutName(key, approved ? kApprovedDomainCategories : 0,
                   approved ? kFlagApprovedDomain : kRestrictedDomainFlags);
    }
}

void PutSentinels() {
    std::vector<std::uint8_t> key, block;
    MakePathKey(kSentinelPath, key);
    AddPathItem(block, 0, key);
    RdbPutAddress(kSentinelAddress, kAllCategories, 0, block);
    RdbPutName(kSentinelName, kAllCategories, kFlagApprovedDomain);
}

int MakePathKey(std::string_view text, std::vector<std::uint8_t>& out) {
    // The same text gives different keys under different levels, so the level must be set before
    // any key is made.
    out = PathKeyForLevel(g_parser.level, text);
    return static_cast<int>(out.size());
}

int ListFormatLevel() {
    return g_parser.level;
}
void SetListFormatLevel(int level) {
    g_parser.level = level;
}
const ListLayout& LoadedListLayout() {
    return g_parser.layout;
}

void ReleaseCategoryList() {
    // The level is deliberately left unchanged; ResetListParser is the call that restores level 1.
    g_parser.list = {};
    g_parser.layout = ListLayout{};
}

void ResetListParser() {
    g_parser = ListParserState{};
}
namespace {
const platform::StateReset kResetListParser{platform::StateLayer::kDbbuild, &ResetListParser};
}  // namespace

}  // namespace dbbuild
