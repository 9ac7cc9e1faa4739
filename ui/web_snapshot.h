// The snapshot: every top-level window of the window layer as the page draws it, in JSON,
// with an image of what each window paints itself.
//
// The page draws the standard controls itself (the kinds marked DrawnBy::kPage); every other
// child is laid over its window's own surface into the window's one image, at its place.
// The builder belongs to the GUI thread, which owns the window layer; what it gives is
// plain data for the server. docs/web-display.md (The snapshot) describes the fields.
#pragma once

#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/controls.h"
#include "ui/types.h"

namespace ui::web {

enum class DrawnBy { kPage, kImage };

// A kind of control and its "type" in the snapshot.
struct ControlKind {
    ControlType type;
    std::string_view name;
    DrawnBy drawnBy;
};

// Every kind of control there is.
std::span<const ControlKind> ControlKinds();
// Every "kind" of top-level window.
std::span<const std::string_view> WindowKinds();

// One build, for the server.
struct Snapshot {
    std::string json;
    // The PNGs of the windows whose image changed since the last build.
    std::vector<std::pair<HWND, std::string>> images;
    // Every top-level window there is now: the images of others are gone.
    std::set<HWND> windows;
};

class SnapshotBuilder {
  public:
    SnapshotBuilder();
    ~SnapshotBuilder();
    SnapshotBuilder(const SnapshotBuilder&) = delete;
    SnapshotBuilder& operator=(const SnapshotBuilder&) = delete;

    // The painting of `hwnd` (or of a child of it) changed: its top-level window's image
    // is composed again at the next build.
    void ImageChanged(HWND hwnd);
    void SetWaitCursor(bool wait);
    // The page is to open this help page at `anchor`: once, however many builds follow.
    void ShowHelp(std::string_view name, std::string_view anchor);

    // Reads the window layer. Every build has a new version.
    Snapshot Build();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace ui::web
