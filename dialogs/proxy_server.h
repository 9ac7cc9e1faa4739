// The proxy server dialog "PROXY": the address and port of the proxy through which the list
// update reaches the update servers (QTXPXYSVR, QTXPXYPRT). Opened from Headquarters and
// from the main window's menu, at the shared dialog position.
#pragma once

#include "ui/types.h"

namespace dialogs {

// Runs the dialog modally: 1 after Save, 0 after Cancel. Save stores both fields as typed
// (an empty field deletes its setting), without checking them.
ui::INT_PTR RunProxyDialog(ui::HWND owner);

}  // namespace dialogs
