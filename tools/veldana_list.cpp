// veldana-list: makes and shows category list files (VELDA.NOT, VELDA.YES).
//   veldana-list make SOURCE OUT [--level 1|2|3] [--kind restricted|approved]
//       reads a list source (docs/list-source-format.md; SOURCE "-" is standard input) and
//       writes the scrambled list file OUT, replacing it only when it is complete
//   veldana-list show FILE [--json]
//       unscrambles and checks FILE and prints it; the text form is itself a list source
//   veldana-list plain FILE OUT
//       writes FILE's unscrambled bytes to OUT, for a look with a hex viewer
//   veldana-list import OUT-DIR [--map FILE] [--tree DIR]... [--list FILE CATEGORY]...
//       turns public blocklists into VELDA.NOT, VELDA.YES, DNSRAW.NOT and DNSRAW.YES in
//       OUT-DIR (docs/blocklist-import.md); exit status 0 when everything went in, 3 when
//       something was left out (the summary says what and why), 1 when nothing was written
//   veldana-list import --print-map
//       prints the category map that ships
// Exit status 0 on success, 1 for a bad source (reported as SOURCE:LINE: reason), a list
// file that is invalid or damaged, or a file that cannot be read or written, 2 for a usage
// error.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/arguments.h"
#include "base/hex.h"
#include "base/inet.h"
#include "base/json_writer.h"
#include "dbread/list_file.h"
#include "dbread/scramble.h"
#include "listimport/list_import.h"
#include "platform/files.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr base::Option kHelp = {.name = "--help", .kind = base::OptionKind::kHelp};
constexpr base::Option kShortHelp = {.name = "-h", .kind = base::OptionKind::kHelp};
// main turns --level into a number from its first character alone ("2" gives 2), so it counts on
// the value being one of the listed choices. --kind is true only for "approved". Either one, when
// given, overrides the source's own level or kind line in Make.
constexpr base::Option kMakeOptions[] = {
    {.name = "--level",
     .values = 1,
     .help = "the list's level (default: the source's, else 3)",
     .choices = "1|2|3"},
    {.name = "--kind",
     .values = 1,
     .help = "which list it is (default: the source's, else restricted)",
     .choices = "restricted|approved"},
    kShortHelp,
    kHelp,
};
// --json takes no value: Show picks ShowJson over ShowText when it is present.
constexpr base::Option kShowOptions[] = {
    {.name = "--json", .help = "JSON instead of text"}, kShortHelp, kHelp};
constexpr base::Option kPlainOptions[] = {kShortHelp, kHelp};
// No "-h" here: an OUT-DIR of that name has always been taken.
constexpr base::Option kImportOptions[] = {
    {.name = "--map",
     .value = "FILE",
     .values = 1,
     .help = "the category map (default: the one that ships, as --print-map prints it)"},
    {.name = "--tree",
     .value = "DIR",
     .values = 1,
     .help = "a tree of categorised blocklists",
     .kind = base::OptionKind::kRepeatable},
    {.name = "--list",
     .value = "FILE CATEGORY",
     .values = 2,
     .help = "a file of hosts or domains, all of CATEGORY",
     .kind = base::OptionKind::kRepeatable},
    {.name = "--print-map",
     .help = "prints the category map that ships",
     .kind = base::OptionKind::kAlone},
    kHelp,
};
// The operand synopses appear in the usage text. main reads the operands by position in the same
// order: operands[0] is SOURCE or FILE, and operands[1] is OUT.
constexpr base::Command kCommands[] = {
    {"make", "SOURCE OUT", kMakeOptions},
    {"show", "FILE", kShowOptions},
    {"plain", "FILE OUT", kPlainOptions},
    {"import", "OUT-DIR", kImportOptions},
};
constexpr base::Program kProgram{"veldana-list", kCommands};

// The usage on standard error: in full when asked for, else after what was wrong with the
// command line.
int Usage(const std::string& error = {}) {
    if (!error.empty()) std::fprintf(stderr, "veldana-list: %s\n", error.c_str());
    // An error gets the short synopsis after its message. A request for help, or no arguments at
    // all, gets every option with its help.
    const auto form = error.empty() ? base::UsageForm::kWithOptions : base::UsageForm::kSynopsis;
    std::fputs(base::UsageText(kProgram, form).c_str(), stderr);
    std::fputs(
        "SOURCE is a list source (see docs/list-source-format.md), '-' for standard input.\n"
        "OUT is written scrambled, as the console reads VELDA.NOT and VELDA.YES.\n",
        stderr);
    // Exit status 2 is returned for help as well as for a usage error, because main returns
    // Usage() in both cases.
    return 2;
}

// Prints one message with the program's prefix and returns exit status 1, so each reading, parsing
// and writing failure can end with return Error(...).
int Error(const std::string& text) {
    std::fprintf(stderr, "veldana-list: %s\n", text.c_str());
    return 1;
}

// Keeps what follows the last '/', or the whole path when there is none: "out/VELDA.NOT" gives
// "VELDA.NOT". The list decoder is handed this name rather than the full path.
std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads the stream to its end in 64 KiB chunks. It stops early, still returning true, as soon as
// the bytes pass limit, so the result can be up to one chunk longer than limit and the caller
// tells an oversized input by its size. Only a stream error makes it fail; reaching the end does
// not.
bool ReadWhole(std::istream& in, Bytes& bytes, std::size_t limit) {
    bytes.clear();
    char buf[65536];
    // read() fails on the last, short chunk but still stores gcount() bytes, so the loop also runs
    // when gcount() is nonzero. The next call reads nothing and ends the loop.
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        bytes.insert(bytes.end(), buf, buf + in.gcount());
        if (bytes.size() > limit) return true;  // the caller sees the size
    }
    return !in.bad();
}

// "-" stands for standard input. On failure why holds a message for Error; a file that cannot be
// opened and one whose read fails give the same message.
bool ReadFile(const std::string& path, Bytes& bytes, std::size_t limit, std::string& why) {
    if (path == "-") {
        if (ReadWhole(std::cin, bytes, limit)) return true;
        why = "standard input: read error";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in || !ReadWhole(in, bytes, limit)) {
        why = path + ": cannot be read";
        return false;
    }
    return true;
}

// Formats 16 category bits as 0x and four lowercase hex digits, so 5 gives "0x0005". That is six
// characters plus the terminator in the 8-byte buffer, and ParseCategories reads this form back.
std::string Categories(std::uint16_t bits) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04x", bits);
    return buf;
}

// ---- Source ----

struct SourceItem {
    // The source line of the item, kept so MakeRecords can report a bad key at that line.
    int line = 0;
    bool raw = false;  // "key HEX"
    std::string path;  // "path PATH"
    // Filled only for a key item; a path item's key is made from path by MakeRecords at the list's
    // level.
    Bytes key;
    std::uint16_t categories = 0;
};
struct SourceRecord {
    int line = 0;
    std::uint32_t address = 0;
    // Used only when items is empty. ParseRecord refuses 0 here, and MakeRecords stores 0 for a
    // record with items, whose bits live on the items.
    std::uint16_t categories = 0;
    std::vector<SourceItem> items;
};
struct Source {
    // level and approved stay empty unless a level or kind line sets them, with a later line
    // replacing an earlier one. Make prefers the command line, then these, then level 3 and
    // restricted.
    std::optional<int> level;
    std::optional<bool> approved;
    std::vector<SourceRecord> addresses, blocks;
    std::vector<dbread::ListAliasData> aliases;
    // Lines count from 1, so 0 means no block or alias line was seen. Make uses them to point at
    // the first such line when the level is 1.
    int firstBlockLine = 0, firstAliasLine = 0;
    std::vector<std::string> names;
};

// Builds the FILE:LINE: reason message. Only the last call's message is kept, and the call returns
// false, so a parser can report and fail in one statement.
class SourceError {
  public:
    SourceError(std::string file) : file_(std::move(file)) {}
    bool operator()(int line, const std::string& text) {
        message_ = file_ + ":" + std::to_string(line) + ": " + text;
        return false;
    }
    const std::string& message() const { return message_; }

  private:
    std::string file_, message_;
};

std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && static_cast<std::uint8_t>(line[i]) <= 32) ++i;
        if (i >= line.size() || line[i] == '#') break;
        std::size_t j = i;
        while (j < line.size() && static_cast<std::uint8_t>(line[j]) > 32) ++j;
        words.push_back(line.substr(i, j - i));
        i = j;
    }
    return words;
}

// Takes decimal, or hex after a 0x or 0X prefix, and the whole word must be used. "0x1F" gives 31,
// "0x" alone is read as decimal and fails at 'x', and "70000" fails as over 0xFFFF. No sign is
// accepted.
bool ParseCategories(std::string_view word, std::uint16_t& bits) {
    int radix = 10;
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        word.remove_prefix(2);
        radix = 16;
    }
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, radix);
    if (ec != std::errc() || end != word.data() + word.size() || value > 0xFFFF) return false;
    bits = static_cast<std::uint16_t>(value);
    return true;
}

bool ParseAddressWord(std::string_view word, std::uint32_t& address) {
    return base::ParseDottedAddress(word, address);
}

// "address|block ADDRESS (CATEGORIES | (path PATH CATEGORIES | key HEX CATEGORIES)...)"
bool ParseRecord(const std::vector<std::string_view>& w, int line, SourceRecord& record,
                 SourceError& error) {
    // The record is reset first, so fields from an earlier use never survive. w[0] is address or
    // block and only names the entry in messages.
    record = SourceRecord{};
    record.line = line;
    // A bare entry needs ADDRESS and CATEGORIES; fewer words fail here, before w[1] is read.
    if (w.size() < 3)
        return error(line, "expected: " + std::string(w[0]) +
                               " ADDRESS CATEGORIES, or ADDRESS and path items");
    if (!ParseAddressWord(w[1], record.address))
        return error(line, "'" + std::string(w[1]) + "' is not a dotted IPv4 address");
    // Exactly three words is the item-less form. Anything longer must be whole triples of path or
    // key, a value, and categories.
    if (w.size() == 3) {
        if (!ParseCategories(w[2], record.categories))
            return error(line, "'" + std::string(w[2]) +
                                   "' is not a category number (0..65535, or 0x0..0xffff)");
        if (record.categories == 0)
            return error(line, "categories 0: give nonzero categories or path items");
        return true;
    }
    for (std::size_t i = 2; i < w.size(); i += 3) {
        if (w[i] != "path" && w[i] != "key")
            return error(line, "expected 'path PATH CATEGORIES' or 'key HEX CATEGORIES', found '" +
                                   std::string(w[i]) + "'");
        if (i + 2 >= w.size())
            return error(line, "'" + std::string(w[i]) + "' needs a value and categories");
        SourceItem item;
        item.line = line;
        item.raw = w[i] == "key";
        if (item.raw) {
            if (!base::ParseHexBytes(w[i + 1], item.key))
                return error(line, "'" + std::string(w[i + 1]) + "' is not a key in hex digits");
        } else {
            item.path = std::string(w[i + 1]);
            if (item.path.find(',') != std::string::npos)
                return error(line, "path '" + item.path + "': a path key ends at ','");
        }
        if (!ParseCategories(w[i + 2], item.categories))
            return error(line, "'" + std::string(w[i + 2]) +
                                   "' is not a category number (0..65535, or 0x0..0xffff)");
        record.items.push_back(std::move(item));
    }
    return true;
}

// Reads the source line by line, numbering lines from 1, and stops at the first bad line with its
// message in error. The last line needs no newline. Blank and comment-only lines are skipped; any
// other line must start with one of the six entry words.
bool ParseSource(std::string_view text, Source& source, SourceError& error) {
    int line = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t nl = text.find('\n', pos);
        const std::string_view raw =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        ++line;
        const auto w = Words(raw);
        if (w.empty()) continue;
        const std::string_view what = w[0];
        if (what == "level") {
            if (w.size() != 2 || (w[1] != "1" && w[1] != "2" && w[1] != "3"))
                return error(line, "expected: level 1, level 2 or level 3");
            // The word was checked to be a single digit, so its character minus '0' is the level.
            source.level = w[1][0] - '0';
        } else if (what == "kind") {
            if (w.size() != 2 || (w[1] != "restricted" && w[1] != "approved"))
                return error(line, "expected: kind restricted or kind approved");
            source.approved = w[1] == "approved";
        } else if (what == "address" || what == "block") {
            SourceRecord record;
            if (!ParseRecord(w, line, record, error)) return false;
            // Only block lines are noted here. Address lines are allowed at every level, while
            // block and alias lines are refused later by Make when the level is 1.
            if (what == "block" && source.firstBlockLine == 0) source.firstBlockLine = line;
            (what == "address" ? source.addresses : source.blocks).push_back(std::move(record));
        } else if (what == "alias") {
            if (w.size() < 3) return error(line, "expected: alias CANONICAL ALIAS...");
            dbread::ListAliasData alias;
            for (std::size_t i = 1; i < w.size(); ++i) {
                std::uint32_t a = 0;
                if (!ParseAddressWord(w[i], a))
                    return error(line, "'" + std::string(w[i]) + "' is not a dotted IPv4 address");
                if (a == 0) return error(line, "0.0.0.0 cannot be an alias or a canonical address");
                (i == 1 ? alias.canonical : alias.aliases.emplace_back()) = a;
            }
            if (source.firstAliasLine == 0) source.firstAliasLine = line;
            source.aliases.push_back(std::move(alias));
        } else if (what == "name") {
            if (w.size() != 2) return error(line, "expected: name NAME");
            if (w[1].size() > 255) return error(line, "a name is at most 255 bytes");
            // A name is one word, so it holds no whitespace.
            source.names.emplace_back(w[1]);
        } else {
            return error(line, "unknown entry '" + std::string(what) +
                                   "' (level, kind, address, block, alias or name)");
        }
    }
    return true;
}

// Path keys in the list's level, checked against what an item and a block hold.
bool MakeRecords(const std::vector<SourceRecord>& records, int level,
                 std::vector<dbread::ListRecordData>& out, SourceError& error) {
    // Each source record becomes one list record, in order. Raw keys are used as given, while path
    // keys come from PathKeyForLevel, so one path can give different keys at different levels. The
    // first record that fails stops the whole list.
    for (const auto& r : records) {
        dbread::ListRecordData data{
            r.address, r.items.empty() ? r.categories : std::uint16_t{0}, {}};
        std::size_t bytes = 0;
        for (const auto& item : r.items) {
            Bytes key = item.key;
            if (!item.raw) {
                std::string_view path = item.path;
                // A path is taken from behind its leading '/', as the console takes the path
                // of a site entry.
                if (!path.empty() && path.front() == '/') path.remove_prefix(1);
                // After the strip, "/ads/x" and "ads/x" are turned into a key from the same text.
                key = dbread::PathKeyForLevel(level, path);
                if (key.empty())
                    return error(item.line, "path '" + item.path + "' gives an empty key");
            }
            if (key.size() > dbread::kMaxListItemKey)
                return error(
                    item.line,
                    "the key of '" +
                        (item.raw ? base::HexBytes(item.key, base::HexCase::kLower) : item.path) +
                        "' is " + std::to_string(key.size()) +
                        " bytes; a path item holds at most 252");
            // Each item costs its head plus its key bytes. The sum over a record's items must fit
            // one path block, and it is checked once all items are built.
            bytes += dbread::kListItemHeadSize + key.size();
            data.items.push_back({item.categories, std::move(key)});
        }
        if (bytes > dbread::kMaxListRecordItemBytes)
            return error(r.line, "the path items of this entry (" + std::to_string(bytes) +
                                     " bytes) do not fit one path block (65519 bytes)");
        out.push_back(std::move(data));
    }
    return true;
}

// Reads and parses the source, settles level and kind, builds the records, then encodes the list
// and decodes it again before scrambling and writing it. Every failure returns before the atomic
// write, so an existing OUT is left as it was.
int Make(const std::string& sourcePath, const std::string& outPath, std::optional<int> level,
         std::optional<bool> approved) {
    Bytes text;
    std::string why;
    // Sources are read up to 64 MiB.
    if (!ReadFile(sourcePath, text, std::size_t(64) << 20, why)) return Error(why);
    const std::string name = sourcePath == "-" ? "<stdin>" : sourcePath;
    SourceError error(name);
    Source source;
    if (!ParseSource({reinterpret_cast<const char*>(text.data()), text.size()}, source, error))
        return Error(error.message());

    dbread::ListContent list;
    // The command line wins over the source, which wins over the defaults. With no --level and a
    // "level 2" line the list is level 2; with neither it is level 3.
    list.level = level.value_or(source.level.value_or(3));
    list.approved = approved.value_or(source.approved.value_or(false));
    // These checks come before MakeRecords so the message points at the first block or alias line.
    if (list.level == 1 && source.firstBlockLine != 0) {
        error(source.firstBlockLine, "a level 1 list has no site-block section");
        return Error(error.message());
    }
    if (list.level == 1 && source.firstAliasLine != 0) {
        error(source.firstAliasLine, "a level 1 list has no alias section");
        return Error(error.message());
    }
    if (!MakeRecords(source.addresses, list.level, list.addresses, error) ||
        !MakeRecords(source.blocks, list.level, list.siteBlocks, error))
        return Error(error.message());
    list.aliases = std::move(source.aliases);
    list.names = std::move(source.names);

    Bytes content;
    // Encoder failures carry the source's name; read-back failures carry OUT's.
    if (!dbread::EncodeListFile(list, content, why)) return Error(name + ": " + why);
    // The list must read back as made, with the checks the console makes.
    dbread::ListContent check;
    dbread::ListLayout layout;
    // kAnyListKind lets either kind decode. The layout it fills gives the record counts printed
    // below.
    if (!dbread::DecodeListFile(BaseName(outPath), content, dbread::kAnyListKind, check, layout,
                                why))
        return Error(outPath + ": the list made does not read back: " + why);
    // The read-back check ran on the plain bytes, so scrambling comes only after it.
    dbread::Scramble(content);
    if (!platform::WriteFileAtomically(outPath, content))
        return Error(outPath + ": cannot be written");
    // The size printed is that of the scrambled bytes written.
    std::printf(
        "%s: level %d %s list, %zu bytes: %zu addresses, %zu site blocks, %zu alias "
        "pairs, %zu names\n",
        outPath.c_str(), list.level, list.approved ? "approved" : "restricted", content.size(),
        layout.addressRecords, layout.siteBlockRecords, layout.aliasPairs, list.names.size());
    return 0;
}

// ---- Show ----

// A word that reads back as itself in a source line.
bool PrintableWord(std::string_view word) {
    // Used for names: Words would split a word at any byte outside 33..126 and drop one with a
    // leading '#', and an empty name cannot be written as a word at all.
    if (word.empty() || word.front() == '#') return false;
    for (char c : word)
        if (static_cast<std::uint8_t>(c) <= 32 || static_cast<std::uint8_t>(c) >= 127) return false;
    return true;
}

// A text key that reads back as the same key when written as "path KEY".
bool PrintableAsPath(const Bytes& key) {
    // Empty and leading-'/' keys are refused because MakeRecords refuses an empty key and strips a
    // leading '/'. ',' is refused because ParseRecord refuses it in a path. The last test refuses
    // bytes 0x40..0x5F, where setting bit 0x20 changes the byte: '@', the capitals A..Z, '[', '\',
    // ']', '^' and '_'.
    if (key.empty() || key.front() == '/' || key.front() == '#') return false;
    for (std::uint8_t b : key)
        if (b <= 32 || b == ',' || b == 0x7F || b >= 0x80 || (b | 0x20) != b) return false;
    return true;
}

std::string ItemText(int level, const dbread::ListItemData& item) {
    // Level 3 keys are always written in hex. At levels 1 and 2 a key that passes PrintableAsPath
    // is written as its text, so "ads" with 4 gives "path ads 0x0004".
    if (level != 3 && PrintableAsPath(item.key))
        return "path " + std::string(item.key.begin(), item.key.end()) + " " +
               Categories(item.categories);
    return "key " + base::HexBytes(item.key, base::HexCase::kLower) + " " +
           Categories(item.categories);
}

void RecordText(std::string& out, const char* what, int level, const dbread::ListRecordData& r) {
    out += std::string(what) + " " + base::DottedAddress(r.address);
    if (r.items.empty()) {
        out += " " + Categories(r.categories) + "\n";
        return;
    }
    for (const auto& item : r.items) out += " " + ItemText(level, item);
    out += "\n";
}

void RecordsJson(base::JsonWriter& j, std::string_view key, int level,
                 const std::vector<dbread::ListRecordData>& records) {
    j.Key(key).Array();
    for (const auto& r : records) {
        j.Object();
        j.Key("address").String(base::DottedAddress(r.address));
        // The record's categories are the union of its own and its items': items with 0x1 and 0x4
        // give 5.
        std::uint16_t bits = r.categories;
        for (const auto& item : r.items) bits |= item.categories;
        j.Key("categories").Number(bits);
        j.Key("items").Array();
        for (const auto& item : r.items) {
            j.Object();
            j.Key("categories").Number(item.categories);
            j.Key("key").String(base::HexBytes(item.key, base::HexCase::kLower));
            // Levels 1 and 2 also give the key bytes as text, unchecked; level 3 gives only the
            // hex.
            if (level != 3) {
                j.Key("text").String(std::string(item.key.begin(), item.key.end()));
            }
            j.End();
        }
        j.End();
        j.End();
    }
    j.End();
}

// Writes the decoded layout and content as one JSON object; size is the unscrambled byte count.
// family, kind, flags and the section directory are written only for the extended layout.
std::string ShowJson(const std::string& file, std::size_t size, const dbread::ListLayout& layout,
                     const dbread::ListContent& list, bool accepted) {
    std::string out;
    base::JsonWriter j(out);
    j.Object();
    j.Key("file").String(file);
    j.Key("size").Number(size);
    j.Key("layout").String(layout.extended ? "extended" : "short");
    j.Key("firstByte").Number(layout.firstByte);
    j.Key("level").Number(static_cast<std::uint64_t>(layout.level));
    j.Key("list").String(list.approved ? "approved" : "restricted");
    j.Key("report").Number(static_cast<std::uint64_t>(layout.report));
    if (layout.extended) {
        j.Key("family").String(std::string(1, layout.family));
        j.Key("kind").String(std::string(1, layout.kind));
        j.Key("flags").Number(layout.flags);
        j.Key("sections").Array();
        for (const auto& e : layout.directory) {
            j.Object();
            j.Key("letter").String(std::string(1, e.letter));
            j.Key("offset").Number(e.offset);
            j.Key("length").Number(e.length);
            j.Key("marked").Bool(e.marked);
            j.End();
        }
        j.End();
    }
    j.Key("acceptedByBuild").Bool(accepted);
    RecordsJson(j, "addresses", layout.level, list.addresses);
    RecordsJson(j, "siteBlocks", layout.level, list.siteBlocks);
    j.Key("aliases").Array();
    for (const auto& a : list.aliases) {
        j.Object();
        j.Key("canonical").String(base::DottedAddress(a.canonical));
        j.Key("aliases").Array();
        for (std::uint32_t alias : a.aliases) j.String(base::DottedAddress(alias));
        j.End();
        j.End();
    }
    j.End();
    j.Key("names").Array();
    for (const auto& n : list.names) j.String(n);
    j.End();
    j.Key("namesReadable").Bool(list.namesReadable);
    j.End();
    return out;
}

// Produces a list source. The header lines start with '#', which ParseSource skips; level, kind,
// address, block, alias and name lines follow in the forms it reads.
std::string ShowText(const std::string& file, std::size_t size, const dbread::ListLayout& layout,
                     const dbread::ListContent& list, bool accepted) {
    std::string out;
    char line[256];
    // A list in the short layout is described as level 1, with its first byte.
    if (layout.extended)
        std::snprintf(line, sizeof line,
                      "# %s: %s list, level %d (extended layout, family %c, kind %c, flags "
                      "0x%02x), %zu bytes\n",
                      file.c_str(), list.approved ? "approved" : "restricted", layout.level,
                      layout.family, layout.kind, layout.flags, size);
    else
        std::snprintf(line, sizeof line, "# %s: %s list, level 1 (first byte 0x%02x), %zu bytes\n",
                      file.c_str(), list.approved ? "approved" : "restricted", layout.firstByte,
                      size);
    out += line;
    out += std::string("# accepted by the database build: ") + (accepted ? "yes" : "no") + "\n";
    for (const auto& e : layout.directory) {
        // Section letters outside printable ASCII are shown as '?'.
        std::snprintf(line, sizeof line, "# section '%c' at 0x%x, %u bytes%s\n",
                      e.letter >= 33 && e.letter < 127 ? e.letter : '?', e.offset, e.length,
                      e.marked ? "" : " (no SD/ED markers: ignored)");
        out += line;
    }
    std::snprintf(
        line, sizeof line, "# %zu addresses, %zu site blocks, %zu alias pairs, %zu names\n",
        layout.addressRecords, layout.siteBlockRecords, layout.aliasPairs, list.names.size());
    out += line;
    // Names in a form the decoder does not read are only counted here.
    if (!list.namesReadable) {
        std::snprintf(line, sizeof line, "# name section: %zu bytes in another form, not shown\n",
                      layout.names.size);
        out += line;
    }
    out += "level " + std::to_string(layout.level) + "\n";
    out += std::string("kind ") + (list.approved ? "approved" : "restricted") + "\n";
    for (const auto& r : list.addresses) RecordText(out, "address", layout.level, r);
    for (const auto& r : list.siteBlocks) RecordText(out, "block", layout.level, r);
    for (const auto& a : list.aliases) {
        // ParseSource needs at least one alias after the canonical address, so an entry without
        // aliases can only be shown as a comment.
        if (a.aliases.empty()) {
            out += "# alias entry of " + base::DottedAddress(a.canonical) + " without aliases\n";
            continue;
        }
        out += "alias " + base::DottedAddress(a.canonical);
        for (std::uint32_t alias : a.aliases) out += " " + base::DottedAddress(alias);
        out += "\n";
    }
    for (const auto& n : list.names) {
        // A name that would not read back as one word is shown in hex inside a comment, so it
        // drops out if the list is made again from this text.
        if (PrintableWord(n))
            out += "name " + n + "\n";
        else
            out += "# name of " + std::to_string(n.size()) +
                   " bytes, in hex: " + base::HexBytes(n, base::HexCase::kLower) + "\n";
    }
    return out;
}

// Reads a list file with the list size limit, refuses sizes outside
// kMinListFileSize..kMaxListFileSize, and unscrambles the bytes in place. ReadFile stops just past
// the limit, so a larger file is caught by the size check rather than read whole.
bool LoadList(const std::string& file, Bytes& content, std::string& why) {
    if (!ReadFile(file, content, dbread::kMaxListFileSize, why)) return false;
    if (content.size() > dbread::kMaxListFileSize) {
        why = file + ": longer than " + std::to_string(dbread::kMaxListFileSize) +
              " bytes: not a list file";
        return false;
    }
    if (content.size() < dbread::kMinListFileSize) {
        why = file + ": shorter than 8 bytes: not a list file";
        return false;
    }
    dbread::Unscramble(content);
    return true;
}

int Show(const std::string& file, bool json) {
    Bytes content;
    std::string why;
    if (!LoadList(file, content, why)) return Error(why);
    dbread::ListContent list;
    dbread::ListLayout layout;
    // Decoding with kAnyListKind also shows lists the build would not take; accepted reports that
    // separately.
    if (!dbread::DecodeListFile(BaseName(file), content, dbread::kAnyListKind, list, layout, why))
        return Error(file + ": invalid or damaged list: " + why);
    // A level 1 list is always counted as accepted. Otherwise the layout's kind bit must be among
    // kBuildListKinds.
    const bool accepted = layout.level == 1 || (layout.kindBit & dbread::kBuildListKinds) != 0;
    const std::string out = json ? ShowJson(file, content.size(), layout, list, accepted)
                                 : ShowText(file, content.size(), layout, list, accepted);
    std::fwrite(out.data(), 1, out.size(), stdout);
    // A failing flush of the printed text gives exit status 1.
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// Writes the unscrambled bytes without decoding them, so a list that show calls damaged can still
// be looked at, as long as its size is in range.
int Plain(const std::string& file, const std::string& outPath) {
    Bytes content;
    std::string why;
    if (!LoadList(file, content, why)) return Error(why);
    if (!platform::WriteFileAtomically(outPath, content))
        return Error(outPath + ": cannot be written");
    return 0;
}

}  // namespace

// The import's progress on the terminal: a bar of the bytes read.
void ShowProgress(std::uint64_t done, std::uint64_t total) {
    // The terminal test is made once, on the first call; the bar is drawn only when standard error
    // is a terminal.
    static const bool terminal = ::isatty(STDERR_FILENO) == 1;
    // When total is 0 nothing is drawn, which also keeps the division below from dividing by zero.
    if (!terminal || total == 0) return;
    const int percent = static_cast<int>(done * 100 / total);
    // One '#' per 4 percent, filled with '.' to 25 characters: 50 percent gives 12 '#' and 13 '.'.
    std::string bar(static_cast<std::size_t>(percent / 4), '#');
    bar.resize(25, '.');
    // '\r' redraws the same line on each call; the newline comes once done reaches total.
    std::fprintf(stderr, "\rimporting [%s] %3d%%%s", bar.c_str(), percent,
                 done >= total ? "\n" : "");
}

// --print-map is handled first and alone. Otherwise the sources are gathered, the map is read and
// parsed, and listimport::Import does the work. Its reports are printed even when it fails; the
// table and totals are printed only when it succeeds.
int Import(const base::CommandLine& line) {
    if (line.Has("--print-map")) {
        std::fwrite(listimport::DefaultCategoryMap().data(), 1,
                    listimport::DefaultCategoryMap().size(), stdout);
        return 0;
    }
    const std::string& out = line.operands[0];
    const std::string mapPath = line.Value("--map");
    std::vector<listimport::ImportSource> sources;
    // Both options are repeatable, so the given options are walked in command-line order. Each
    // --tree adds a tree source, and each --list adds a file with its category.
    for (const base::GivenOption& given : line.options) {
        if (given.option->name == "--tree")
            sources.push_back({listimport::ImportSource::kTree, given.values[0], ""});
        else if (given.option->name == "--list")
            sources.push_back({listimport::ImportSource::kList, given.values[0], given.values[1]});
    }
    // Without sources the result is a usage error with exit status 2.
    if (sources.empty()) return Usage("import needs --tree DIR or --list FILE CATEGORY");
    // The shipped map is used unless --map names a file, which is then read whole in its place.
    std::string mapText(listimport::DefaultCategoryMap());
    if (!mapPath.empty()) {
        std::ifstream in(mapPath, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "veldana-list: %s: cannot read\n", mapPath.c_str());
            return 1;
        }
        mapText.assign(std::istreambuf_iterator<char>(in), {});
    }
    listimport::CategoryMap map;
    std::vector<std::string> problems;
    // Every problem found in the map is printed before giving up with status 1.
    if (!listimport::ParseCategoryMap(mapText, map, problems)) {
        for (const auto& p : problems)
            std::fprintf(stderr, "veldana-list: %s: %s\n",
                         mapPath.empty() ? "the map" : mapPath.c_str(), p.c_str());
        return 1;
    }
    listimport::ImportSummary summary;
    std::string error;
    const bool ok = listimport::Import(sources, map, out, summary, error, ShowProgress);
    for (const auto& r : summary.reports) std::fprintf(stderr, "veldana-list: %s\n", r.c_str());
    if (summary.reportsDropped)
        std::fprintf(stderr, "veldana-list: ... and %zu more such reports\n",
                     summary.reportsDropped);
    if (!ok) {
        std::fprintf(stderr, "veldana-list: import failed: %s\n", error.c_str());
        return 1;
    }
    std::printf("%-24s %10s %10s %10s\n", "category", "read", "in", "left out");
    for (const auto& [category, c] : summary.categories)
        std::printf("%-24s %10zu %10zu %10zu\n", category.c_str(), c.read, c.kept, c.leftOut);
    for (const auto& [reason, n] : summary.leftOut)
        std::printf("left out: %zu (%s)\n", n, reason.c_str());
    std::printf(
        "written to %s: %zu names, %zu addresses, %zu hosts with paths, %zu category values; "
        "VELDA.NOT %zu records, VELDA.YES %zu records, DNSRAW.NOT %zu names, DNSRAW.YES %zu "
        "names\n",
        out.c_str(), summary.names, summary.addresses, summary.pathHosts, summary.values,
        summary.restrictedRecords, summary.approvedRecords, summary.restrictedRawNames,
        summary.approvedRawNames);
    // Returns 3 when the summary says something was left out, otherwise 0.
    return summary.partial() ? 3 : 0;
}

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    base::CommandLine line;
    std::string error;
    // No arguments prints the full usage.
    if (args.empty()) return Usage();
    if (!base::ParseCommandLine(kProgram, args, line, error)) return Usage(error);
    if (line.help) return Usage();
    const std::string_view command = line.command->name;
    const std::vector<std::string>& operands = line.operands;
    // import reads its own options from line; the other commands get theirs here.
    if (command == "import") return Import(line);
    if (command == "show") return Show(operands[0], line.Has("--json"));
    if (command == "plain") return Plain(operands[0], operands[1]);
    std::optional<int> level;
    std::optional<bool> approved;
    // The first character of the value minus '0' is the level, so "3" gives 3.
    if (line.Has("--level")) level = line.Value("--level")[0] - '0';
    if (line.Has("--kind")) approved = line.Value("--kind") == "approved";
    // Whatever is left is make, the only other command in kCommands.
    return Make(operands[0], operands[1], level, approved);
}
