// The web display's HTTP server: its routes, the event stream and the hand-over of input.
//
// The server runs on threads of its own and never touches the window layer. The GUI
// thread publishes each snapshot (with the images that changed) here, under a lock; the
// server sends it to every page that follows the event stream, serves the page, its
// script, the images and help pages, and hands each input action to the GUI thread
// (ui::input::RunOnGuiThread), answering once the GUI thread has taken or refused it.
// Every request passes the checks of ui/web_security.h before any route sees it; only the
// routes of docs/web-display.md (Endpoints) exist.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/web_snapshot.h"

namespace ui::web {

// A help page by name, for the links between pages; nothing for an unknown name. Called on
// the server's threads.
using HelpPageSource = std::function<std::optional<std::string>(std::string_view name)>;

class Server {
  public:
    Server(std::string token, HelpPageSource helpPage);
    ~Server();  // stops serving
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds to `listen`, host:port (port 0: any free port; an IPv6 host in brackets).
    // False with the reason in `error` when it cannot.
    bool Bind(std::string_view listen, std::string& error);
    // Serves on a thread of its own from now until destruction. After a successful Bind.
    void Start();

    // host:port with the real port, as the Host header must name it.
    const std::string& Address() const;
    // http://host:port
    const std::string& Origin() const;
    // How many pages follow the event stream now.
    int ConnectedPages() const;

    // From the GUI thread: the pages get this snapshot next.
    void Publish(Snapshot snapshot);
    // Serves a help page under `name` from now on; false for a name it would not serve.
    bool AddHelpPage(const std::string& name, std::string html);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace ui::web
