// The control ids of the console's dialogs, by name. A template (dialog_*.cpp, dialogs.cpp)
// places each control under its name here and the dialog's procedure finds it by the same
// name, so that the two cannot drift apart.
#pragma once

namespace resources {

// "SURF", the Headquarters dialog.
namespace headquarters_ids {
inline constexpr int kWebFiltered = 530;
inline constexpr int kWebFull = 531;
inline constexpr int kWebNone = 532;
inline constexpr int kUpdateLists = 1024;
inline constexpr int kSave = 1201;
inline constexpr int kHelp = 1215;
inline constexpr int kProxySetup = 1216;
inline constexpr int kWebSites = 1221;
inline constexpr int kDomains = 1223;
inline constexpr int kStatusLine = 1231;
inline constexpr int kBitmap = 1237;  // owner-drawn; a click opens the About box
inline constexpr int kListDate = 1240;
inline constexpr int kWorkTime = 1261;
inline constexpr int kLeisureTime = 1262;
inline constexpr int kLastUpdatedLabel = 7007;
inline constexpr int kChangeHours = 7055;
inline constexpr int kCategoryGroup = 7153;
inline constexpr int kListChoice = 7163;
inline constexpr int kWorkFrame = 7177;
inline constexpr int kLeisureFrame = 7178;
inline constexpr int kGroups = 8000;
inline constexpr int kFirstCategory = 10001;  // the box of category bit i is kFirstCategory + i
inline constexpr int kCategoryCount = 16;
}  // namespace headquarters_ids

// "PROXY", the proxy server dialog.
namespace proxy_ids {
inline constexpr int kAddress = 1039;
inline constexpr int kPort = 1126;
inline constexpr int kSave = 1201;
inline constexpr int kCancel = 1021;
inline constexpr int kHelp = 1215;
}  // namespace proxy_ids

// "WORKHOUR", the work-hours dialog: each period time between its two arrow buttons.
namespace work_hours_ids {
inline constexpr int kAmStartTime = 410;
inline constexpr int kAmStartEarlier = 7166;
inline constexpr int kAmStartLater = 7165;
inline constexpr int kAmEndTime = 411;
inline constexpr int kAmEndEarlier = 7167;
inline constexpr int kAmEndLater = 7168;
inline constexpr int kPmStartTime = 403;
inline constexpr int kPmStartEarlier = 7170;
inline constexpr int kPmStartLater = 7169;
inline constexpr int kPmEndTime = 405;
inline constexpr int kPmEndEarlier = 7171;
inline constexpr int kPmEndLater = 7172;
inline constexpr int kSunday = 467;
inline constexpr int kMonday = 468;
inline constexpr int kTuesday = 469;
inline constexpr int kWednesday = 470;
inline constexpr int kThursday = 471;
inline constexpr int kFriday = 472;
inline constexpr int kSaturday = 466;
inline constexpr int kSave = 1201;
inline constexpr int kCancel = 1021;
inline constexpr int kHelp = 1215;
}  // namespace work_hours_ids

// "WWW3" and "DOMAIN", the two dialogs of the two-list editor: a restricted and an approved
// list (each an entry field over its sorted list) and the buttons they share.
namespace two_list_ids {
inline constexpr int kRestrictedList = 1241;
inline constexpr int kApprovedList = 1242;
inline constexpr int kSave = 1023;
inline constexpr int kDelete = 1256;
inline constexpr int kCancel = 1021;
inline constexpr int kHelp = 1215;
inline constexpr int kAdd = 1255;  // the hidden default button: Enter in an entry field
}  // namespace two_list_ids

// What "WWW3" has besides the two lists.
namespace web_sites_ids {
inline constexpr int kLogSites = 1404;
inline constexpr int kResolveAll = 1405;
inline constexpr int kBlockPage = 1039;
}  // namespace web_sites_ids

// "AboutBox".
namespace about_box_ids {
inline constexpr int kIcon = 7014;  // a click on it runs the credits
inline constexpr int kTitle = 7161;
inline constexpr int kVersion = 1259;
inline constexpr int kSecondIcon = 7236;
inline constexpr int kSource = 7006;
inline constexpr int kCreditsFrame = 7015;
inline constexpr int kOk = 1023;
// Commands without a control of their own that end the box as Ok does.
inline constexpr int kCancelCommand = 1021;
inline constexpr int kUpdateCommand = 1024;
}  // namespace about_box_ids

// "GETFILE", the transfer progress window.
namespace transfer_ids {
inline constexpr int kCancel = 2;
inline constexpr int kStatusText = 100;
inline constexpr int kBarArea = 7219;
}  // namespace transfer_ids

// "STATS", the Statistics window: the log it reads, what it counts, its two painted charts.
namespace statistics_ids {
inline constexpr int kLogPath = 9101;
inline constexpr int kUse = 9102;
inline constexpr int kShortenClients = 9103;
inline constexpr int kSummary = 9104;        // totals, or how to name a log, or what went wrong
inline constexpr int kHourChart = 9105;      // a frame the window paints the hour bars inside
inline constexpr int kCategoryChart = 9106;  // a frame the window paints the category bars inside
inline constexpr int kTopBlocked = 9107;
inline constexpr int kTopClients = 9108;
inline constexpr int kTopAllowed = 9109;
inline constexpr int kHourCaption = 9110;
inline constexpr int kCategoryCaption = 9111;
inline constexpr int kClose = 2;  // IDCANCEL: Esc and the caption's close do the same
}  // namespace statistics_ids

}  // namespace resources
