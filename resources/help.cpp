/*
 * Serves the help pages compiled into the program and maps a help request to a page and an anchor.
 * Pages() views each embedded byte span as text and pairs it with its file name. FindHelpPage
 * compares names ignoring letter case. FindHelpTarget drops any directory from the file name,
 * accepts only the console's help file, and looks the context up in kContexts, falling back to the
 * contents page.
 */
#include "resources/help.h"

#include <array>
#include <cstddef>

#include "base/ascii.h"

namespace embedded {
extern const std::span<const unsigned char> contents_html;
extern const std::span<const unsigned char> headquarters_html;
extern const std::span<const unsigned char> work_hours_html;
extern const std::span<const unsigned char> web_sites_html;
extern const std::span<const unsigned char> domains_html;
extern const std::span<const unsigned char> groups_html;
}  // namespace embedded

namespace resources {
namespace {

constexpr std::string_view kHelpFile = "VDP.HLP";

// Only reinterprets the embedded bytes as characters; nothing is copied, so the view points
// straight into the embedded data.
std::string_view Text(std::span<const unsigned char> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The contents page must stay first, because FindHelpTarget's fallback takes Pages().front().
const std::array<HelpPage, 6>& Pages() {
    static const std::array<HelpPage, 6> pages{{
        {"contents.html", Text(embedded::contents_html)},
        {"headquarters.html", Text(embedded::headquarters_html)},
        {"work-hours.html", Text(embedded::work_hours_html)},
        {"web-sites.html", Text(embedded::web_sites_html)},
        {"domains.html", Text(embedded::domains_html)},
        {"groups.html", Text(embedded::groups_html)},
    }};
    return pages;
}

struct ContextPage {
    ui::UINT context;
    std::string_view page;
};
// Contexts 999 and 135 both open headquarters.html, and each still jumps to its own ctx anchor
// there.
constexpr std::array kContexts{
    ContextPage{117, "contents.html"},     ContextPage{999, "headquarters.html"},
    ContextPage{135, "headquarters.html"}, ContextPage{134, "work-hours.html"},
    ContextPage{105, "web-sites.html"},    ContextPage{128, "domains.html"},
    ContextPage{140, "groups.html"},
};

}  // namespace

std::span<const HelpPage> HelpPages() {
    return Pages();
}

std::optional<HelpPage> FindHelpPage(std::string_view name) {
    for (const HelpPage& page : Pages())
        if (base::EqualsIgnoreCase(page.name, name)) return page;
    return std::nullopt;
}

std::string HelpAnchor(ui::UINT context) {
    return "ctx-" + std::to_string(context);
}

std::optional<HelpTarget> FindHelpTarget(std::string_view file, ui::UINT context) {
    // Both separators are searched, so "C:\APP/vdp.hlp" becomes "vdp.hlp", which matches the help
    // file once letter case is ignored.
    if (const auto slash = file.find_last_of("/\\"); slash != std::string_view::npos)
        file.remove_prefix(slash + 1);
    if (!base::EqualsIgnoreCase(file, kHelpFile)) return std::nullopt;
    for (const ContextPage& entry : kContexts)
        if (entry.context == context)
            return HelpTarget{std::string(entry.page), HelpAnchor(context)};
    // A context missing from kContexts, such as 200, gives contents.html with an empty anchor,
    // that is, the top of the page.
    return HelpTarget{std::string(Pages().front().name), {}};
}

}  // namespace resources
