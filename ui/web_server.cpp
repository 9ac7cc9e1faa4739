/*
 * Serves the web display over HTTP on a pool of its own threads. A pre-routing check (Refuse) vets
 * every request's caller, path and method before any handler in kRoutes runs. The GUI thread hands
 * state in through Publish and AddHelpPage, and handlers read it under Impl's one mutex. Publish
 * bumps a version and wakes every event stream, and each stream sends the whole snapshot when that
 * version differs from the one it last sent. Input goes the other way: TakeInput queues the action
 * on the GUI thread and waits briefly for its outcome. Bind must succeed before Start, which waits
 * until the server listens; the destructor ends the streams, stops the server, then joins its
 * thread.
 */
#include "ui/web_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <span>
#include <thread>

#include "base/ascii.h"
#include "ui/input.h"
#include "ui/web_input.h"
#include "ui/web_security.h"

namespace embedded {
extern const std::span<const unsigned char> index_html;
extern const std::span<const unsigned char> app_js;
extern const std::span<const unsigned char> app_css;
}  // namespace embedded

namespace ui::web {

namespace {

// Size of the server's thread pool; each open event stream keeps one of these threads busy while
// it waits.
constexpr std::size_t kServerThreads = 24;
// Longest an event stream waits for a change before it writes a keep-alive comment instead.
constexpr auto kKeepAliveInterval = std::chrono::seconds(15);
// How long TakeInput waits for the GUI thread's answer before replying 202 without it.
constexpr auto kInputWait = std::chrono::seconds(2);

std::string_view AsText(std::span<const unsigned char> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Relative links between help pages keep the token, so that they can be followed.
std::string LinkHelpPages(std::string html, const std::string& token) {
    std::string out;
    std::size_t pos = 0;
    while (true) {
        std::size_t href = html.find("href=\"", pos);
        if (href == std::string::npos) break;
        // 6 is the length of href=" so start is the first character of the link target.
        std::size_t start = href + 6;
        std::size_t end = html.find('"', start);
        // An unclosed quote stops the rewrite; the rest of the page is then copied as it is.
        if (end == std::string::npos) break;
        std::string target = html.substr(start, end - start);
        // Copies everything up to and including the opening quote.
        out.append(html, pos, start - pos);
        bool relative = target.find(':') == std::string::npos && !target.empty() &&
                        target[0] != '#' && target[0] != '/';
        if (relative) {
            std::size_t hash = target.find('#');
            std::string name = target.substr(0, hash);
            std::string anchor = hash == std::string::npos ? "" : target.substr(hash);
            target = name + "?token=" + token + anchor;
        }
        out += target;
        // The next copy starts at the closing quote, so that quote is kept.
        pos = end;
    }
    out.append(html, pos, std::string::npos);
    return out;
}

// A help page's name is a plain file name: it cannot climb out of the help pages.
bool SafeHelpName(std::string_view name) {
    // Allows at most 64 characters, each a letter, digit, '-', '_' or '.', and no "..". So
    // "guide.html" passes, while "a..b", "../x" and "sub/x" fail.
    if (name.empty() || name.size() > 64) return false;
    for (char c : name)
        if (!(base::IsAlnum(c) || c == '-' || c == '_' || c == '.')) return false;
    return name.find("..") == std::string_view::npos;
}

// Gathers the headers and query value the security checks use. The token header and Origin are set
// only when sent, so their absence stays visible; the others read as empty strings when missing.
RequestFacts FactsOf(const httplib::Request& req) {
    RequestFacts facts;
    facts.host = req.get_header_value("Host");
    if (req.has_header(kTokenHeader)) facts.tokenHeader = req.get_header_value(kTokenHeader);
    facts.tokenQuery = req.get_param_value("token");
    if (req.has_header("Origin")) facts.origin = req.get_header_value("Origin");
    facts.referer = req.get_header_value("Referer");
    facts.fetchSite = req.get_header_value("Sec-Fetch-Site");
    facts.contentType = req.get_header_value("Content-Type");
    return facts;
}

// Adds every header that ResponseHeaders lists for this kind of content.
void Secure(httplib::Response& res, Content content) {
    for (const Header& h : ResponseHeaders(content))
        res.set_header(std::string(h.name), std::string(h.value));
}

}  // namespace

// Everything the server holds. The members from mutex down are written by Publish, AddHelpPage and
// the event streams, and read by the handlers, always with mutex held.
struct Server::Impl {
    // Value each caller must present; it is substituted into the page and appended to relative
    // help links.
    std::string token;
    HelpPageSource helpPage;
    std::string address;  // host:port as the Host header must name it
    std::string origin;   // http://host:port

    httplib::Server http;
    // Runs listen_after_bind; it is joinable only after Start, which the destructor checks.
    std::thread thread;

    // Shared between the GUI thread and the server's threads.
    mutable std::mutex mutex;
    std::condition_variable changed;
    // The latest published JSON; it stays "{}" until the first Publish.
    std::string snapshot = "{}";
    // Count of Publish calls, compared against each stream's last sent version. Both start at 0,
    // so a stream opened before the first Publish sends nothing until that Publish.
    std::uint64_t version = 0;
    // Latest PNG of each top-level window, served at /surface/<handle>.
    std::map<HWND, std::string> images;            // PNG
    std::map<std::string, std::string> helpPages;  // name -> HTML
    // Number of open event streams; raised when a stream starts and lowered by its done callback.
    int pages = 0;
    // Set only by the destructor, so that waiting streams end instead of sleeping out their
    // interval.
    bool stopping = false;

    using Handler = void (Impl::*)(const httplib::Request&, httplib::Response&);
    enum class Method { kGet, kPost };  // GET takes HEAD too
    struct Route {
        std::string_view path;     // the path; with a pattern, the start of the paths
        std::string_view pattern;  // the paths as the HTTP library matches them; "" = path
        Method method;
        Handler handle;
    };
    static const Route kRoutes[];

    void Setup();
    // The checks every request passes before any handler sees it. True when it was
    // refused (the response then says why).
    bool Refuse(const httplib::Request& req, httplib::Response& res);

    void ServePage(const httplib::Request& req, httplib::Response& res);
    void ServeScript(const httplib::Request& req, httplib::Response& res);
    void ServeStyle(const httplib::Request& req, httplib::Response& res);
    void ServeState(const httplib::Request& req, httplib::Response& res);
    void ServeImage(const httplib::Request& req, httplib::Response& res);
    void ServeHelp(const httplib::Request& req, httplib::Response& res);
    void ServeEvents(const httplib::Request& req, httplib::Response& res);
    void TakeInput(const httplib::Request& req, httplib::Response& res);
};

// Every path there is; any other is refused before it reaches a handler.
const Server::Impl::Route Server::Impl::kRoutes[] = {
    {"/", "", Method::kGet, &Impl::ServePage},
    {"/app.js", "", Method::kGet, &Impl::ServeScript},
    {"/app.css", "", Method::kGet, &Impl::ServeStyle},
    {"/api/state", "", Method::kGet, &Impl::ServeState},
    {"/surface/", R"(/surface/(\d+))", Method::kGet, &Impl::ServeImage},
    {"/help/", R"(/help/([^/]+))", Method::kGet, &Impl::ServeHelp},
    {"/api/events", "", Method::kGet, &Impl::ServeEvents},
    {"/api/input", "", Method::kPost, &Impl::TakeInput},
};

// Called from the constructor. Installs the thread pool, the pre-routing check and one library
// route per kRoutes entry.
void Server::Impl::Setup() {
    // Every open page holds a thread for its event stream, and a browser keeps several
    // connections per page: more threads than the library's default of eight.
    http.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    // Idle keep-alive connections are closed after two seconds.
    http.set_keep_alive_timeout(2);
    http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        // Handled tells the library the response is complete, so no route handler runs for a
        // refused request.
        return Refuse(req, res) ? httplib::Server::HandlerResponse::Handled
                                : httplib::Server::HandlerResponse::Unhandled;
    });
    for (const Route& route : kRoutes) {
        // Routes with a regex are registered under it, so their handler finds the captured part in
        // req.matches[1].
        std::string pattern(route.pattern.empty() ? route.path : route.pattern);
        // Each lambda binds one member-function pointer from the table and calls it on this Impl.
        auto handler = [this, handle = route.handle](const httplib::Request& req,
                                                     httplib::Response& res) {
            (this->*handle)(req, res);
        };
        if (route.method == Method::kPost)
            http.Post(pattern, handler);
        else
            http.Get(pattern, handler);
    }
}

// Checks in a fixed order: the caller (Host and token) first, then the path, then the method, and
// for POST only, the change check against origin. Each refusal answers with a plain-text reason
// and the resource headers.
bool Server::Impl::Refuse(const httplib::Request& req, httplib::Response& res) {
    auto refuse = [&](const Refusal& refusal) {
        res.status = refusal.status;
        res.set_content(refusal.reason + "\n", "text/plain; charset=utf-8");
        Secure(res, Content::kResource);
        return true;
    };
    RequestFacts facts = FactsOf(req);
    if (auto refusal = CheckCaller(facts, address, token)) return refuse(*refusal);

    const std::string& p = req.path;
    // Plain routes must match exactly, but patterned routes only by prefix here. So "/surface/12"
    // finds the image route, and the library's own pattern then captures the number.
    auto route = std::find_if(std::begin(kRoutes), std::end(kRoutes), [&](const Route& r) {
        return r.pattern.empty() ? p == r.path : p.starts_with(r.path);
    });
    if (route == std::end(kRoutes)) return refuse({404, "not found"});
    bool get = req.method == "GET" || req.method == "HEAD";
    // Example: a POST to /api/state gets 405 with Allow: GET, HEAD, and a GET to /api/input gets
    // 405 with Allow: POST. HEAD counts as GET.
    if (route->method == Method::kPost ? req.method != "POST" : !get) {
        res.set_header("Allow", route->method == Method::kPost ? "POST" : "GET, HEAD");
        return refuse({405, "method not allowed"});
    }
    if (req.method == "POST")
        if (auto refusal = CheckChange(facts, origin)) return refuse(*refusal);
    return false;
}

void Server::Impl::ServePage(const httplib::Request&, httplib::Response& res) {
    // Copies the embedded page and replaces every {{TOKEN}} (9 characters) with the token.
    std::string page(AsText(embedded::index_html));
    for (std::size_t at; (at = page.find("{{TOKEN}}")) != std::string::npos;)
        page.replace(at, 9, token);
    res.set_content(page, "text/html; charset=utf-8");
    Secure(res, Content::kPage);
}

void Server::Impl::ServeScript(const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(AsText(embedded::app_js)), "text/javascript; charset=utf-8");
    Secure(res, Content::kResource);
}

void Server::Impl::ServeStyle(const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(AsText(embedded::app_css)), "text/css; charset=utf-8");
    Secure(res, Content::kResource);
}

void Server::Impl::ServeState(const httplib::Request&, httplib::Response& res) {
    // The snapshot is read under the lock, so a concurrent Publish cannot change it mid-copy.
    std::lock_guard lock(mutex);
    res.set_content(snapshot, "application/json");
    Secure(res, Content::kResource);
}

void Server::Impl::ServeImage(const httplib::Request& req, httplib::Response& res) {
    // Turns the captured decimal digits back into a handle; a handle with no stored image gets 404
    // below.
    HWND hwnd = static_cast<HWND>(std::strtoul(req.matches[1].str().c_str(), nullptr, 10));
    // Headers are set before the lookup, so the 404 carries them too.
    Secure(res, Content::kResource);
    std::lock_guard lock(mutex);
    auto it = images.find(hwnd);
    if (it == images.end()) {
        res.status = 404;
        res.set_content("no such image\n", "text/plain");
        return;
    }
    res.set_content(it->second, "image/png");
}

void Server::Impl::ServeHelp(const httplib::Request& req, httplib::Response& res) {
    std::string name = req.matches[1].str();
    std::optional<std::string> html;
    // Pages added through AddHelpPage are used first. HelpPageSource is asked only when none
    // matches, and it runs without the lock held.
    if (SafeHelpName(name)) {
        std::lock_guard lock(mutex);
        if (auto it = helpPages.find(name); it != helpPages.end()) html = it->second;
    }
    if (!html && SafeHelpName(name) && helpPage) html = helpPage(name);
    Secure(res, Content::kHelp);
    if (!html) {
        res.status = 404;
        res.set_content("no such help page\n", "text/plain");
        return;
    }
    res.set_content(LinkHelpPages(*html, token), "text/html; charset=utf-8");
}

// One event with the whole snapshot when the page connects and after every change; a
// comment now and then keeps the connection open.
void Server::Impl::ServeEvents(const httplib::Request&, httplib::Response& res) {
    Secure(res, Content::kResource);
    {
        std::lock_guard lock(mutex);
        ++pages;
    }
    // The last version this stream sent, shared across its provider calls. It starts at 0, so the
    // first call sends the current snapshot if any Publish has happened.
    auto sent = std::make_shared<std::uint64_t>(0);
    res.set_chunked_content_provider(
        "text/event-stream",
        [this, sent](std::size_t, httplib::DataSink& sink) {
            std::unique_lock lock(mutex);
            // Wakes on a Publish, on shutdown, or after the interval. Versions published in
            // between are skipped: if 6 and 7 both arrive after this stream sent 5, it sends only
            // 7's snapshot.
            changed.wait_for(lock, kKeepAliveInterval,
                             [&] { return stopping || version != *sent; });
            // Returning false ends this stream.
            if (stopping) return false;
            std::string message;
            if (version != *sent) {
                *sent = version;
                message = "data: " + snapshot + "\n\n";
            } else {
                message = ": still here\n\n";
            }
            // The write happens without the lock, so a slow page does not hold up Publish or other
            // streams.
            lock.unlock();
            // A failed write returns false, which ends the stream.
            return sink.write(message.data(), message.size());
        },
        [this](bool) {
            // Runs when the stream ends for any reason, balancing the count raised above.
            std::lock_guard lock(mutex);
            --pages;
        });
}

// The answer waits for the GUI thread, so that a click's answer comes after the console
// saw it; its effect reaches the page in a later snapshot.
void Server::Impl::TakeInput(const httplib::Request& req, httplib::Response& res) {
    Secure(res, Content::kResource);
    std::string error;
    // A malformed body gets 400 with ParseInput's reason and never reaches the GUI thread.
    std::optional<Input> parsed = ParseInput(req.body, error);
    if (!parsed) {
        res.status = 400;
        res.set_content("bad request: " + error + "\n", "text/plain");
        return;
    }
    // The promise is shared with the queued task, so it still exists when the GUI thread sets it
    // after this handler has timed out and returned.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    input::RunOnGuiThread([in = *parsed, done] { done->set_value(Perform(in)); });
    // After two seconds without an answer, the reply is 202 with done false; the action still runs
    // whenever the GUI thread reaches it.
    if (result.wait_for(kInputWait) != std::future_status::ready) {
        res.status = 202;
        res.set_content(R"({"done":false})", "application/json");
        return;
    }
    bool taken = result.get();
    // 200 when Perform took the input, 409 when the window refused it.
    res.status = taken ? 200 : 409;
    res.set_content(taken ? R"({"done":true})"
                          : R"({"done":false,"refused":"the window does not take this input now"})",
                    "application/json");
}

// Setup runs here, so the routes exist before Bind and Start.
Server::Server(std::string token, HelpPageSource helpPage) : impl_(std::make_unique<Impl>()) {
    impl_->token = std::move(token);
    impl_->helpPage = std::move(helpPage);
    impl_->Setup();
}

Server::~Server() {
    Impl& d = *impl_;
    // A server that was never started has no thread and nothing to stop.
    if (!d.thread.joinable()) return;
    {
        std::lock_guard lock(d.mutex);
        // Set under the lock, so a stream between its check and its wait cannot miss it.
        d.stopping = true;
    }
    d.changed.notify_all();
    // The library is stopped only after the streams were told to end, so their providers return.
    d.http.stop();
    d.thread.join();
}

bool Server::Bind(std::string_view listenAt, std::string& error) {
    Impl& d = *impl_;
    std::string listen(listenAt);
    std::size_t colon = listen.rfind(':');
    std::string host = colon == std::string::npos ? listen : listen.substr(0, colon);
    int wantedPort = colon == std::string::npos ? 0 : std::atoi(listen.c_str() + colon + 1);
    // Brackets only delimit an IPv6 host, so the library gets "::1".
    if (!host.empty() && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    int port = -1;
    // Port 0 lets the library pick a free port and return it; a chosen port is kept only if
    // binding to it succeeds.
    if (wantedPort == 0)
        port = d.http.bind_to_any_port(host);
    else if (d.http.bind_to_port(host, wantedPort))
        port = wantedPort;
    if (port <= 0) {
        error = "cannot listen on " + listen;
        return false;
    }
    std::string shown = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    d.address = shown + ":" + std::to_string(port);
    d.origin = "http://" + d.address;
    return true;
}

void Server::Start() {
    Impl& d = *impl_;
    // Shared with the thread, so the loop below also ends when listening returns at once, not only
    // once the server runs.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    d.thread = std::thread([&d, ended] {
        d.http.listen_after_bind();
        *ended = true;
    });
    // Stopping a server that has not begun to listen would not stop it: wait for it.
    while (!d.http.is_running() && !*ended)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

const std::string& Server::Address() const {
    return impl_->address;
}

const std::string& Server::Origin() const {
    return impl_->origin;
}

// Read under the lock, because the streams change the count on server threads.
int Server::ConnectedPages() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->pages;
}

void Server::Publish(Snapshot snapshot) {
    Impl& d = *impl_;
    std::lock_guard lock(d.mutex);
    // Images arrive only for windows whose image changed; every other window keeps its stored PNG.
    for (auto& [hwnd, png] : snapshot.images) d.images[hwnd] = std::move(png);
    // Drops the images of windows no longer in the snapshot, so /surface/ answers 404 for them.
    for (auto it = d.images.begin(); it != d.images.end();)
        it = snapshot.windows.count(it->first) ? std::next(it) : d.images.erase(it);
    d.snapshot = std::move(snapshot.json);
    ++d.version;
    // Wakes every waiting event stream so each sends the new snapshot.
    d.changed.notify_all();
}

bool Server::AddHelpPage(const std::string& name, std::string html) {
    // Refuses names that ServeHelp would reject anyway; a second call with the same name replaces
    // the page.
    if (!SafeHelpName(name)) return false;
    std::lock_guard lock(impl_->mutex);
    impl_->helpPages[name] = std::move(html);
    return true;
}

}  // namespace ui::web
