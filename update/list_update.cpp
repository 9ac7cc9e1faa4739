/*
 * Fetches the four list files from the update servers and installs them in the program directory.
 * UpdateAllLists takes the files in a fixed order through UpdateOneList, which may skip a file or
 * record its download day, and FetchListFile, which tries the primary, secondary and mirror server
 * in turn through RunTransfer and turns the transfer outcome into a fetch result. Only when every
 * file is received or current does UpdateAllLists move the received files into place and hand the
 * database rebuild to the caller's callback. The QuietUpdate flag that UpdateAllLists sets decides
 * whether any message or progress window appears. g_update's fetchInProgress flag keeps
 * FetchListFile from being entered twice.
 */
#include "update/list_update.h"

#include <sys/utsname.h>

#include <cstdio>
#include <vector>

#include "base/ascii.h"
#include "base/descriptor.h"
#include "dbbuild/list_parser.h"
#include "platform/files.h"
#include "platform/process_state.h"
#include "progress/transfer_status.h"
#include "resolve/socket_library.h"
#include "resources/string_table.h"
#include "settings/file_catalogue.h"
#include "settings/filter_registration.h"
#include "settings/settings_store.h"
#include "sitelists/site_list.h"
#include "ui/dialog.h"
#include "ui/message_box.h"
#include "ui/window.h"
#include "update/download_schedule.h"
#include "update/http_transfer.h"

namespace update {

using namespace progress;

namespace {

// Cleared by ResetListUpdate, which the StateReset below registers for the update layer.
ListUpdateState g_update;

constexpr int kServerStrings[] = {13, 18, 19};  // primary, secondary, mirror
constexpr int kVersionString = 3;
constexpr int kDefaultSourceString = 24;
using resources::kMessageCaptionString;
using resources::kNotRespondingString;
using resources::kWinsockErrorString;
// Asks WSAStartup for version 1.1 (low byte major, high byte minor).
constexpr std::uint16_t kWinsockVersion = 0x0101;
// IdentifyListFile refuses files above this size, and those under 8 bytes.
constexpr std::size_t kMaxListBytes = 1048576;

void Show(ui::HWND owner, int textId, int captionId = kMessageCaptionString) {
    ui::MessageBox(owner, resources::LoadStr(textId), resources::LoadStr(captionId), ui::MB_OK);
}

// Yields "major.minor" from the kernel release, each part masked to 0..255; a release such as
// "5.15.0" gives "5.15", and a failed uname gives "0.0".
std::string OsVersion() {
    utsname u{};
    int major = 0, minor = 0;
    if (uname(&u) == 0) std::sscanf(u.release, "%d.%d", &major, &minor);
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d", major & 0xff, minor & 0xff);
    return text;
}

// Registration, then the stored setting, then the resource string (cut to 24) is the order tried;
// the value found is written back into Registration().source, so later calls reuse it, and the
// result is cut to 31 characters to fit the 32-wide VD-SOURCE field.
std::string SourceValue() {
    auto& source = settings::Registration().source;
    // Quick run does not pass through the registration: take the setting then.
    if (source.empty()) source = settings::ReadTableSetting(settings::kKeySource);
    if (source.empty()) source = resources::LoadStr(kDefaultSourceString).substr(0, 24);
    return source.substr(0, 31);
}

// Removes what a transfer that did not succeed left at `path` (the file it was receiving;
// the directory itself when it never got that far).
void RemovePartialFile(const std::string& path, const std::string& directory) {
    // When path still equals the directory, no file name was accepted, so nothing is removed.
    if (!path.empty() && path != directory && platform::FileExists(path)) std::remove(path.c_str());
}

}  // namespace

ListUpdateState& ListUpdate() {
    return g_update;
}
void ResetListUpdate() {
    g_update = ListUpdateState{};
}
namespace {
const platform::StateReset kResetListUpdate{platform::StateLayer::kUpdate, &ResetListUpdate};
}  // namespace

// Returns the kind CheckListHeader reports for the named list, or 0 when it cannot be opened, has
// a size outside 8..1 MiB, reads short, or is unknown.
int IdentifyListFile(std::string_view fileName) {
    settings::SetListName(fileName);
    base::Descriptor f(
        settings::OpenCatalogueFile(settings::kFileNamedList, settings::kModeReadDenyWrite));
    if (!f.valid()) return 0;
    std::int64_t size = platform::FileSize(f.get());
    if (size < 8 || size > static_cast<std::int64_t>(kMaxListBytes)) return 0;
    std::vector<std::uint8_t> content(static_cast<std::size_t>(size));
    if (platform::ReadSome(f.get(), content) != size) return 0;
    // Closes the file before the content is unscrambled and checked.
    f.reset();
    sitelists::UnscrambleSiteList(content);
    return dbbuild::CheckListHeader(fileName, content, dbread::kBuildListKinds);
}

void ReportListFailure(ui::HWND owner, std::string_view fileName, int restrictedTextId,
                       int approvedTextId) {
    // The DNSRAW lists produce no failure message.
    if (fileName == "DNSRAW.NOT" || fileName == "DNSRAW.YES") return;
    int kind = IdentifyListFile(fileName);
    if (kind == 1) Show(owner, restrictedTextId, kWinsockErrorString);
    if (kind == 2) Show(owner, approvedTextId, kWinsockErrorString);
}

// The marker is a 128-byte zero-filled record; the text is cut to 127 so at least one zero ends
// it. The message and the icon request follow even when the marker cannot be created.
void AnnounceNewerProgram() {
    base::Descriptor marker(
        settings::OpenCatalogueFile(settings::kFileUpdateMarker, settings::kModeCreate));
    if (marker.valid()) {
        std::vector<std::uint8_t> record(128, 0);
        std::string text = resources::LoadStr(3118).substr(0, 127);
        std::copy(text.begin(), text.end(), record.begin());
        platform::WriteAll(marker.get(), record);
    }
    Show(0, 3011);
    if (g_update.mainWindow) ui::SendMessage(g_update.mainWindow, WM_SHOW_UPGRADE_ICON);
}

// A second call while one runs fails at once and leaves the shared state alone; the progress
// messages go to mainWindow, not to the window passed in.
int FetchListFile(ui::HWND, int number, std::string& receivedPath, std::string_view fileName) {
    if (g_update.fetchInProgress) return kFetchFailed;
    g_update.fetchInProgress = true;
    auto& http = HttpTransfer();
    auto& status = TransferStatus();

    TransferRequest request;
    request.owner = g_update.mainWindow;
    request.downloadNumber = std::to_string(number);
    request.proxyHost = settings::ReadTableSetting(settings::kKeyProxyServer).substr(0, 127);
    request.proxyPort = static_cast<int>(
        settings::DecimalValue(settings::ReadTableSetting(settings::kKeyProxyPort)));
    request.version = resources::LoadStr(kVersionString);
    request.source = SourceValue();
    request.osVersion = OsVersion();
    http.downloadFileName = std::string(fileName);

    std::string directory;
    settings::GetProgramDirectory(directory);
    std::string installedDate, installedTime;
    // Read before any server is tried, since a transfer may replace this file; the upgrade case
    // compares against it.
    GetLocalFileStamp(directory, fileName, installedDate, installedTime);

    int outcome = kTransferFailed;
    // A library that cannot be loaded leaves the outcome failed, so the failure report below still
    // runs.
    if (resolve::LoadSocketLibrary()) {
        ws::WSADATA data{};
        // A missing or failing WSAStartup returns without any report.
        if (!resolve::Sockets().WSAStartup ||
            resolve::Sockets().WSAStartup(kWinsockVersion, &data) != 0) {
            g_update.fetchInProgress = false;
            resolve::UnloadSocketLibrary();
            return kFetchFailed;
        }
        status.TransferCancelRequested = false;
        status.percentage = 0;
        // A status window the caller already opened is reused and only this level is closed
        // afterwards.
        bool wasOpen = status.window != 0;
        if (!http.QuietUpdate)
            ShowTransferStatus(std::nullopt, wasOpen ? StatusLevel::kSame : StatusLevel::kNew);
        for (int server : kServerStrings) {
            // Each server starts from the program directory, as RunTransfer expects.
            request.localPath = directory;
            request.serverHost = resources::LoadStr(server);
            if (!http.QuietUpdate) {
                ShowTransferStatus(
                    "\r\nDownloading file from Velda Central\r\n(" + request.serverHost + ")",
                    StatusLevel::kSame);
            }
            // An empty server string counts as a failure without connecting; port 0 means 80.
            outcome = request.serverHost.empty() ? kTransferFailed : RunTransfer(request, 0);
            // Any other outcome, cancellation included, ends the search, so a cancel does not move
            // on to the mirror.
            if (outcome != kTransferFailed) break;
            RemovePartialFile(request.localPath, directory);  // before the next server
        }
        CloseTransferStatus(wasOpen ? StatusClose::kOneLevel : StatusClose::kAll);
        if (resolve::Sockets().WSACleanup) resolve::Sockets().WSACleanup();
        resolve::UnloadSocketLibrary();
    }

    int result = kFetchFailed;
    switch (outcome) {
        case kTransferFailed:
            if (!http.QuietUpdate)
                ReportListFailure(request.owner, fileName, kNotRespondingString,
                                  kNotRespondingString);
            break;
        case kTransferReceived:
            result = kFetchReceived;
            break;
        case kTransferUpgrade:
            // The server reports a newer program. When the file itself was current (its
            // date did not change) nothing was received: count it as current, so that
            // the installation does not look for a file that never came.
            result = base::EqualsIgnoreCase(request.localDate, installedDate) ? kFetchCurrent
                                                                              : kFetchReceived;
            AnnounceNewerProgram();
            break;
        case kTransferCurrent:
            result = kFetchCurrent;
            if (!http.QuietUpdate && (fileName == "VELDA.NOT" || fileName == "VELDA.YES")) {
                int kind = IdentifyListFile(fileName);
                if (kind == 1) Show(request.owner, 3006);
                if (kind == 2) Show(request.owner, 1644);
            }
            break;
        case kTransferCancelled:
            if (!http.QuietUpdate) ReportListFailure(request.owner, fileName, 3009, 1646);
            break;
        default:
            break;
    }
    // Only received and current results hand back a path; every other outcome has its leftover
    // file removed.
    if (result == kFetchReceived || result == kFetchCurrent) {
        receivedPath = request.localPath;
    } else {
        RemovePartialFile(request.localPath, directory);
    }
    g_update.fetchInProgress = false;
    return result;
}

int UpdateOneList(ui::HWND owner, int stringId, std::string& receivedPath,
                  std::string_view fileName) {
    // Only the VELDA lists (strings 28 and 29) have a replacement setting and a download day; the
    // DNSRAW lists get neither.
    int skipKey = stringId == 28   ? settings::kKeyNotListReplacement
                  : stringId == 29 ? settings::kKeyYesListReplacement
                                   : 0;
    int dayKey = stringId == 28   ? settings::kKeyNotDownloadDay
                 : stringId == 29 ? settings::kKeyYesDownloadDay
                                  : 0;
    // A non-empty replacement setting means the list comes from elsewhere, so nothing is fetched.
    if (skipKey && !settings::ReadSetting(skipKey).substr(0, 30).empty()) return kFetchSkipped;
    int number = static_cast<int>(settings::DecimalValue(resources::LoadStr(stringId)));
    int r = FetchListFile(owner, number, receivedPath, fileName);
    // The day is written only when the list is received or current.
    if (dayKey && (r == kFetchReceived || r == kFetchCurrent)) {
        char day[24];
        std::snprintf(day, sizeof day, "%u", static_cast<unsigned>(DayNumber()));
        settings::WriteSetting(dayKey, {}, day);
    }
    return r;
}

UpdateOutcome UpdateAllLists(ui::HWND owner, UpdateStart start, const DatabaseRebuild& rebuild) {
    // A socket library already loaded means another network job holds it.
    if (resolve::SocketLibrary().SocketLibraryHandle)
        return UpdateOutcome::kBusy;  // another network job runs
    ui::HWND active = ui::GetActiveWindow();
    auto& http = HttpTransfer();
    // An administrator start always shows messages; any other start is quiet when there is no
    // owner or the owner is not the active window.
    http.QuietUpdate =
        start == UpdateStart::kByAdministrator ? 0 : (owner == 0 ? 1 : (owner != active ? 1 : 0));
    std::string directory;
    settings::GetProgramDirectory(directory);
    Schedule().DownloadDue = 0;

    struct Step {
        int stringId;
        const char* file;
        int result = kFetchFailed;
        std::string received;
    };
    Step steps[] = {{28, "VELDA.NOT", kFetchFailed, {}},
                    {29, "VELDA.YES", kFetchFailed, {}},
                    {31, "DNSRAW.YES", kFetchFailed, {}},
                    {30, "DNSRAW.NOT", kFetchFailed, {}}};
    UpdateOutcome outcome = UpdateOutcome::kNotFetched;
    bool fetched = true;
    // The loop ends at the first list that is neither received nor current; the lists after it
    // keep kFetchFailed and nothing is installed.
    for (int i = 0; i < 4 && fetched; ++i) {
        Step& s = steps[i];
        s.result = UpdateOneList(owner, s.stringId, s.received, s.file);
        // A replacement list is set: nothing to do.
        if (s.result == kFetchSkipped && i < 2) return UpdateOutcome::kSkipped;
        fetched = s.result == kFetchReceived || s.result == kFetchCurrent;
        if (fetched && i == 2 && s.result == kFetchReceived) {
            // Parked until the end, so that the next fetch cannot overwrite it. A current
            // file is the installed one and stays where it is.
            std::string parked = directory + "DNSRAW.TMP";
            std::remove(parked.c_str());
            // When the move fails, the path stays where the transfer left it.
            if (platform::ReplaceFile(s.received, parked)) s.received = parked;
        }
    }
    // Received files are moved into the directory in order; current ones stay. The first failed
    // move stops the rest, and files moved before it remain installed.
    if (fetched) {
        outcome = UpdateOutcome::kInstalled;
        int current = 0;
        for (Step& s : steps) {
            if (s.result == kFetchCurrent) {
                ++current;
                continue;
            }
            if (!platform::ReplaceFile(s.received, directory + s.file)) {
                outcome = UpdateOutcome::kInstallFailed;
                break;
            }
        }
        if (outcome != UpdateOutcome::kInstallFailed) {
            if (current == 4) outcome = UpdateOutcome::kAllCurrent;
            using namespace settings;
            // Whether all four binary databases already exist decides how the rebuild is asked
            // for.
            bool all = OpenCatalogueFile(kFileNoneNotBin, kModeExists) > 0 &&
                       OpenCatalogueFile(kFileNoneYesBin, kModeExists) > 0 &&
                       OpenCatalogueFile(kFileVeldaNotBin, kModeExists) > 0 &&
                       OpenCatalogueFile(kFileVeldaYesBin, kModeExists) > 0;
            int rebuilt = 1;
            // A missing database asks for a full build; with all present, a rebuild happens only
            // when some list changed, and none when all four were current. A null callback counts
            // as a failed rebuild.
            if (!all)
                rebuilt = rebuild ? rebuild(dbbuild::NoneDatabases::kBuilt) : 0;
            else if (outcome != UpdateOutcome::kAllCurrent)
                rebuilt = rebuild ? rebuild(dbbuild::NoneDatabases::kKept) : 0;
            if (!rebuilt) outcome = UpdateOutcome::kRebuildFailed;
        }
    }
    Schedule().DownloadDue = 0;
    resolve::UnloadSocketLibrary();
    if (http.QuietUpdate) return outcome;
    // kBusy and kSkipped return earlier, so only the other outcomes reach this mapping; kInstalled
    // keeps this text.
    int text = 8302;  // "updated"
    switch (outcome) {
        case UpdateOutcome::kAllCurrent:
            text = 8306;
            break;
        case UpdateOutcome::kInstallFailed:
            text = 8304;
            break;
        case UpdateOutcome::kRebuildFailed:
            text = 8305;
            break;
        case UpdateOutcome::kNotFetched:
            text = 8303;
            break;
        case UpdateOutcome::kInstalled:
        case UpdateOutcome::kBusy:
        case UpdateOutcome::kSkipped:
            break;
    }
    // The message belongs to the window that was active when the update began.
    ui::MessageBox(active, resources::LoadStr(text), resources::LoadStr(kMessageCaptionString),
                   ui::MB_OK);
    return outcome;
}

}  // namespace update
