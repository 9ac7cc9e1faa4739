// The web display as a browser meets it: an HTTP client on another thread reads the
// snapshot, follows the event stream and sends input while the GUI thread runs its loop;
// and every request the security rules refuse changes nothing.
#include "ui/web_display.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ui/controls.h"
#include "ui/dialog.h"
#include "ui/message_box.h"
#include "ui/messages.h"
#include "ui/web_input.h"
#include "ui/web_snapshot.h"
#include "ui/window.h"

namespace {

using namespace ui;
using nlohmann::json;

// Control ids the tests look controls up by. The radio buttons use the literal ids 10 and 11, and
// the OK and Cancel buttons use IDOK and IDCANCEL.
constexpr int kCheckId = 30;
constexpr int kEditId = 40;
constexpr int kComboId = 50;
constexpr int kDisabledId = 60;
constexpr int kHiddenId = 61;
constexpr int kBarId = 70;

// Every WM_COMMAND the sample dialog receives, as "id:notification" (for example the check box id,
// a colon and BN_CLICKED). SetUp clears it, so an empty log at the end of a test means no command
// reached the dialog.
std::vector<std::string> g_log;

// The sample dialog. Radios 10 and 11 form one group because WS_GROUP on the check box starts the
// next group. The check box with kDisabledId carries WS_DISABLED, and the one with kHiddenId lacks
// WS_VISIBLE, which is what the snapshot's "enabled" and "visible" flags are checked against.
DialogTemplate SampleTemplate() {
    DialogTemplate t;
    t.name = "SAMPLE";
    t.caption = "Sample";
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    t.x = 20;
    t.y = 20;
    t.cx = 200;
    t.cy = 120;
    // CBS_SORT on the combo box makes the items added in the order pear, apple, fig sit as apple,
    // fig, pear. So index 1 is "fig" in the pick test.
    t.controls = {
        {"BUTTON", IDOK, "OK", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 10, 100, 40, 14},
        {"BUTTON", IDCANCEL, "Cancel", BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 60, 100, 40, 14},
        {"BUTTON", 10, "&Work", BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP | WS_VISIBLE, 10, 10, 50,
         10},
        {"BUTTON", 11, "&Leisure", BS_AUTORADIOBUTTON | WS_VISIBLE, 10, 22, 50, 10},
        {"BUTTON", kCheckId, "Category", BS_AUTOCHECKBOX | WS_GROUP | WS_TABSTOP | WS_VISIBLE, 10,
         40, 80, 10},
        {"EDIT", kEditId, "", ES_AUTOHSCROLL | WS_TABSTOP | WS_VISIBLE, 10, 55, 80, 12},
        {"COMBOBOX", kComboId, "", CBS_SIMPLE | CBS_SORT | WS_VISIBLE, 100, 10, 90, 50},
        {"BUTTON", kDisabledId, "Off", BS_AUTOCHECKBOX | WS_DISABLED | WS_VISIBLE, 100, 70, 40, 10},
        {"BUTTON", kHiddenId, "Unseen", BS_AUTOCHECKBOX, 150, 70, 40, 10},
        {"STATIC", kBarId, "", SS_GRAYFRAME | WS_VISIBLE, 10, 80, 80, 10},
    };
    return t;
}

// Sets up the state the snapshot tests wait for, and records commands in g_log. Any other message
// returns FALSE.
INT_PTR LoggingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
    if (message == WM_INITDIALOG) {
        // A five-character limit, so typing "abcdefg" later leaves "abcde" and the snapshot
        // reports limit 5.
        SendDlgItemMessage(hwnd, kEditId, EM_LIMITTEXT, 5);
        for (const char* s : {"pear", "apple", "fig"})
            ComboAddString(GetDlgItem(hwnd, kComboId), s);
        // Checks radio 10 within the range 10..11, so 10 reads check 1 and 11 reads check 0.
        CheckRadioButton(hwnd, 10, 11, 10);
        return TRUE;
    }
    if (message == WM_COMMAND) {
        // The control id is in the low word of wParam and the notification code in the high word.
        g_log.push_back(std::to_string(LOWORD(wParam)) + ":" + std::to_string(HIWORD(wParam)));
        return TRUE;
    }
    return FALSE;
}

// Paints the frame as a progress bar does: from outside, with a DC of its own.
void PaintBar(HWND dialog) {
    // The fill runs from (1,1) to (40,9) in the bar's own coordinates. This leaves column 0 as the
    // frame's edge and the area from column 40 rightwards unpainted, where the surface test puts
    // the dialog's own red.
    HWND bar = GetDlgItem(dialog, kBarId);
    HDC hdc = GetDC(bar);
    HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
    RECT r{1, 1, 40, 9};
    FillRect(hdc, r, blue);
    DeleteObject(blue);
    ReleaseDC(bar, hdc);
}

// A child's rectangle in its dialog's client coordinates.
RECT RectOf(HWND child) {
    // Offsets are taken from the top-left of the rect of the window GetWindow(child) returns. The
    // surface image has that rect's size, so the result indexes the image's pixels directly.
    RECT c, d;
    GetWindowRect(child, c);
    GetWindowRect(GetWindow(child), d);
    return RECT{c.left - d.left, c.top - d.top, c.right - d.left, c.bottom - d.top};
}

class WebDisplayTest : public ::testing::Test {
  protected:
    // Each test starts from an empty window layer and log, with the sample dialog shown and its
    // bar painted.
    void SetUp() override {
        ResetWindowLayer();
        g_log.clear();
        ASSERT_TRUE(display.Started()) << display.Error();
        dialog = CreateDialogIndirect(SampleTemplate(), 0, LoggingProc);
        ShowWindow(dialog, SW_SHOW);
        PaintBar(dialog);
        port = std::stoi(display.Address().substr(display.Address().rfind(':') + 1));
    }
    void TearDown() override { ResetWindowLayer(); }

    // Runs `client` on another thread while this (the GUI) thread runs its message loop.
    void Drive(const std::function<void()>& client) {
        // The client must not run on this thread. The message loop below has to keep going so the
        // GUI side can act on what the client sends. The client's closing PostQuitMessage is what
        // ends the loop.
        std::thread t([&] {
            client();
            PostQuitMessage(0);
        });
        MSG msg;
        while (GetMessage(msg)) {
            TranslateMessage(msg);
            DispatchMessage(msg);
        }
        // Joined only after the loop ends. The thread's captured references stay valid because
        // `client` outlives it.
        t.join();
    }

    // Token in a header, as the page sends it. POST requests additionally carry an Origin naming
    // the display's own address, which the refusal cases show is checked.
    httplib::Headers Auth() const { return {{"X-Veldana-Token", display.Token()}}; }
    httplib::Headers PostHeaders() const {
        return {{"X-Veldana-Token", display.Token()}, {"Origin", "http://" + display.Address()}};
    }

    // Any failure or non-200 answer gives an empty object, so the callers' value(...) lookups fall
    // back to their defaults instead of throwing.
    json State(httplib::Client& cli) const {
        auto res = cli.Get("/api/state", Auth());
        if (!res || res->status != 200) return json::object();
        return json::parse(res->body);
    }
    // The first control with that handle across all windows, or an empty object when none has it.
    static json Control(const json& state, HWND hwnd) {
        for (const json& w : state.value("windows", json::array()))
            for (const json& c : w["controls"])
                if (c["hwnd"] == hwnd) return c;
        return json::object();
    }
    // Reads the snapshot until `ready` holds for it (the GUI thread works meanwhile).
    json WaitFor(httplib::Client& cli, const std::function<bool(const json&)>& ready) const {
        // Polls for up to 500 × 10 ms, about five seconds. On timeout it returns the last snapshot
        // anyway, so the test's own expectations report what was actually seen.
        json s;
        for (int i = 0; i < 500; ++i) {
            s = State(cli);
            if (ready(s)) return s;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return s;
    }
    int Post(httplib::Client& cli, const json& body) const {
        auto res = cli.Post("/api/input", PostHeaders(), body.dump(), "application/json");
        // -1 stands for "no response at all", distinct from every HTTP status.
        return res ? res->status : -1;
    }

    // Started by the fixture with default options. Tests that need options build a second display
    // of their own.
    WebDisplay display;
    HWND dialog = 0;
    int port = 0;
};

TEST_F(WebDisplayTest, SnapshotShowsTheDialogAndItsControls) {
    json state;
    // Handles are looked up before Drive, on the GUI thread, so the client thread only compares
    // them with the snapshot.
    HWND combo = GetDlgItem(dialog, kComboId), work = GetDlgItem(dialog, 10);
    Drive([&] {
        httplib::Client cli("127.0.0.1", port);
        // Snapshots made while the dialog was being built show it half made: wait for the
        // one after its initialisation.
        state = WaitFor(cli, [&](const json& s) {
            // Three items and radio 10 checked both happen in WM_INITDIALOG, so together they mark
            // a snapshot taken after initialisation.
            return Control(s, combo).value("items", json::array()).size() == 3 &&
                   Control(s, work).value("check", 0) == 1;
        });
    });
    ASSERT_TRUE(state.contains("windows"));
    const json* win = nullptr;
    // If several entries share the handle, the last one wins. The assert below prints the whole
    // snapshot when none does.
    for (const json& w : state["windows"])
        if (w["hwnd"] == dialog) win = &w;
    ASSERT_NE(win, nullptr) << state.dump(1);
    EXPECT_EQ((*win)["title"], "Sample");
    EXPECT_EQ((*win)["kind"], "dialog");
    EXPECT_TRUE((*win)["visible"]);
    RECT r;
    GetWindowRect(dialog, r);
    // Window geometry in the snapshot is the window rect in screen coordinates.
    EXPECT_EQ((*win)["x"], r.left);
    EXPECT_EQ((*win)["w"], r.right - r.left);
    // "image" is a version counter for the window's surface. The surface test sends it back as
    // ?v=, and a drawn window has one above zero.
    EXPECT_GT((*win)["image"].get<int>(), 0);
    EXPECT_FALSE((*win)["menu"].empty());

    auto c = [&](int id) { return Control(state, GetDlgItem(dialog, id)); };
    EXPECT_EQ(c(IDOK)["type"], "default");
    EXPECT_EQ(c(10)["type"], "radio");
    EXPECT_EQ(c(10)["check"], 1);
    EXPECT_EQ(c(11)["check"], 0);
    EXPECT_EQ(c(kCheckId)["check"], 0);
    EXPECT_FALSE(c(kDisabledId)["enabled"]);
    EXPECT_FALSE(c(kHiddenId)["visible"]);
    EXPECT_EQ(c(kEditId)["limit"], 5);
    EXPECT_EQ(c(kComboId)["type"], "combo");
    EXPECT_EQ(c(kComboId)["items"], json::array({"apple", "fig", "pear"}));
    POINT origin{0, 0};
    ClientToScreen(GetDlgItem(dialog, kEditId), origin);
    // Control x is measured from the window's left edge: the edit's client origin in screen
    // coordinates minus the dialog's left.
    EXPECT_EQ(c(kEditId)["x"], origin.x - r.left);
}

// A window text the console holds as bytes that are not UTF-8 (a site list may hold any) is
// shown with replacement characters; the snapshot is still made and the display goes on.
TEST_F(WebDisplayTest, TextThatIsNotUtf8IsShownNotThrown) {
    HWND edit = GetDlgItem(dialog, kEditId);
    // 0xFF never occurs in UTF-8, and 0xC3 opens a two-byte sequence that '(' does not continue.
    // Each therefore becomes one U+FFFD, while 'a' and '(' pass through.
    SetWindowText(edit, "a\xFF\xC3(");
    json state;
    Drive([&] {
        httplib::Client cli("127.0.0.1", port);
        // Waits for any non-empty text, since the edit starts empty.
        state =
            WaitFor(cli, [&](const json& s) { return Control(s, edit).value("text", "") != ""; });
    });
    EXPECT_EQ(Control(state, edit)["text"], "a\uFFFD\uFFFD(") << state.dump(1);
}

TEST_F(WebDisplayTest, InputClicksTypesAndPicksAsThePersonWould) {
    json afterClick, afterType, afterPick;
    HWND check = GetDlgItem(dialog, kCheckId);
    HWND edit = GetDlgItem(dialog, kEditId);
    HWND combo = GetDlgItem(dialog, kComboId);
    HWND disabled = GetDlgItem(dialog, kDisabledId);
    Drive([&] {
        httplib::Client cli("127.0.0.1", port);
        // Each input is posted, then the test waits for a snapshot showing its effect before
        // sending the next one. This keeps the three effects in order.
        EXPECT_EQ(Post(cli, {{"action", "click"}, {"hwnd", check}}), 200);
        afterClick =
            WaitFor(cli, [&](const json& s) { return Control(s, check).value("check", 0) == 1; });
        // The console's limit of five characters applies to what is typed.
        EXPECT_EQ(Post(cli, {{"action", "type"}, {"hwnd", edit}, {"text", "abcdefg"}}), 200);
        afterType = WaitFor(
            cli, [&](const json& s) { return Control(s, edit).value("text", "") == "abcde"; });
        EXPECT_EQ(Post(cli, {{"action", "pick"}, {"hwnd", combo}, {"index", 1}}), 200);
        afterPick = WaitFor(
            cli, [&](const json& s) { return Control(s, combo).value("selection", -1) == 1; });
        // A disabled control takes nothing.
        EXPECT_EQ(Post(cli, {{"action", "click"}, {"hwnd", disabled}}), 409);
    });
    EXPECT_EQ(Control(afterClick, check)["check"], 1);
    EXPECT_EQ(Control(afterType, edit)["text"], "abcde");
    // Typing into a control also leaves it with the focus.
    EXPECT_TRUE(Control(afterType, edit)["focus"]);
    EXPECT_EQ(Control(afterPick, combo)["text"], "fig");
    EXPECT_EQ(IsDlgButtonChecked(dialog, kCheckId), BST_CHECKED);
    EXPECT_EQ(GetDlgItemText(dialog, kEditId), "abcde");
    // Proves the refused click did not reach the disabled box.
    EXPECT_EQ(IsDlgButtonChecked(dialog, kDisabledId), BST_UNCHECKED);
    // The dialog heard what a person's actions tell it.
    auto has = [](const std::string& entry) {
        return std::find(g_log.begin(), g_log.end(), entry) != g_log.end();
    };
    // The same notifications a real click, keystroke and selection would send arrive at the dialog
    // procedure.
    EXPECT_TRUE(has(std::to_string(kCheckId) + ":" + std::to_string(BN_CLICKED)));
    EXPECT_TRUE(has(std::to_string(kEditId) + ":" + std::to_string(EN_CHANGE)));
    EXPECT_TRUE(has(std::to_string(kComboId) + ":" + std::to_string(CBN_SELCHANGE)));
}

TEST_F(WebDisplayTest, EventStreamDeliversAChange) {
    HWND check = GetDlgItem(dialog, kCheckId);
    bool sawChecked = false;
    int events = 0;
    Drive([&] {
        // Two connections: one held open by the event stream, the other for posting input while
        // the stream is being read.
        httplib::Client stream("127.0.0.1", port);
        httplib::Client cli("127.0.0.1", port);
        std::string buffer;
        // The stream carries the token in the query rather than a header. The callback returning
        // false ends the request.
        stream.Get("/api/events?token=" + display.Token(), [&](const char* data, size_t n) {
            buffer.append(data, n);
            // A chunk may hold part of an event or several events. Whole events, ended by a blank
            // line, are taken off the front, and an incomplete tail waits for the next chunk.
            for (std::size_t end; (end = buffer.find("\n\n")) != std::string::npos;) {
                std::string event = buffer.substr(0, end);
                buffer.erase(0, end + 2);
                if (!event.starts_with("data: ")) continue;
                // Strips the six characters of "data: ". The rest is one snapshot.
                json s = json::parse(event.substr(6));
                // The click is sent only after the first event arrives, while that event still
                // shows the box unchecked. Seeing it checked therefore needs a later event, which
                // is why at least two are expected.
                if (++events == 1) {
                    EXPECT_EQ(display.ConnectedPages(), 1);
                    Post(cli, {{"action", "click"}, {"hwnd", check}});
                }
                if (Control(s, check).value("check", 0) == 1) sawChecked = true;
            }
            // Also stops after 50 events, so a stream that never shows the change cannot hold the
            // test forever.
            return !sawChecked && events < 50;
        });
    });
    EXPECT_TRUE(sawChecked);
    EXPECT_GE(events, 2);
}

// A PNG as the page gets it: its size and pixel rows (8-bit RGB, no filter, as EncodePng
// writes them), inflated. Empty when it is not such a PNG.
struct DecodedPng {
    // Rows are stored as inflated, each a filter byte followed by 3 bytes per pixel.
    std::uint32_t width = 0, height = 0;
    std::vector<unsigned char> raw;
    COLORREF Pixel(int x, int y) const {
        // Row stride is 1 + 3·width. For width 10, pixel (2,1) starts at 1·31 + 1 + 6 = 38.
        std::size_t at = static_cast<std::size_t>(y) * (1 + 3 * width) + 1 + 3 * x;
        return RGB(raw[at], raw[at + 1], raw[at + 2]);
    }
};

DecodedPng DecodePng(const std::string& png) {
    DecodedPng out;
    // 33 bytes is the 8-byte signature plus a complete IHDR chunk (4 length, 4 type, 13 data, 4
    // CRC). Anything shorter or with another signature yields an empty result with width 0.
    if (png.size() < 33 || png.substr(0, 8) != std::string("\x89PNG\r\n\x1a\n", 8)) return out;
    auto be32 = [&](std::size_t at) {
        auto b = [&](std::size_t i) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(png[i]));
        };
        // PNG integers are big-endian.
        return b(at) << 24 | b(at + 1) << 16 | b(at + 2) << 8 | b(at + 3);
    };
    std::string idat;
    // Each chunk is 4 bytes of length, 4 of type, the data and a 4-byte CRC, hence the step of 12
    // + len. IDAT data is concatenated because the zlib stream may be split over several chunks.
    for (std::size_t at = 8; at + 8 <= png.size();) {
        std::uint32_t len = be32(at);
        if (png.substr(at + 4, 4) == "IDAT") idat += png.substr(at + 8, len);
        at += 12 + len;
    }
    // Width and height are the first two fields of IHDR, right after the signature and IHDR's
    // length and type: offsets 16 and 20.
    std::uint32_t width = be32(16), height = be32(20);
    std::vector<unsigned char> raw(static_cast<std::size_t>(height) * (1 + 3 * width));
    uLongf size = raw.size();
    // The data must inflate to exactly height rows of the stride above. Any other size, or a zlib
    // error, means a different pixel format, and an empty result is returned.
    if (uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(idat.data()), idat.size()) !=
            Z_OK ||
        size != raw.size())
        return out;
    out.width = width;
    out.height = height;
    out.raw = std::move(raw);
    return out;
}

// The window's image is what a person sees of its painting: the bar drawn into a frame
// and, inside the frame's edge, what the dialog drew on itself (as the About box does).
TEST_F(WebDisplayTest, SurfaceImageShowsThePaintingAtItsPlace) {
    RECT bar = RectOf(GetDlgItem(dialog, kBarId));
    PumpMessages();  // the dialog's own painting first: it would erase what is drawn now
    {
        HDC hdc = GetDC(dialog);
        HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
        // Red at columns 50..60 of the bar, right of the blue (which ends at 40), and rows 2..8,
        // inside its height. The pixel at +55,+5 is therefore red only if the dialog's own drawing
        // made it into the image.
        RECT own{bar.left + 50, bar.top + 2, bar.left + 60, bar.top + 8};
        FillRect(hdc, own, red);
        DeleteObject(red);
        ReleaseDC(dialog, hdc);
    }
    RECT r;
    GetWindowRect(dialog, r);
    DecodedPng image;
    std::string type, cache;
    Drive([&] {
        httplib::Client cli("127.0.0.1", port);
        // The image is fetched again until it shows the red drawn above, since the surface may not
        // have caught up yet. Each fetch names the current version from the snapshot.
        for (int i = 0; i < 500; ++i) {
            int version = 0;
            for (const json& w : State(cli).value("windows", json::array()))
                if (w["hwnd"] == dialog) version = w["image"];
            auto res = cli.Get("/surface/" + std::to_string(dialog) +
                               "?v=" + std::to_string(version) + "&token=" + display.Token());
            if (res && res->status == 200) {
                type = res->get_header_value("Content-Type");
                cache = res->get_header_value("Cache-Control");
                image = DecodePng(res->body);
                if (image.width && image.Pixel(bar.left + 55, bar.top + 5) == RGB(255, 0, 0)) break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    EXPECT_EQ(type, "image/png");
    // The page must not get a cached image: each version is fetched fresh.
    EXPECT_EQ(cache, "no-store");
    ASSERT_EQ(image.width, static_cast<std::uint32_t>(r.right - r.left));
    ASSERT_EQ(image.height, static_cast<std::uint32_t>(r.bottom - r.top));
    EXPECT_EQ(image.Pixel(bar.left + 5, bar.top + 5), RGB(0, 0, 255));   // the bar
    EXPECT_EQ(image.Pixel(bar.left + 55, bar.top + 5), RGB(255, 0, 0));  // the dialog's own
    // Column 0 of the bar was not painted, so it keeps the gray frame's edge colour.
    EXPECT_EQ(image.Pixel(bar.left, bar.top + 5), GetSysColor(COLOR_BTNSHADOW));  // the edge
}

// A message box answered from the page; the dialog under it takes no input meanwhile.
TEST_F(WebDisplayTest, MessageBoxIsModalAndAnsweredFromThePage) {
    HWND check = GetDlgItem(dialog, kCheckId);
    int answer = 0;
    // No Drive here: MessageBox runs its own modal loop on this thread while the client works, and
    // it returns once the page has answered.
    std::thread client([&] {
        httplib::Client cli("127.0.0.1", port);
        json s = WaitFor(cli, [](const json& st) {
            for (const json& w : st.value("windows", json::array()))
                if (w["kind"] == "messagebox") return true;
            return false;
        });
        HWND box = 0;
        for (const json& w : s["windows"])
            if (w["kind"] == "messagebox") {
                box = w["hwnd"];
                EXPECT_EQ(w["messageBox"]["text"], "Save the changes?");
                // Buttons are listed as their command ids, in order.
                EXPECT_EQ(w["messageBox"]["buttons"], json::array({IDYES, IDNO}));
                EXPECT_EQ(w["messageBox"]["icon"], "question");
            }
        for (const json& w : s["windows"])
            if (w["hwnd"] == dialog) {
                // The owner is disabled while the box is up. The click below is refused with 409,
                // and the check box is seen unchecked afterwards.
                EXPECT_FALSE(w["enabled"]);
            }
        EXPECT_EQ(Post(cli, {{"action", "click"}, {"hwnd", check}}), 409);
        EXPECT_EQ(Post(cli, {{"action", "answer"}, {"hwnd", box}, {"button", IDNO}}), 200);
    });
    answer = MessageBox(dialog, "Save the changes?", "Sample", MB_YESNO | MB_ICONQUESTION);
    client.join();
    EXPECT_EQ(answer, IDNO);
    EXPECT_EQ(IsDlgButtonChecked(dialog, kCheckId), BST_UNCHECKED);
}

TEST_F(WebDisplayTest, HelpOpensThePageAtItsAnchor) {
    // Starts from an empty window layer before a second display, with help, is started.
    ResetWindowLayer();
    WebDisplayOptions options;
    options.help = [](std::string_view, UINT context) -> std::optional<WebHelpPage> {
        // The anchor is built from the context number, so ShowHelp with 999 must come back as
        // "ctx-999". The page body holds a link to another help page with its own anchor.
        return WebHelpPage{"hq.html", "<p id=\"ctx-1\"><a href=\"other.html#ctx-2\">x</a>",
                           "ctx-" + std::to_string(context)};
    };
    WebDisplay helped(options);
    ASSERT_TRUE(helped.Started());
    ASSERT_TRUE(helped.ShowHelp("VDP.HLP", 999));
    int helpPort = std::stoi(helped.Address().substr(helped.Address().rfind(':') + 1));
    json help;
    std::string page;
    Drive([&] {
        httplib::Client cli("127.0.0.1", helpPort);
        httplib::Headers auth{{"X-Veldana-Token", helped.Token()}};
        auto res = cli.Get("/api/state", auth);
        ASSERT_TRUE(res);
        help = json::parse(res->body)["help"];
        auto p = cli.Get("/help/hq.html", auth);
        ASSERT_TRUE(p);
        page = p->body;
    });
    EXPECT_EQ(help["name"], "hq.html");
    EXPECT_EQ(help["anchor"], "ctx-999");
    // Links in a served help page are rewritten to carry the token before their anchor, so
    // following one stays authorised.
    EXPECT_NE(page.find("other.html?token=" + helped.Token() + "#ctx-2"), std::string::npos);
}

// Every request the rules refuse is answered with its reason and changes nothing.
TEST_F(WebDisplayTest, RefusedRequestsChangeNothing) {
    HWND check = GetDlgItem(dialog, kCheckId);
    const std::string click = json{{"action", "click"}, {"hwnd", check}}.dump();
    const std::string form = "action=click&hwnd=" + std::to_string(check);
    // One refused request: what is sent, and the status it must get.
    struct Case {
        const char* name;
        const char* method;
        std::string path;
        httplib::Headers headers;
        std::string body;
        std::string type;
        int status;
    };
    const std::string self = "http://" + display.Address();
    const std::string token = display.Token();
    // Built with the real token's length, so the refusal does not come from a length check alone.
    const std::string wrong(token.size(), '0');
    // 401 for a missing or wrong token, 403 for a foreign Host, Origin or Referer or a cross-site
    // fetch, 415 for a form body with no Origin, 404 for an unknown path and 405 for a wrong
    // method. Each appears in both its header and its query or page form where the two differ. The
    // Host "localhost.evil.example" shows that a name merely beginning with localhost is refused.
    std::vector<Case> cases = {
        {"no token", "POST", "/api/input", {{"Origin", self}}, click, "application/json", 401},
        {"no token (page)", "GET", "/", {}, "", "", 401},
        {"wrong token",
         "POST",
         "/api/input",
         {{"X-Veldana-Token", wrong}, {"Origin", self}},
         click,
         "application/json",
         401},
        {"wrong token (query)", "GET", "/api/state?token=" + wrong, {}, "", "", 401},
        {"foreign Host",
         "POST",
         "/api/input",
         {{"X-Veldana-Token", token},
          {"Origin", self},
          {"Host", "evil.example:" + std::to_string(port)}},
         click,
         "application/json",
         403},
        {"foreign Host (page)",
         "GET",
         "/?token=" + token,
         {{"Host", "localhost.evil.example"}},
         "",
         "",
         403},
        {"foreign Origin",
         "POST",
         "/api/input",
         {{"X-Veldana-Token", token}, {"Origin", "http://evil.example"}},
         click,
         "application/json",
         403},
        {"cross-site form post",
         "POST",
         "/api/input?token=" + token,
         {{"Origin", "http://evil.example"}, {"Sec-Fetch-Site", "cross-site"}},
         form,
         "application/x-www-form-urlencoded",
         403},
        {"form post without Origin",
         "POST",
         "/api/input?token=" + token,
         {},
         form,
         "application/x-www-form-urlencoded",
         415},
        {"foreign Referer",
         "POST",
         "/api/input",
         {{"X-Veldana-Token", token}, {"Referer", "http://evil.example/page"}},
         click,
         "application/json",
         403},
        {"cross-site fetch",
         "POST",
         "/api/input",
         {{"X-Veldana-Token", token}, {"Sec-Fetch-Site", "cross-site"}},
         click,
         "application/json",
         403},
        {"unknown path", "GET", "/etc/passwd?token=" + token, {}, "", "", 404},
        {"wrong method", "GET", "/api/input?token=" + token, {}, "", "", 405},
        {"wrong method (page)",
         "POST",
         "/?token=" + token,
         {{"Origin", self}},
         click,
         "application/json",
         405},
    };
    std::vector<std::pair<int, std::string>> results;
    std::string pageCsp;
    Drive([&] {
        httplib::Client cli("127.0.0.1", port);
        for (const Case& c : cases) {
            // Only GET and POST occur in the table; anything not "GET" is posted with its body and
            // type.
            auto res = std::string(c.method) == "GET" ? cli.Get(c.path, c.headers)
                                                      : cli.Post(c.path, c.headers, c.body, c.type);
            results.emplace_back(res ? res->status : -1, res ? res->body : "");
        }
        // The page itself, fetched with a valid token, for its Content-Security-Policy header.
        auto page = cli.Get("/?token=" + token);
        if (page) pageCsp = page->get_header_value("Content-Security-Policy");
    });
    ASSERT_EQ(results.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(results[i].first, cases[i].status) << cases[i].name << ": " << results[i].second;
        // A refusal must state its reason in the body.
        EXPECT_FALSE(results[i].second.empty()) << cases[i].name << " says no reason";
    }
    EXPECT_EQ(IsDlgButtonChecked(dialog, kCheckId), BST_UNCHECKED);
    // None of the refused clicks reached the dialog: the box is unchecked and no command was
    // logged.
    EXPECT_TRUE(g_log.empty());
    EXPECT_NE(pageCsp.find("script-src 'self'"), std::string::npos);
    // Scripts only from the page's own origin, with no inline scripts allowed.
    EXPECT_EQ(pageCsp.find("unsafe-inline"), std::string::npos);
}

// A body that is not an action is refused before it reaches the GUI thread, and the
// answer says what is wrong with it.
TEST_F(WebDisplayTest, MalformedInputIsRefusedWithItsReason) {
    HWND check = GetDlgItem(dialog, kCheckId);
    const std::string h = std::to_string(check);
    struct Case {
        std::string body;
        std::string reason;
    };
    // The table shows the rules of an action: names are case-sensitive ("CLICK" is unknown), hwnd
    // must be a number (not "1"), an index must be an integer (not "1.5" or "1") and a key must be
    // a known name (neither "f1" nor 13). Each reason is the exact text returned.
    const std::vector<Case> cases = {
        {"click", "the body is not a JSON object"},
        {"[\"click\"]", "the body is not a JSON object"},
        {R"({"action":"wave","hwnd":)" + h + "}", "unknown action"},
        {R"({"action":"CLICK","hwnd":)" + h + "}", "unknown action"},
        {R"({"action":"click"})", "an input names an action and a window (hwnd)"},
        {R"({"action":"click","hwnd":"1"})", "an input names an action and a window (hwnd)"},
        {R"({"action":1,"hwnd":)" + h + "}", "an input names an action and a window (hwnd)"},
        {R"({"action":"type","hwnd":)" + h + "}", "typing needs a text"},
        {R"({"action":"replace","hwnd":)" + h + R"(,"text":5})", "typing needs a text"},
        {R"({"action":"pick","hwnd":)" + h + R"(,"index":"1"})", "an index is missing"},
        {R"({"action":"backspace","hwnd":)" + h + R"(,"index":1.5})", "an index is missing"},
        {R"({"action":"answer","hwnd":)" + h + R"(,"index":1})", "a button is missing"},
        {R"({"action":"syscommand","hwnd":)" + h + "}", "a command is missing"},
        {R"({"action":"key","hwnd":)" + h + R"(,"key":"f1"})", "unknown key"},
        {R"({"action":"key","hwnd":)" + h + R"(,"key":13})", "unknown key"},
        {R"({"action":"mouse","hwnd":)" + h + R"(,"x":1})", "a mouse click needs x and y"},
    };
    std::vector<std::pair<int, std::string>> results;
    Drive([&] {
        httplib::Client cli("127.0.0.1", port);
        for (const Case& c : cases) {
            auto res = cli.Post("/api/input", PostHeaders(), c.body, "application/json");
            results.emplace_back(res ? res->status : -1, res ? res->body : "");
        }
    });
    ASSERT_EQ(results.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(results[i].first, 400) << cases[i].body;
        // The body is "bad request: " followed by the reason and a newline.
        EXPECT_EQ(results[i].second, "bad request: " + cases[i].reason + "\n") << cases[i].body;
    }
    EXPECT_EQ(IsDlgButtonChecked(dialog, kCheckId), BST_UNCHECKED);
    EXPECT_TRUE(g_log.empty());
}

// Every match of `pattern`'s first group in `text`.
std::vector<std::string> Matches(const std::string& text, const std::string& pattern) {
    // Each match contributes its first capture group, so `pattern` must have one.
    std::vector<std::string> out;
    std::regex re(pattern);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
         ++it)
        out.push_back((*it)[1]);
    return out;
}

// A function of the script, from its name to the next function at the same indentation.
std::string ScriptFunction(const std::string& script, const std::string& name) {
    // Only two-space-indented functions count. The function runs up to the next one at that
    // indentation, or to the end of the script; an empty string means none was found.
    std::size_t start = script.find("  function " + name + "(");
    if (start == std::string::npos) return {};
    std::size_t end = script.find("\n  function ", start + 1);
    return script.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The page, as it is served, names only the control types and window kinds the snapshot
// has and draws every type the image leaves out; and it sends only the actions of the
// server's table, each with the fields that action reads.
TEST_F(WebDisplayTest, PageAgreesWithTheServersTables) {
    httplib::Client cli("127.0.0.1", port);
    auto res = cli.Get("/app.js", Auth());
    ASSERT_TRUE(res && res->status == 200);
    const std::string& script = res->body;

    std::set<std::string> kinds;
    // Every control type the snapshot can report.
    for (const web::ControlKind& k : web::ControlKinds()) kinds.emplace(k.name);
    const std::string make = ScriptFunction(script, "makeControl");
    const std::string update = ScriptFunction(script, "updateControl");
    // The case labels of makeControl are the types the page knows how to build.
    std::vector<std::string> drawn = Matches(make, R"re(case "(\w+)":)re");
    ASSERT_FALSE(drawn.empty()) << "no control types found in makeControl";
    // A kind the server leaves to the page must have its case in makeControl, or nothing would
    // draw it.
    for (const web::ControlKind& k : web::ControlKinds()) {
        if (k.drawnBy == web::DrawnBy::kPage) {
            EXPECT_TRUE(std::find(drawn.begin(), drawn.end(), k.name) != drawn.end())
                << "controls of type " << k.name
                << " are drawn neither by the page nor in the image";
        }
    }
    // Type names the page uses anywhere: case labels in makeControl and updateControl, `.type ===
    // "x"` or `!==` comparisons, and string lists tested with `.includes(c.type)`. Each must be a
    // kind the snapshot has.
    std::vector<std::string> named = Matches(make + update, R"re(case "(\w+)":)re");
    for (const std::string& name : Matches(script, R"re(\.type [!=]== "(\w+)")re"))
        named.push_back(name);
    for (const std::string& list : Matches(script, R"re(\[([^\]]*)\]\.includes\(c\.type\))re"))
        for (const std::string& name : Matches(list, R"re("(\w+)")re")) named.push_back(name);
    for (const std::string& name : named)
        EXPECT_TRUE(kinds.count(name))
            << "the page names a control type \"" << name << "\" the snapshot does not have";

    std::set<std::string> windowKinds(web::WindowKinds().begin(), web::WindowKinds().end());
    // Window kinds the page compares against must be kinds the snapshot reports. The assert guards
    // the regex actually finding some.
    std::vector<std::string> pageKinds = Matches(script, R"re(\.kind [!=]== "(\w+)")re");
    ASSERT_FALSE(pageKinds.empty());
    for (const std::string& kind : pageKinds)
        EXPECT_TRUE(windowKinds.count(kind))
            << "the page names a window kind \"" << kind << "\" the snapshot does not have";

    auto actions = web::InputActions();
    auto action = [&](const std::string& name) {
        return std::find_if(actions.begin(), actions.end(),
                            [&](const web::InputAction& a) { return a.name == name; });
    };
    // Lists checked with `.includes(action.action)` may name only actions in the server's table.
    for (const std::string& list :
         Matches(script, R"re(\[([^\]]*)\]\.includes\(action\.action\))re"))
        for (const std::string& name : Matches(list, R"re("(\w+)")re"))
            EXPECT_NE(action(name), actions.end()) << "the page names an unknown action " << name;
    // Each `send({...})` literal is one input the page can send. Its contents are up to the first
    // '}'.
    std::vector<std::string> sends = Matches(script, R"re(send\(\{([^}]*)\}\))re");
    ASSERT_FALSE(sends.empty()) << "no input actions found in the page";
    for (const std::string& sent : sends) {
        std::vector<std::string> name = Matches(sent, R"re(action: "(\w+)")re");
        ASSERT_EQ(name.size(), 1u) << sent;
        auto entry = action(name[0]);
        ASSERT_NE(entry, actions.end()) << "the page sends an unknown action: " << sent;
        std::set<std::string> fields;
        // Field names are words before ':' at the start of the literal or after a comma. For
        // `action: "pick", hwnd: h, index: i` this gives {action, hwnd, index}, which must equal
        // {action, hwnd} plus the fields of the table's entry for pick.
        for (const std::string& f : Matches(sent, R"re((?:^|,)\s*(\w+):)re")) fields.insert(f);
        std::set<std::string> wanted{"action", "hwnd"};
        for (const web::InputField& f : entry->fields) wanted.emplace(f.name);
        EXPECT_EQ(fields, wanted) << sent;
    }
}

// A terminal standing in for the console's: the display asks there while no page is
// connected, and the first answer wins.
class PseudoTerminal {
  public:
    PseudoTerminal() {
        // Opens the master side; name_ stays empty when opening, granting or unlocking fails, and
        // the tests assert it is not empty.
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0)
            name_ = ptsname(master_);
    }
    ~PseudoTerminal() {
        if (master_ >= 0) close(master_);
    }
    const std::string& name() const { return name_; }
    // Reads until `text` has been written to the terminal (false when it goes away first).
    bool WaitFor(const std::string& text) {
        // seen_ keeps everything read so far, so text read during an earlier call also satisfies a
        // later one.
        while (seen_.find(text) == std::string::npos) {
            char buf[256];
            ssize_t n = read(master_, buf, sizeof buf);
            // End of file or a read error ends the wait with false.
            if (n <= 0) return false;
            seen_.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }
    void Type(const std::string& line) {
        // Written to the master, the line arrives as input on the terminal the display reads; no
        // newline is added.
        [[maybe_unused]] ssize_t n = write(master_, line.data(), line.size());
    }

  private:
    int master_ = -1;
    std::string name_;
    std::string seen_;
};

TEST_F(WebDisplayTest, MessageBoxIsAnsweredOnTheTerminalWithoutAPage) {
    PseudoTerminal tty;
    ASSERT_FALSE(tty.name().empty());
    WebDisplayOptions options;
    // The display asks on this terminal. No page connects in this test.
    options.terminal = tty.name();
    WebDisplay asking(options);
    ASSERT_TRUE(asking.Started());
    std::thread person([&] {
        EXPECT_TRUE(tty.WaitFor("[Y]es / [N]o"));
        // "x" names no button, so the question is asked again, and only "n" ends it.
        tty.Type("x\n");  // no such button: asked again
        EXPECT_TRUE(tty.WaitFor("Save the changes?"));
        tty.Type("n\n");
    });
    // Returns once the terminal answer is accepted; "n" stands for No.
    int answer = MessageBox(dialog, "Save the changes?", "Sample", MB_YESNO | MB_ICONQUESTION);
    person.join();
    EXPECT_EQ(answer, IDNO);
}

TEST_F(WebDisplayTest, PageAnswerEndsTheTerminalQuestion) {
    PseudoTerminal tty;
    ASSERT_FALSE(tty.name().empty());
    WebDisplayOptions options;
    options.terminal = tty.name();
    WebDisplay asking(options);
    ASSERT_TRUE(asking.Started());
    int askingPort = std::stoi(asking.Address().substr(asking.Address().rfind(':') + 1));
    std::thread page([&] {
        // Waits until the terminal question is shown before answering from the page.
        EXPECT_TRUE(tty.WaitFor("[Y]es / [N]o"));
        httplib::Client cli("127.0.0.1", askingPort);
        httplib::Headers headers{{"X-Veldana-Token", asking.Token()},
                                 {"Origin", "http://" + asking.Address()}};
        json s = json::parse(cli.Get("/api/state", headers)->body);
        HWND box = 0;
        for (const json& w : s["windows"])
            if (w["kind"] == "messagebox") box = w["hwnd"];
        auto res = cli.Post("/api/input", headers,
                            json{{"action", "answer"}, {"hwnd", box}, {"button", IDYES}}.dump(),
                            "application/json");
        EXPECT_EQ(res ? res->status : -1, 200);
        // The terminal is told the question was answered elsewhere.
        EXPECT_TRUE(tty.WaitFor("answered in the browser"));
    });
    // The page's IDYES ends the box, while the terminal question is still open.
    int answer = MessageBox(dialog, "Save the changes?", "Sample", MB_YESNO | MB_ICONQUESTION);
    // The terminal hears that the box is gone when the GUI thread next looks.
    Drive([&] { page.join(); });
    EXPECT_EQ(answer, IDYES);
}

TEST(WebDisplayToken, IsRandomAndInTheUrl) {
    WebDisplay a, b;
    ASSERT_TRUE(a.Started());
    // 64 characters long, and two displays get different tokens.
    EXPECT_EQ(a.Token().size(), 64u);
    EXPECT_NE(a.Token(), b.Token());
    EXPECT_EQ(a.Url(), "http://" + a.Address() + "/?token=" + a.Token());
    // The server listens on the loopback address only, and the URL carries the token in its query.
    EXPECT_TRUE(a.Address().starts_with("127.0.0.1:"));
}

}  // namespace
