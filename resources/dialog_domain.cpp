/*
 * Builds the template of the DOMAIN dialog. It uses the ids in two_list_ids, which it shares with
 * WWW3, so the two-list editor finds its restricted and approved lists and its shared buttons by
 * the same ids in both dialogs.
 */
#include "resources/control_ids.h"
#include "resources/dialog_templates.h"
#include "ui/controls.h"

namespace resources {

// The domain filter dialog: what a domain-name part is, the restricted and the approved
// parts (each an entry field over its sorted list), Save, Delete, Cancel and Help. The
// hidden default button makes Enter in an entry field add its text.
ui::DialogTemplate DomainTemplate() {
    using namespace ui;
    // Simple combo boxes, each an always-visible entry field over a list that keeps its items
    // sorted. The field scrolls horizontally as the text grows.
    constexpr std::uint32_t kList =
        CBS_SIMPLE | CBS_SORT | CBS_AUTOHSCROLL | WS_VSCROLL | WS_TABSTOP | WS_VISIBLE;
    constexpr std::uint32_t kButton = BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE;
    DialogTemplate t;
    t.name = "DOMAIN";
    t.caption = "Domain Name Filter Setup";
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    t.fontName = "System";
    t.pointSize = 8;
    t.x = 30;
    t.y = 20;
    t.cx = 270;
    t.cy = 210;
    // Each explanatory text sits 6 units in from the sides and 4 from the top of its grey frame:
    // the frame is 226 by 30 at 36,6 and the text is 214 by 22 at 42,10. WS_GROUP on the
    // restricted list and on Save starts the two tab groups. The Add button is 1 by 1 and has no
    // WS_VISIBLE, but as the default push button it still receives Enter from an entry field.
    t.controls = {
        {"STATIC", IDC_STATIC, "SURFICON", SS_ICON | WS_VISIBLE, 8, 8, 21, 20},
        {"STATIC", IDC_STATIC, "", SS_GRAYFRAME | WS_VISIBLE, 36, 6, 226, 30},
        {"STATIC", IDC_STATIC,
         "A domain name part stands for every site whose domain name ends in it: the filter "
         "restricts or approves all of them at once.",
         SS_LEFT | SS_NOPREFIX | WS_VISIBLE, 42, 10, 214, 22},
        {"STATIC", IDC_STATIC, "", SS_GRAYFRAME | WS_VISIBLE, 36, 40, 226, 30},
        {"STATIC", IDC_STATIC,
         "Examples: gov stands for every site in .gov, edu for every site in .edu, and "
         "example.com for every site of that domain.",
         SS_LEFT | SS_NOPREFIX | WS_VISIBLE, 42, 44, 214, 22},

        {"STATIC", IDC_STATIC, "Restricted Domains", SS_LEFT | WS_VISIBLE, 8, 78, 123, 8},
        {"COMBOBOX", two_list_ids::kRestrictedList, "", kList | WS_GROUP, 8, 88, 123, 92},
        {"STATIC", IDC_STATIC, "Approved Domains", SS_LEFT | WS_VISIBLE, 139, 78, 123, 8},
        {"COMBOBOX", two_list_ids::kApprovedList, "", kList, 139, 88, 123, 92},

        {"BUTTON", two_list_ids::kSave, "&Save Changes", kButton | WS_GROUP, 8, 188, 58, 14},
        {"BUTTON", two_list_ids::kDelete, "&Delete highlighted item", kButton, 70, 188, 100, 14},
        {"BUTTON", two_list_ids::kCancel, "&Cancel", kButton, 174, 188, 42, 14},
        {"BUTTON", two_list_ids::kHelp, "&Help", kButton, 220, 188, 42, 14},
        {"BUTTON", two_list_ids::kAdd, "", BS_DEFPUSHBUTTON, 0, 0, 1, 1},
    };
    return t;
}

}  // namespace resources
