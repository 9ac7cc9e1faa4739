// Squid's access log lines and the filter's annotation from outside text. The input is read
// as log lines, each into the report; the whole input is also an annotation. Properties:
// an annotation that reads is written as one token of URL-safe characters that reads back
// the same; every line is counted once (damaged, without a request, left out, or a request,
// decided or not); a site is a part of its URL; the report prints as text and JSON.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "reports/access_log.h"
#include "reports/annotation.h"
#include "reports/report.h"
#include "reports/report_output.h"

namespace {

[[noreturn]] void Fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s: \"%.*s\"\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

void CheckAnnotation(std::string_view text) {
    reports::Annotation a;
    if (!reports::ParseAnnotation(text, a)) return;
    const std::string written = reports::FormatAnnotation(a);
    for (char c : written)
        if (!base::IsAlnum(c) && std::string_view("-._,:%").find(c) == std::string_view::npos)
            Fail("a character Squid would change in the annotation", written);
    reports::Annotation back;
    if (!reports::ParseAnnotation(written, back))
        Fail("the written annotation does not read", written);
    if (back.verdict != a.verdict || back.rule != a.rule || back.categories != a.categories ||
        back.list != a.list || back.group != a.group)
        Fail("the annotation reads back otherwise", written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    CheckAnnotation(input);

    reports::ReportOptions options;
    if (size > 0 && data[0] & 1) options.clients = reports::ClientForm::kShortened;
    options.topCapacity = 4;  // replacements from a handful of keys on
    reports::ReportBuilder builder(options);
    std::size_t lines = 0;
    for (std::size_t at = 0; at <= input.size();) {
        std::size_t nl = input.find('\n', at);
        if (nl == std::string_view::npos) nl = input.size();
        const std::string_view line = input.substr(at, nl - at);
        reports::LogRecord record;
        if (reports::ParseLogLine(line, record)) {
            const std::string_view site = reports::SiteOfUrl(record.url);
            if (!site.empty() && record.url.find(site) == std::string_view::npos)
                Fail("a site that is not in its URL", line);
            CheckAnnotation(record.annotation);
        }
        builder.AddLine(line);
        ++lines;
        at = nl + 1;
    }
    const reports::Report r = builder.Build(3);
    if (r.lines != lines) Fail("lines not counted once", input);
    if (r.damaged + r.noRequest + r.excluded + r.total.requests != r.lines)
        Fail("the line counts do not add up", input);
    if (r.decided + r.undecided != r.total.requests || r.total.blocked > r.decided)
        Fail("the request counts do not add up", input);
    std::uint64_t days = 0;
    for (const auto& d : r.days) days += d.counts.requests;
    if (days + r.daysDropped != r.total.requests) Fail("the days do not add up", input);
    (void)reports::ReportJson(r, {}, options.clients);
    (void)reports::ReportText(r, {}, options.clients);
    return 0;
}
