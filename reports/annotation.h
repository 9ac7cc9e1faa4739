// The decision as Squid logs it: the external ACL helper answers every request with
// "log=VALUE", which Squid writes into its access log as %ea. The value is one compact token,
// free of blanks and of characters Squid would escape, so that the log keeps one field for it:
//
//     VERDICT,rule:RULE,cat:0xHHHH,list:N[,group:NAME]
//
//   VERDICT   "allowed" or "blocked"
//   RULE      the rule that decided ("restricted-list", "approved-site", "bad-request", ...)
//   cat       the categories that decided, bit i for category i, four upper-case hex digits
//   list      the list choice in force, 0..3; it tells which list's names the bits have
//             (the restricted list's for 0 and 2, the approved list's for 1 and 3)
//   group     the client group whose policy applied, percent-encoded (every byte other than
//             A-Z a-z 0-9 '-' '.' '_' as %HH); absent for clients in no group. Always the
//             last item: Squid decodes the value and logs it with only the bytes URLs may not
//             hold raw (blanks, controls, non-ASCII, ...) encoded again, so a ',' or ':' of the
//             name comes back raw. The reader takes the rest of the text as the name and
//             decodes every %HH in it (a name holding a '%' followed by two hex digits reads
//             back decoded; any other '%' stays as it is)
// Example: "blocked,rule:restricted-list,cat:0x0400,list:0,group:pupils".
// A reader ignores items it does not know, so that later items may be added.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace reports {

enum class Verdict { kAllowed, kBlocked };

struct Annotation {
    Verdict verdict = Verdict::kAllowed;
    std::string rule;
    std::uint16_t categories = 0;
    int list = 0;       // 0..3
    std::string group;  // decoded; empty for none
};

std::string FormatAnnotation(const Annotation& annotation);
// False for a text that is no annotation of this form (another helper's log=, "-", damage).
bool ParseAnnotation(std::string_view text, Annotation& annotation);

// The categories' two sets of names: the restricted list's (list choices 0 and 2) and the
// approved list's (1 and 3), as Headquarters shows them.
enum class CategorySet { kRestricted, kApproved };
CategorySet CategorySetOfList(int list);
std::string_view CategoryName(CategorySet set, int bit);  // bit 0..15
std::string_view CategorySetName(CategorySet set);        // "restricted", "approved"

}  // namespace reports
