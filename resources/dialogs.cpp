/*
 * Holds every console dialog template in one list and finds a template by its name. The transfer
 * progress window is defined here, and the other templates come from the functions in their own
 * files. The list is built on the first lookup, and FindDialogResource returns a pointer into it,
 * or nullptr for a name it does not hold.
 */
#include "resources/dialogs.h"

#include <vector>

#include "resources/control_ids.h"
#include "resources/dialog_templates.h"
#include "ui/controls.h"

namespace resources {
namespace {

using namespace ui;

// Names are compared exactly, so if two templates ever shared a name the one pushed first would be
// found.
std::vector<DialogTemplate> MakeTemplates() {
    std::vector<DialogTemplate> all;

    // The transfer progress window: status text, a bar drawn by the program, Cancel.
    DialogTemplate getfile;
    getfile.name = "GETFILE";
    getfile.caption = "Veldana Message";
    getfile.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
    getfile.fontName = "System";
    getfile.pointSize = 8;
    getfile.x = 137;
    getfile.y = 74;
    getfile.cx = 176;
    getfile.cy = 85;
    // kBarArea has no WS_VISIBLE, so the bar's frame is created hidden.
    getfile.controls = {
        {"STATIC", IDC_STATIC, "", SS_GRAYFRAME | SS_SUNKEN | WS_VISIBLE, 1, 3, 174, 80},
        {"STATIC", IDC_STATIC, "", SS_GRAYFRAME | SS_SUNKEN | WS_VISIBLE, 4, 55, 168, 25},
        {"BUTTON", transfer_ids::kCancel, "&Cancel Download",
         BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP | WS_VISIBLE, 61, 64, 104, 12},
        {"STATIC", IDC_STATIC, "SURFICON", SS_ICON | SS_SUNKEN | WS_VISIBLE, 10, 59, 17, 17},
        {"STATIC", transfer_ids::kStatusText, "\nGetting File From Server",
         SS_CENTER | WS_GROUP | WS_VISIBLE, 6, 8, 164, 26},
        {"STATIC", transfer_ids::kBarArea, "", SS_GRAYFRAME | SS_SUNKEN, 8, 38, 159, 14},
    };
    all.push_back(std::move(getfile));

    all.push_back(HeadquartersTemplate());
    all.push_back(ProxyTemplate());
    all.push_back(WorkHoursTemplate());
    all.push_back(WebSitesTemplate());
    all.push_back(DomainTemplate());
    all.push_back(AboutBoxTemplate());
    all.push_back(StatisticsTemplate());
    return all;
}

}  // namespace

const DialogTemplate* FindDialogResource(std::string_view name) {
    // A function-local static is built once, on the first call, and C++ makes that first build
    // thread-safe. Because the vector never changes afterwards, the returned pointers stay valid
    // for the rest of the program.
    static const std::vector<DialogTemplate> templates = MakeTemplates();
    for (const auto& t : templates)
        if (t.name == name) return &t;
    return nullptr;
}

}  // namespace resources
