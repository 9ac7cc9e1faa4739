/*
 * Holds the console's single policy record and keeps it in step with the settings store.
 * PublishValues walks dbread::kPolicyValues in the table's order, writing the database paths, the
 * values with their defaults and the block page back to the store, then writing the announcement
 * flag, and refills the record from the texts it kept. StoreWorkChoices and StoreLeisureChoices
 * turn one period's dialog buttons into a web access code and a category mask and store both.
 * SelectListForPeriod stores the list choice of the period that leisureNow names. PublishPolicy
 * publishes the values before the databases.
 */
#include "policy/policy.h"

#include <map>
#include <utility>

#include "filter/published_policy.h"
#include "platform/clock.h"
#include "platform/process_state.h"
#include "policy/database_rebuild.h"
#include "resources/string_table.h"
#include "settings/file_catalogue.h"
#include "settings/settings_store.h"
#include "ui/message_box.h"
#include "update/list_update.h"

namespace policy {
namespace {

using namespace settings;

// The record Policy() returns; ResetPolicy replaces it with a default-built PolicyState.
PolicyState g_policy;

constexpr int kBlockPageHostString = 9000;
constexpr std::size_t kMinRedirectLength = 8;

// Reads a value with the key table's default and length and writes the kept text back,
// so that a missing value becomes its default in the settings.
std::string ReadAndWriteBack(int keyId) {
    std::string text = ReadTableSetting(keyId);
    WriteSetting(keyId, {}, text);
    return text;
}

void StoreChoices(const PeriodChoices& choices, int contentKey, int webKey, int newsKey,
                  std::uint16_t& modelMask, std::uint16_t& modelWeb) {
    // The mask already stored is read first, so that the content setting is written only when the
    // new mask differs from it.
    const long stored =
        DecimalValue(ReadSetting(contentKey, {}, SettingKey(contentKey).defaultText));
    // None takes precedence over Full when both are set; with neither set, access is filtered.
    std::uint16_t web = choices.noneButton   ? kWebNone
                        : choices.fullButton ? kWebFull
                                             : kWebFiltered;
    std::string webText = std::to_string(web);
    WriteSetting(webKey, {}, webText);
    // The news setting always receives the same code as the web setting.
    WriteSetting(newsKey, {}, webText);
    modelWeb = web;

    modelMask = 0;
    // Bit i is set for categories[i]: choosing categories 0 and 3 gives 1 + 8 = 9.
    for (int i = 0; i < 16; ++i)
        if (choices.categories[i]) modelMask = static_cast<std::uint16_t>(modelMask | (1u << i));
    // With a mask of 9 and a stored value of 9, nothing is written.
    if (modelMask != stored) WriteSetting(contentKey, {}, std::to_string(modelMask));
}

}  // namespace

PolicyState& Policy() {
    return g_policy;
}
void ResetPolicy() {
    g_policy = PolicyState{};
}
namespace {
// Registers ResetPolicy for the policy state layer, so that a reset of that layer clears the
// record.
const platform::StateReset kResetPolicy{platform::StateLayer::kPolicy, &ResetPolicy};
}  // namespace

std::string DefaultBlockPage() {
    return "http://" + resources::LoadStr(kBlockPageHostString) + "/proxy/restrict.htm";
}

int PublishPolicy(const Publication& publication) {
    // Values are published only when asked for; the databases are always passed on, even after a
    // failed value step, and either failure makes the result 0.
    int ok = 1;
    if (publication.values && !PublishValues()) ok = 0;
    if (!PublishDatabases(publication)) ok = 0;
    return ok;
}

// The database each path value names, by GetDatabasePath's numbering; -1 for none.
int DatabaseIndex(int keyId) {
    // Maps each database path key to its GetDatabasePath index, 0 to 3.
    constexpr std::pair<int, int> kPaths[] = {{kKeyNormalDataFile, 0},
                                              {kKeyLeisureDataFile, 1},
                                              {kKeyNoneNotFile, 2},
                                              {kKeyNoneYesFile, 3}};
    for (const auto& [key, which] : kPaths)
        if (key == keyId) return which;
    return -1;
}

int PublishValues() {
    FilterPolicy& p = g_policy.policy;

    // The contract's values in its order: the database paths, the values kept with their
    // defaults, the block page, and the announcement last.
    std::map<int, std::string> kept;
    int announced = 0;
    for (const dbread::PolicyValue& v : dbread::kPolicyValues) {
        std::string text;
        switch (v.publication) {
            case dbread::Publication::kNotPublished:
                break;
            case dbread::Publication::kDatabasePath:
                // A path is written only when GetDatabasePath succeeds.
                if (GetDatabasePath(text, DatabaseIndex(v.keyId))) WriteSetting(v.keyId, {}, text);
                break;
            case dbread::Publication::kWithDefault:
                // Kept texts are what the record is filled from after the loop.
                kept[v.keyId] = ReadAndWriteBack(v.keyId);
                break;
            case dbread::Publication::kBlockPage:
                text = ReadTableSetting(v.keyId);
                if (text.size() < kMinRedirectLength) text = DefaultBlockPage();
                WriteSetting(v.keyId, {}, text);
                kept[v.keyId] = text;
                break;
            case dbread::Publication::kAnnouncement:
                // announced holds the result of writing the flag; if no entry in the table is an
                // announcement, it stays 0 and the function returns 0.
                announced = WriteSetting(v.keyId, {}, dbread::kFlagSet);
                break;
        }
    }

    // operator[] reads a key that was not kept as empty text.
    auto number = [&](int keyId) { return DecimalValue(kept[keyId]); };
    p.workMask = static_cast<std::uint16_t>(number(kKeyNormalContent));
    p.leisureMask = static_cast<std::uint16_t>(number(kKeyLeisureContent));
    p.workWeb = static_cast<std::uint16_t>(number(kKeyNormalWeb));
    p.leisureWeb = static_cast<std::uint16_t>(number(kKeyLeisureWeb));
    p.workList = static_cast<std::uint32_t>(number(kKeyNormalVeldaYes));
    p.leisureList = static_cast<std::uint32_t>(number(kKeyLeisureVeldaYes));
    p.amStart = static_cast<std::uint16_t>(number(kKeyAmStart));
    p.amEnd = static_cast<std::uint16_t>(number(kKeyAmEnd));
    p.pmStart = static_cast<std::uint16_t>(number(kKeyPmStart));
    p.pmEnd = static_cast<std::uint16_t>(number(kKeyPmEnd));
    p.days = kept[kKeyDaysOfOperation];
    p.logSites = static_cast<std::uint32_t>(number(kKeyLogSites));
    p.redirectPage = kept[kKeyRedirectedSite];
    return announced == 1 ? 1 : 0;
}

void StoreWorkChoices(const PeriodChoices& choices) {
    FilterPolicy& p = g_policy.policy;
    StoreChoices(choices, kKeyNormalContent, kKeyNormalWeb, kKeyNormalNews, p.workMask, p.workWeb);
}

void StoreLeisureChoices(const PeriodChoices& choices) {
    FilterPolicy& p = g_policy.policy;
    StoreChoices(choices, kKeyLeisureContent, kKeyLeisureWeb, kKeyLeisureNews, p.leisureMask,
                 p.leisureWeb);
}

// The hours are read from the settings on each call, while the days come from the record.
int IsLeisureTimeNow() {
    filter::WorkHours hours;
    hours.days = g_policy.policy.days;
    hours.amStart = DecimalValue(ReadTableSetting(kKeyAmStart));
    hours.amEnd = DecimalValue(ReadTableSetting(kKeyAmEnd));
    hours.pmStart = DecimalValue(ReadTableSetting(kKeyPmStart));
    hours.pmEnd = DecimalValue(ReadTableSetting(kKeyPmEnd));
    return filter::IsLeisureTime(hours, platform::LocalNow()) ? 1 : 0;
}

void SelectListForPeriod(ui::HWND, int selection) {
    // Only selections 0 and 1 name a list file: 0 is VELDA.NOT and 1 is VELDA.YES. When
    // IdentifyListFile returns 0, the file name is shown in a message, and the selection is still
    // stored.
    if (selection == 0 || selection == 1) {
        const char* file = selection == 0 ? "VELDA.NOT" : "VELDA.YES";
        if (update::IdentifyListFile(file) == 0) {
            ui::MessageBox(0, resources::FormatText(resources::LoadStr(3122), file),
                           resources::LoadStr(resources::kMessageCaptionString), ui::MB_OK);
        }
    }
    auto& model = g_policy.policy;
    std::string value = std::to_string(selection);
    // Each branch also empties one list replacement setting, so that DatabaseIsStale no longer
    // compares against a named replacement list for that database.
    if (model.leisureNow) {
        model.leisureList = static_cast<std::uint32_t>(selection);
        WriteSetting(kKeyLeisureVeldaYes, {}, value);
        WriteSetting(kKeyYesListReplacement, {}, "");
    } else {
        model.workList = static_cast<std::uint32_t>(selection);
        WriteSetting(kKeyNormalVeldaYes, {}, value);
        WriteSetting(kKeyNotListReplacement, {}, "");
    }
}

}  // namespace policy
