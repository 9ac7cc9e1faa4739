/*
 * Reads Squid helper lines from a descriptor, decides each request with the filter and writes the
 * answers to another descriptor. RunSquidHelper's poll loop splits the input into lines, cuts an
 * over-long line down to its first 64 bytes, and passes each line to Helper::Take. Take parses the
 * line and either answers at once or, when the name needs the resolver and the line has a channel
 * id, parks the request in waiting_ under its host. Hosts that Collect reports go to Resolved,
 * which answers their parked requests. Answers build up in the helper's output and are written
 * after each turn of the loop.
 */
#include "filter/squid_helper.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <deque>
#include <map>

#include "dbread/canonical.h"
#include "dbread/text.h"
#include "reports/annotation.h"

namespace filter {
namespace {

// True for one to nine ASCII digits: "12" passes, while "" and "1234567890" do not.
bool AllDigits(std::string_view w) {
    return !w.empty() && w.size() <= 9 &&
           std::all_of(w.begin(), w.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A value as Squid reads a quoted helper field: in double quotes, '"' and '\' escaped, and
// control characters left out.
std::string Quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // The backslash goes in before the character, so a"b comes out as "a\"b".
        if (c == '"' || c == '\\') out += '\\';
        if (static_cast<unsigned char>(c) < 32 || c == 0x7F) continue;
        out += c;
    }
    return out + "\"";
}

std::string Prefix(const std::optional<std::string>& channel) {
    // With channel "7" the answer starts "7 "; with no channel it starts directly with OK or ERR.
    return channel ? *channel + " " : "";
}

// The decision as Squid logs it (%ea): one token the reports read back.
std::string LogValue(const Decision& d) {
    reports::Annotation a;
    // Any verdict other than kBlock is logged as allowed.
    a.verdict =
        d.verdict == Verdict::kBlock ? reports::Verdict::kBlocked : reports::Verdict::kAllowed;
    a.rule = d.rule;
    a.categories = d.categories;
    a.list = static_cast<int>(d.list);
    a.group = d.group;
    return reports::FormatAnnotation(a);
}

std::string FormatTime(std::time_t t) {
    std::tm tm{};
    // The time is shown in the local time zone, to the second.
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// Where the rewriter sends a blocked browser when no block page is published.
constexpr std::string_view kNoBlockPage = "http://veldana-blocked.invalid/";

// One request on its way: waiting for its name, or decided.
struct Pending {
    std::optional<std::string> channel;
    HelperLine line;
    RequestTarget target;
    // The moment the line was taken; Answer decides by this time, not by the time it answers.
    std::time_t received = 0;
};

class Helper {
  public:
    Helper(Filter& filter, HostResolver& resolver, const HelperOptions& options)
        : filter_(filter), resolver_(resolver), options_(options) {}

    void Take(std::string_view text, bool tooLong);
    void Resolved(const std::string& host);
    std::string& output() { return output_; }

  private:
    void Answer(Pending& p, const HostValues& values);
    void Refuse(const std::optional<std::string>& channel, std::string_view why,
                std::string_view shown);

    Filter& filter_;
    HostResolver& resolver_;
    const HelperOptions& options_;
    // A multimap, because several requests can wait on one host; Resolved answers them all
    // together.
    std::multimap<std::string, Pending> waiting_;  // by host
    std::string output_;
};

void Helper::Refuse(const std::optional<std::string>& channel, std::string_view why,
                    std::string_view shown) {
    // At most 200 characters of the offending text reach the note.
    if (options_.note)
        options_.note("veldana-filter: " + std::string(why) + ": " +
                      std::string(shown.substr(0, 200)));
    output_ += FormatRefusal(options_.kind, channel, options_.failMode);
}

void Helper::Take(std::string_view text, bool tooLong) {
    // Only the first 64 bytes are searched for a channel; a line over the limit arrives already
    // cut to that head.
    const auto words = dbread::SplitWords(text.substr(0, 64));
    if (words.empty() && !tooLong) return;  // no request, no answer
    std::optional<std::string> channel;
    // A number counts as a channel only when another word follows it, as in ParseHelperLine, or
    // when the line was cut and the rest is lost.
    if (words.size() >= 1 && AllDigits(words[0]) && (words.size() >= 2 || tooLong))
        channel = std::string(words[0]);
    if (tooLong) return Refuse(channel, "a line over the length limit", text);

    Pending p;
    if (!ParseHelperLine(text, options_.kind, p.line))
        return Refuse(channel, "a line without a URL", text);
    p.channel = p.line.channel;
    std::string error;
    if (!ParseRequestTarget(p.line.url, p.target, error))
        return Refuse(p.channel, "an unusable URL (" + error + ")", p.line.url);
    // When options_.at is set, every request is decided at that same moment.
    p.received = options_.at ? *options_.at : std::time(nullptr);

    // Refresh runs first, so the values come from the databases as they are now.
    filter_.Refresh();
    HostValues values = filter_.FindValues(p.target);
    if (filter_.HasDatabases() && NeedsResolver(values, p.target)) {
        std::vector<std::uint32_t> addresses;
        if (!resolver_.Cached(p.target.host, addresses)) {
            // With a channel id, the answer can go out later and out of order. Without one,
            // ResolveNow blocks for at most the time limit, so answers keep the order of the
            // lines.
            if (p.channel) {
                resolver_.Start(p.target.host);
                waiting_.emplace(p.target.host, std::move(p));
                return;
            }
            addresses = resolver_.ResolveNow(p.target.host);  // answers keep their order
        }
        // The resolver's addresses replace whatever values the databases gave.
        values.values = std::move(addresses);
        values.source = "resolver";
    }
    Answer(p, values);
}

void Helper::Resolved(const std::string& host) {
    auto [first, last] = waiting_.equal_range(host);
    std::vector<Pending> ready;
    // The requests are moved out before the range is erased, so Answer never works on map entries.
    for (auto it = first; it != last; ++it) ready.push_back(std::move(it->second));
    waiting_.erase(first, last);
    std::vector<std::uint32_t> addresses;
    // The return value is ignored: a name with no kept answer leaves addresses empty.
    resolver_.Cached(host, addresses);
    for (Pending& p : ready) {
        // The values are looked up again, since the databases may have changed during the wait.
        // Here the resolver's addresses are used only when the databases still give no values.
        HostValues values = filter_.FindValues(p.target);
        if (values.values.empty()) {
            values.values = addresses;
            values.source = "resolver";
        }
        Answer(p, values);
    }
}

void Helper::Answer(Pending& p, const HostValues& values) {
    std::tm local{};
    localtime_r(&p.received, &local);
    // The answer needs the rule only; the texts are made for a blocked request's log line.
    const Client client{p.line.client, p.line.user};
    // The first decision carries only the rule; the fully worded decision is made only when a log
    // line will be written.
    Decision d = filter_.DecideAt(p.target, values, local, client, Wording::kRuleOnly);
    std::string blockUrl;
    if (d.verdict == Verdict::kBlock) {
        blockUrl = BlockPageUrl(filter_.policy().redirect, p.target, d);
        // When the policy's redirect gives no URL, the block page URL is built on kNoBlockPage
        // instead.
        if (blockUrl.empty()) blockUrl = BlockPageUrl(std::string(kNoBlockPage), p.target, d);
        if (filter_.policy().logSites && options_.logBlocked) {
            const Decision worded = filter_.DecideAt(p.target, values, local, client);
            // The worded decision is used only if it reaches the same rule as the answer.
            if (worded.rule == d.rule) d = worded;
            options_.logBlocked(FormatTime(p.received) + " " + p.line.client + " " + p.target.url +
                                " " + d.rule + " " + d.reason +
                                (d.matched.empty() ? "" : " (" + d.matched + ")") +
                                (p.line.user == "-" ? "" : "; user " + p.line.user) +
                                (d.group.empty() ? "" : "; group " + d.group));
        }
    }
    output_ += FormatAnswer(options_.kind, p.channel, d, blockUrl);
}

bool WriteAll(int fd, std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // A write that returns 0 counts as a failure. The text is cleared only after all of it was
        // written.
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    text.clear();
    return true;
}

}  // namespace

bool ParseHelperLine(std::string_view line, HelperKind kind, HelperLine& out) {
    out = HelperLine{};
    auto words = dbread::SplitWords(line);
    std::size_t i = 0;
    // A channel needs at least two words; a lone number is taken as the URL.
    if (words.size() >= 2 && AllDigits(words[0])) out.channel = std::string(words[i++]);
    if (i >= words.size()) return false;
    // Squid %-quotes the fields. The URL keeps its encodings: the canonical form undoes those
    // of characters Squid quotes ("~", non-ASCII, '"', ...) as those of the URL's own, and an
    // encoded '#' is read both ways (see AlternatePaths).
    out.url = std::string(words[i++]);
    out.client = i < words.size() ? dbread::DecodeHelperField(words[i++]) : "-";
    // The rewriter's second field is CLIENT/FQDN.
    if (std::size_t slash = out.client.find('/'); slash != std::string::npos)
        out.client.resize(slash);
    if (out.client.empty()) out.client = "-";
    // The rewriter has the user before the method; the external ACL after it, when its
    // format asks for one (Squid sends "-" for none, and "-" for the absent ACL arguments).
    auto next = [&] {
        std::string word = i < words.size() ? dbread::DecodeHelperField(words[i++]) : "";
        // Both a missing field and one that decodes to nothing become "-".
        return word.empty() ? std::string("-") : word;
    };
    if (kind == HelperKind::kUrlRewrite) {
        out.user = next();
        out.method = next();
    } else {
        out.method = next();
        out.user = next();
    }
    return true;
}

std::string FormatAnswer(HelperKind kind, const std::optional<std::string>& channel,
                         const Decision& decision, const std::string& blockUrl) {
    const bool allowed = decision.verdict == Verdict::kAllow;
    if (kind == HelperKind::kUrlRewrite) {
        // The rewriter's ERR means "leave the URL unchanged"; a block is a 302 redirect to the
        // block page.
        if (allowed) return Prefix(channel) + "ERR\n";
        return Prefix(channel) + "OK status=302 url=" + Quoted(blockUrl) + "\n";
    }
    // For the external ACL, OK allows and ERR denies. Both carry the annotation that Squid logs.
    if (allowed) return Prefix(channel) + "OK log=" + LogValue(decision) + "\n";
    return Prefix(channel) + "ERR message=" + decision.rule + " log=" + LogValue(decision) + "\n";
}

std::string FormatRefusal(HelperKind kind, const std::optional<std::string>& channel,
                          FailMode mode) {
    // Open fail mode lets the request through: ERR for the rewriter and OK for the ACL. Closed
    // mode redirects to kNoBlockPage with reason=bad-request, or denies.
    const bool open = mode == FailMode::kOpen;
    if (kind == HelperKind::kUrlRewrite) {
        if (open) return Prefix(channel) + "ERR\n";
        return Prefix(channel) +
               "OK status=302 url=" + Quoted(std::string(kNoBlockPage) + "?reason=bad-request") +
               "\n";
    }
    reports::Annotation a;
    a.verdict = open ? reports::Verdict::kAllowed : reports::Verdict::kBlocked;
    a.rule = "bad-request";
    const std::string log = " log=" + reports::FormatAnnotation(a) + "\n";
    if (open) return Prefix(channel) + "OK" + log;
    return Prefix(channel) + "ERR message=bad-request" + log;
}

int RunSquidHelper(Filter& filter, HostResolver& resolver, const HelperOptions& options, int in,
                   int out) {
    Helper helper(filter, resolver, options);
    std::string buffer;
    // While this is set, input is dropped until the next newline. Then discardedHead, the line's
    // first 64 bytes, is refused as too long.
    bool discarding = false;  // the rest of a line over the limit
    std::string discardedHead;
    char chunk[65536];
    bool ended = false;
    // After the input ends, the loop keeps running until every running lookup has been collected.
    while (!ended || resolver.Pending()) {
        // The input and the resolver's end of a lookup wake the loop; the time limit of the
        // first running lookup and the look at the databases (about once a second) end a wait.
        pollfd fds[2] = {{ended ? -1 : in, POLLIN, 0}, {resolver.WakeFd(), POLLIN, 0}};
        int wait = 1000;
        if (resolver.Pending()) {
            wait = std::min(wait, resolver.MsToNextDeadline());
            if (resolver.WakeFd() < 0) wait = std::min(wait, 10);  // nothing to wake us: look often
        }
        const int rc = ::poll(fds, 2, wait);
        // A poll error other than EINTR ends the loop with 0.
        if (rc < 0 && errno != EINTR) break;
        if (rc > 0 && fds[0].revents != 0) {
            const ssize_t n = ::read(in, chunk, sizeof chunk);
            // An interrupted read skips Collect and the write for this turn; the next turn does
            // them.
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                ended = true;
                // An unterminated last line is still taken, unless it was already over the limit.
                if (!buffer.empty() && !discarding) helper.Take(buffer, false);
                buffer.clear();
            } else {
                std::string_view data(chunk, static_cast<std::size_t>(n));
                while (!data.empty()) {
                    const std::size_t nl = data.find('\n');
                    const std::string_view part = data.substr(0, nl);
                    if (discarding) {
                        if (nl != std::string_view::npos) {
                            helper.Take(discardedHead, true);
                            discarding = false;
                            discardedHead.clear();
                        }
                    } else if (buffer.size() + part.size() > options.maxLine) {
                        buffer.append(part.substr(0, std::min(part.size(), std::size_t{64})));
                        if (nl == std::string_view::npos) {
                            discarding = true;
                            discardedHead = buffer.substr(0, 64);
                        } else {
                            helper.Take(buffer.substr(0, 64), true);
                        }
                        buffer.clear();
                    } else {
                        buffer.append(part);
                        if (nl != std::string_view::npos) {
                            // A CRLF line ending loses its '\r' here.
                            if (!buffer.empty() && buffer.back() == '\r') buffer.pop_back();
                            helper.Take(buffer, false);
                            buffer.clear();
                        }
                    }
                    // With no newline, the rest stays in buffer until the next read.
                    if (nl == std::string_view::npos) break;
                    data.remove_prefix(nl + 1);
                }
            }
        }
        // Collect also reports lookups that ran out of time; their failure is kept, and Resolved
        // answers the parked requests with no addresses.
        for (const std::string& host : resolver.Collect()) helper.Resolved(host);
        // A failed write ends the helper with 1. Unwritten answers are not retried.
        if (!helper.output().empty() && !WriteAll(out, helper.output())) return 1;
        if (!ended) filter.Refresh();
    }
    return 0;
}

}  // namespace filter
