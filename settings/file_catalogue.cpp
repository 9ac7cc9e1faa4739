/*
 * Maps the console's numeric file identifiers to full paths and performs one open-style operation
 * on such a file. kFiles pairs each known identifier with a file name and with whether the file
 * lives in the Windows directory or the program directory. Every other identifier uses the
 * list-name buffer in g_catalogue, which SetListName fills. OpenCatalogueFile resolves the path
 * and then turns the platform's open result into the result of its mode. ResetFileCatalogue is
 * registered on the settings reset layer and empties the buffer.
 */
#include "settings/file_catalogue.h"

#include "platform/files.h"
#include "platform/locations.h"
#include "platform/process_state.h"

namespace settings {
namespace {

struct FileCatalogueState {
    std::string listName;
};
FileCatalogueState g_catalogue;

struct CatalogueEntry {
    int id;
    const char* name;
    bool windowsDir;
};
// Only IVD.INI and SYSTEM/WSOCK32.DLL have windowsDir set; kFileIvdIni, for example, resolves to
// WindowsDirectory() + "/IVD.INI".
constexpr CatalogueEntry kFiles[] = {
    {kFileIvdIni, "IVD.INI", true},
    {kFileSocketLibrary, "SYSTEM/WSOCK32.DLL", true},
    {kFileUserList, "USER.LST", false},
    {kFileVeldaYes, "VELDA.YES", false},
    {kFileVeldaNot, "VELDA.NOT", false},
    {kFileUpdateMarker, "UPDATE", false},
    {kFileVeldaNotBin, "VeldaNOT.BIN", false},
    {kFileVeldaYesBin, "VeldaYES.BIN", false},
    {kFileDnsRawYes, "DNSRAW.YES", false},
    {kFileDnsRawNot, "DNSRAW.NOT", false},
    {kFileIpDnsRawNot, "IPDNSRAW.NOT", false},
    {kFileIpDnsRawYes, "IPDNSRAW.YES", false},
    {kFileIpAddrList, "IPADDR.LST", false},
    {kFileNoneNotBin, "NoneNOT.BIN", false},
    {kFileNoneYesBin, "NoneYES.BIN", false},
};

std::string InProgramDirectory(std::string_view name) {
    return platform::ProgramDirectory() + "/" + std::string(name);
}

}  // namespace

std::string CatalogueFilePath(int fileId) {
    for (const auto& f : kFiles) {
        if (f.id != fileId) continue;
        return f.windowsDir ? platform::WindowsDirectory() + "/" + f.name
                            : InProgramDirectory(f.name);
    }
    // Every identifier missing from kFiles, 12287 included, falls through to here; an empty buffer
    // gives an empty path.
    if (g_catalogue.listName.empty()) return {};
    return InProgramDirectory(g_catalogue.listName);
}

int OpenCatalogueFile(int fileId, int mode) {
    std::string path = CatalogueFilePath(fileId);
    // With no path, every mode returns 0 and the platform is never called.
    if (path.empty()) return 0;
    int result = platform::OpenFileMode(path, mode);
    switch (mode) {
        case kModeDate: {
            if (result < 0) return -1;
            // The file is opened only to read its date, and the handle is closed before the date
            // is returned.
            int date = platform::FileDosDate(result);
            platform::CloseFile(result);
            return date;
        }
        case kModeDelete:
            // A positive result is returned as it stands. Otherwise the result depends on whether
            // the file is still there: gone gives 1, still present gives 0.
            if (result > 0) return result;
            return platform::FileExists(path) ? 0 : 1;
        case kModeExists:
            // A failed open (negative) is reported as 0, meaning the file does not exist.
            return result > 0 ? result : 0;
        default:
            return result;
    }
}

void SetListName(std::string_view name) {
    g_catalogue.listName = std::string(name);
}
std::string ListName() {
    return g_catalogue.listName;
}

int GetProgramDirectory(std::string& out) {
    out = platform::ProgramDirectory() + "/";
    return 1;
}

int GetDatabasePath(std::string& out, int which) {
    static constexpr int kDatabases[] = {kFileVeldaNotBin, kFileVeldaYesBin, kFileNoneNotBin,
                                         kFileNoneYesBin};
    // For a which outside 0..3, out is left untouched.
    if (which < 0 || which > 3) return 0;
    out = CatalogueFilePath(kDatabases[which]);
    return 1;
}

int GetDnsHashPath(std::string& out) {
    out = InProgramDirectory("DNSHASH.DAT");
    return 1;
}

// buffer is replaced only when the search finds the file, so on a 0 return the caller still holds
// its original name.
int ResolveFilePath(std::string& buffer) {
    std::string found = platform::SearchFile(buffer);
    if (found.empty()) return 0;
    buffer = found;
    return 1;
}

void ResetFileCatalogue() {
    g_catalogue = FileCatalogueState{};
}
namespace {
const platform::StateReset kResetFileCatalogue{platform::StateLayer::kSettings,
                                               &ResetFileCatalogue};
}  // namespace

}  // namespace settings
