// The report over Squid's access log (reports/access_log.h), built in one pass in bounded
// memory, whatever the log's length:
//  - requests and blocked requests per hour for the last `hourDays` days before the latest
//    request read (a ring of counters), and per day for all of them (at most kMaxDays days,
//    the oldest dropped past that);
//  - per category (16 bits in each of the two sets of names), per rule and per client group
//    (at most kMaxNamed names each; more are counted under "(other)");
//  - the top blocked sites, top allowed sites and top clients, each in a HeavyHitters table
//    of `topCapacity` counters (exact while the distinct keys fit).
// Lines the filter did not decide (no annotation) count as requests, "undecided"; lines of
// connections that sent no request (a port probe, an aborted TLS start: method "-") do not.
// Options
// keep the requests from a time on, of one client (an address or a block), or of one group
// (then undecided requests are left out, as they have no group). With shortened clients a
// client is kept as its network (IPv4 a.b.c.0/24, IPv6 its /48), never its address.
// No global state: a builder per report; files are read plain or gzip-compressed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dbread/client_groups.h"
#include "reports/annotation.h"
#include "reports/heavy_hitters.h"

namespace reports {

enum class ClientForm { kAddress, kShortened };

struct ReportOptions {
    std::optional<std::time_t> since;            // requests from this time on
    std::optional<dbread::AddressRange> client;  // requests of clients in this range
    std::string group;                           // requests decided for this group (case ignored)
    ClientForm clients = ClientForm::kAddress;
    std::size_t topCapacity = 10000;
    int hourDays = 31;
};

inline constexpr std::size_t kMaxDays = 3660;
inline constexpr std::size_t kMaxNamed = 1024;
inline constexpr std::string_view kOtherName = "(other)";

struct Counts {
    std::uint64_t requests = 0;
    std::uint64_t blocked = 0;
};

struct TimeCounts {
    std::time_t start = 0;  // local hour or day start
    Counts counts;
};

struct NamedCounts {
    std::string name;
    Counts counts;
};

struct CategoryCounts {
    CategorySet set = CategorySet::kRestricted;
    int bit = 0;
    Counts counts;
};

struct TopTable {
    std::vector<HeavyHitter> entries;
    bool exact = true;         // every count exact
    std::size_t distinct = 0;  // keys held (all of them while exact)
};

struct Report {
    std::uint64_t lines = 0;                       // read
    std::uint64_t damaged = 0;                     // lines that do not read
    std::uint64_t noRequest = 0;                   // connections that sent no request (method "-")
    std::uint64_t excluded = 0;                    // lines left out by the options
    Counts total;                                  // requests counted
    std::uint64_t decided = 0;                     // of them, with the filter's annotation
    std::uint64_t undecided = 0;                   // without
    std::time_t first = 0, last = 0;               // of the requests counted; 0 for none
    std::vector<TimeCounts> hours;                 // oldest first
    std::vector<TimeCounts> days;                  // oldest first
    std::uint64_t daysDropped = 0;                 // requests of days past kMaxDays
    std::vector<CategoryCounts> categories;        // the categories met, by set and bit
    std::vector<NamedCounts> rules;                // by requests, largest first
    std::vector<NamedCounts> groups;               // "" is no group
    TopTable blockedSites, allowedSites, clients;  // clients: marked = blocked
};

// A network of a client address for shortened reports: "a.b.c.0/24" or "x:x:x::/48"; the
// text as it is when it is no address.
std::string ShortenedClient(std::string_view address);

class ReportBuilder {
  public:
    explicit ReportBuilder(ReportOptions options);
    ReportBuilder(const ReportBuilder&) = delete;
    ReportBuilder& operator=(const ReportBuilder&) = delete;

    // One line of the log, without its newline.
    void AddLine(std::string_view line);
    // Every line of a file, plain or gzip-compressed (by its content, not its name). False
    // with the reason when it cannot be read; the lines read before a failure count.
    bool AddFile(const std::string& path, std::string& error);
    // The report so far, with `top` entries in each top table.
    Report Build(std::size_t top) const;

  private:
    struct HourSlot {
        std::time_t start = -1;
        Counts counts;
    };
    void Count(std::time_t time, const Annotation* decided, std::string_view client,
               std::string_view site);
    // The local hour and day starts of a time, cached for the hour last asked.
    void LocalStarts(std::time_t time, std::time_t& hour, std::time_t& day);
    // Counts by name, at most kMaxNamed names and then kOtherName; the index views the
    // names, which a deque keeps in place.
    struct NamedTable {
        std::deque<NamedCounts> items;
        std::unordered_map<std::string_view, std::size_t> index;
        Counts& Of(std::string_view name);
        std::vector<NamedCounts> Sorted() const;
    };

    ReportOptions options_;
    Report counts_;  // the scalar counts; the tables below hold the rest
    std::vector<HourSlot> hours_;
    std::time_t latestHour_ = -1;
    std::map<std::time_t, Counts> days_;
    std::array<std::array<Counts, 16>, 2> categories_{};
    NamedTable rules_, groups_;
    HeavyHitters blockedSites_, allowedSites_, clients_;
    std::time_t cachedHour_ = -1, cachedDay_ = -1;
    Annotation annotation_;  // reused per line
    std::string lowered_;    // reused per line
    std::string line_;       // a line across read chunks
};

}  // namespace reports
