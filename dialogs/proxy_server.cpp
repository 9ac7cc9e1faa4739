/*
 * Edits the proxy server and port settings in the PROXY dialog. Both fields are limited to 79
 * characters and filled from their settings on opening. Save writes both back and ends with 1. A
 * failed write of a non-empty field is reported and the dialog stays open with what was entered.
 * Cancel ends with 0 and writes nothing, and RunProxyDialog turns a dialog that could not be made
 * into 0.
 */
#include "dialogs/proxy_server.h"

#include <string>
#include <utility>

#include "dialogs/console.h"
#include "resources/control_ids.h"
#include "settings/settings_store.h"
#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/help.h"
#include "ui/window.h"

namespace dialogs {
namespace {

using namespace ui;
namespace ids = resources::proxy_ids;

constexpr UINT kProxyHelpContext = 135;
constexpr std::size_t kProxyFieldLength = 79;

INT_PTR ProxyProc(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG: {
            RestoreDialogPosition(dialog);
            Console().timerBusy = true;
            for (auto [edit, key] : {std::pair{ids::kAddress, settings::kKeyProxyServer},
                                     std::pair{ids::kPort, settings::kKeyProxyPort}}) {
                SendDlgItemMessage(dialog, edit, EM_LIMITTEXT, kProxyFieldLength);
                // The stored value is cut to the 79 characters the field accepts, so a longer
                // setting shows only its start.
                SetDlgItemText(dialog, edit,
                               settings::ReadSetting(key, {}, "").substr(0, kProxyFieldLength));
            }
            Console().timerBusy = false;
            SetFocus(GetDlgItem(dialog, ids::kAddress));
            // FALSE because the focus was set to the address field here; TRUE would let the dialog
            // manager move it.
            return FALSE;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case ids::kSave: {
                    // No check of the address or the port: an empty field deletes its setting
                    // (a delete of a value that is not there fails, and that is no failure).
                    bool stored = true;
                    for (const auto& [key, edit] :
                         {std::pair{settings::kKeyProxyServer, ids::kAddress},
                          std::pair{settings::kKeyProxyPort, ids::kPort}}) {
                        const std::string text =
                            GetDlgItemText(dialog, edit).substr(0, kProxyFieldLength);
                        // Both fields are written even when the first write fails. Example: with
                        // no stored port, an empty port field makes the delete fail, but the text
                        // is empty, so stored stays true and the dialog closes.
                        if (!settings::WriteSetting(key, {}, text) && !text.empty()) stored = false;
                    }
                    if (!stored) {
                        ReportSettingsNotSaved(dialog);
                        return TRUE;
                    }
                    EndDialog(dialog, 1);
                    return TRUE;
                }
                case ids::kCancel:
                case IDCANCEL:
                    // Neither cancel stores the dialog position or touches the settings.
                    EndDialog(dialog, 0);
                    return TRUE;
                case ids::kHelp:
                    WinHelp(dialog, kHelpFile, kProxyHelpContext);
                    return TRUE;
                default:
                    return FALSE;
            }
        default:
            return FALSE;
    }
}

}  // namespace

ui::INT_PTR RunProxyDialog(ui::HWND owner) {
    const INT_PTR result = RunDialogResource("PROXY", owner, ProxyProc);
    return result < 0 ? 0 : result;
}

}  // namespace dialogs
