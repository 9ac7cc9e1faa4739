/*
 * Builds the template of the About box. The title and version texts sit centred between two copies
 * of the icon, with a source line under them, the grey frame the credits run in, and the default
 * Ok button at the bottom.
 */
#include "resources/control_ids.h"
#include "resources/dialog_templates.h"
#include "ui/controls.h"

namespace resources {

// The About box: the product title, version and installation source code beside the
// icon, the frame the credits scroll through, and Ok.
ui::DialogTemplate AboutBoxTemplate() {
    using namespace ui;
    namespace ids = about_box_ids;
    DialogTemplate t;
    t.name = "AboutBox";
    t.caption = "About Veldana";
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    t.fontName = "System";
    t.pointSize = 8;
    t.x = 40;
    t.y = 30;
    t.cx = 200;
    t.cy = 150;
    // The version and source statics start with empty text. The four numbers of each control are
    // its position and size in dialog units, and all of them stay inside the 200 by 150 box.
    t.controls = {
        {"STATIC", ids::kIcon, "SURFICON", SS_ICON | WS_VISIBLE, 10, 8, 21, 20},
        {"STATIC", ids::kTitle, "Veldana - Proxy for Windows", SS_CENTER | SS_NOPREFIX | WS_VISIBLE,
         36, 8, 128, 10},
        {"STATIC", ids::kVersion, "", SS_CENTER | SS_NOPREFIX | WS_VISIBLE, 36, 20, 128, 10},
        {"STATIC", ids::kSecondIcon, "SURFICON", SS_ICON | WS_VISIBLE, 169, 8, 21, 20},
        {"STATIC", IDC_STATIC, "Source:", SS_RIGHT | WS_VISIBLE, 36, 34, 50, 10},
        {"STATIC", ids::kSource, "", SS_LEFT | SS_NOPREFIX | WS_VISIBLE, 90, 34, 100, 10},
        {"STATIC", ids::kCreditsFrame, "", SS_GRAYFRAME | WS_VISIBLE, 10, 48, 180, 76},
        {"BUTTON", ids::kOk, "&Ok", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP | WS_VISIBLE, 75, 130,
         50, 14},
    };
    return t;
}

}  // namespace resources
