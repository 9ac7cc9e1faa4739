/*
 * Keeps HKEY_LOCAL_MACHINE in an SQLite file as a tree of rows: keys holds each key's id, parent
 * id and name, vals holds each key's values, and meta holds a format tag that marks the file as a
 * store. The public calls share one connection in g_reg. Each call first goes through Ready, which
 * reconnects when RegistryStorePath names another file or the last connect failed, then through
 * CheckHandle, and writes also through CheckWritable. Failures return Windows error codes and
 * leave the reason in g_reg.error for RegistryError. ReadRegistryKeyValues opens a read-only
 * connection of its own and never touches g_reg.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/hex.h"
#include "platform/files.h"
#include "platform/locations.h"
#include "platform/process_state.h"

namespace platform {
namespace {

// Id of HKEY_LOCAL_MACHINE, the row that CreateSchema inserts first with parent 0; every key path
// is resolved from a key reached from it.
constexpr std::int64_t kRootId = 1;
// Must match the format row that CreateSchema writes into meta; Examine treats any other value as
// a foreign database.
constexpr const char* kFormat = "veldana-registry 1";

// Deleters that let unique_ptr close the connection and finalize statements on every return path.
struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StmtFinalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// The one connection of this process, and what went wrong last.
struct RegistryState {
    Db db;
    std::string path;  // path the connection was opened for
    // False when only a read-only open worked, or when SQLite reports the file as read-only,
    // schema creation fails or the journal mode cannot be set; CheckWritable then refuses every
    // write.
    bool writable = false;
    // Set by every failed connect, so the next call reconnects instead of reusing the connection.
    bool bad = false;  // the file is not a usable store
    std::string error;
};
RegistryState g_reg;

// Records the reason and passes the code through, so callers can write return Fail(code, why).
long Fail(long code, std::string why) {
    g_reg.error = std::move(why);
    return code;
}

std::string DbMessage(const char* what) {
    return std::string(what) + ": " + (g_reg.db ? sqlite3_errmsg(g_reg.db.get()) : "no store");
}

// A failed prepare returns null; callers report it through DbMessage, which reads the connection's
// last error.
Stmt Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(g_reg.db.get(), sql, -1, &s, nullptr) != SQLITE_OK) {
        sqlite3_finalize(s);
        return nullptr;
    }
    return Stmt(s);
}

bool Exec(const char* sql) {
    return sqlite3_exec(g_reg.db.get(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void BindText(sqlite3_stmt* s, int i, std::string_view t) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the binding does not depend on the view
    // staying valid until the step.
    sqlite3_bind_text(s, i, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT);
}

// Result of examining an opened file.
enum class Shape { kStore, kEmpty, kForeign, kUnreadable };

// Classifies the open file by its table list: kEmpty with no tables, kForeign when keys, vals or
// meta is missing or the format row differs, and kUnreadable when the table list cannot be read.
Shape Examine() {
    Stmt s = Prepare("SELECT name FROM sqlite_master WHERE type = 'table'");
    if (!s) return Shape::kUnreadable;
    bool any = false, keys = false, vals = false, meta = false;
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
        std::string name = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
        any = true;
        keys |= name == "keys";
        vals |= name == "vals";
        meta |= name == "meta";
    }
    if (rc != SQLITE_DONE) return Shape::kUnreadable;
    if (!any) return Shape::kEmpty;
    if (!(keys && vals && meta)) return Shape::kForeign;
    Stmt f = Prepare("SELECT value FROM meta WHERE name = 'format'");
    if (!f || sqlite3_step(f.get()) != SQLITE_ROW) return Shape::kForeign;
    const unsigned char* v = sqlite3_column_text(f.get(), 0);
    return v != nullptr && std::string_view(reinterpret_cast<const char*>(v)) == kFormat
               ? Shape::kStore
               : Shape::kForeign;
}

bool CreateSchema() {
    // BEGIN IMMEDIATE takes the write lock before the file is examined again, so two processes
    // creating a store at once cannot both run the CREATE statements.
    if (!Exec("BEGIN IMMEDIATE")) return false;
    // Another process may have created it while we waited for the lock.
    if (Examine() == Shape::kStore) return Exec("COMMIT");
    // Builds the three tables and the four default keys in one transaction; ids 1 to 4 each have
    // the previous key as parent. NOCASE on names gives case-insensitive lookups and makes names
    // unique per parent without regard to case.
    bool ok = Exec(
        "CREATE TABLE meta(name TEXT PRIMARY KEY, value TEXT);"
        "CREATE TABLE keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
        " name TEXT NOT NULL COLLATE NOCASE, UNIQUE(parent, name));"
        "CREATE TABLE vals(key INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE,"
        " type INTEGER NOT NULL, data BLOB NOT NULL, PRIMARY KEY(key, name)) WITHOUT ROWID;"
        "INSERT INTO meta VALUES('format', 'veldana-registry 1');"
        "INSERT INTO keys VALUES(1, 0, 'HKEY_LOCAL_MACHINE');"
        "INSERT INTO keys VALUES(2, 1, 'SYSTEM');"
        "INSERT INTO keys VALUES(3, 2, 'CurrentControlSet');"
        "INSERT INTO keys VALUES(4, 3, 'Services');");
    // On failure the transaction is rolled back, so the file keeps no tables.
    if (!ok) {
        Exec("ROLLBACK");
        return false;
    }
    return Exec("COMMIT");
}

bool OpenDb(const std::string& path, int flags) {
    sqlite3* db = nullptr;
    // SQLITE_OPEN_URI lets this function also open the file: URIs built with UriPath.
    int rc = sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_URI, nullptr);
    // The handle is kept even on failure, since SQLite may return one that carries the error
    // message; it is released right after the message is read.
    g_reg.db.reset(db);
    if (rc != SQLITE_OK) {
        g_reg.error = "cannot open the registry store " + path + ": " +
                      (db ? sqlite3_errmsg(db) : "out of memory");
        g_reg.db.reset();
        return false;
    }
    // Waits up to 10 seconds for another process's lock instead of failing at once with
    // SQLITE_BUSY.
    sqlite3_busy_timeout(db, 10000);
    // Extended codes are why StepDone masks results with 0xff to get the primary code.
    sqlite3_extended_result_codes(db, 1);
    return true;
}

// A path as the path part of a file: URI.
std::string UriPath(const std::string& path) {
    // Percent-encodes the characters that would end or alter a URI path, plus controls, space and
    // non-ASCII bytes; /a b/x#1 becomes /a%20b/x%231.
    std::string out;
    for (unsigned char c : path) {
        if (c == '%' || c == '?' || c == '#' || c < 0x21 || c >= 0x7f) {
            out += '%';
            base::AppendHexByte(out, c, base::HexCase::kUpper);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// True when the file at `path` is empty (it may become a store) or begins as an SQLite
// database does; a file of any other content is never taken for a store, however short.
bool MayBeStore(const std::string& path) {
    base::Descriptor f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!f.valid()) return true;  // what opening it says is reported later
    std::array<std::uint8_t, 16> head{};
    const long n = ReadSome(f.get(), head);
    static constexpr char kMagic[] = "SQLite format 3";  // and its terminating zero
    // A count of 0 (an empty file) is accepted so that Connect may build the schema in it; any
    // count other than 16 rejects the file.
    return n == 0 || (n == 16 && std::memcmp(head.data(), kMagic, 16) == 0);
}

// True when the file's header says WAL mode (both version bytes 2).
bool InWalMode(const std::string& path) {
    base::Descriptor f(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    std::array<std::uint8_t, 20> head{};
    return f.valid() && ReadSome(f.get(), head) == 20 && head[18] == 2 && head[19] == 2;
}

// SQLite's quick check of the open store: empty text when it is sound, else what is wrong.
std::string QuickCheck() {
    Stmt s = Prepare("PRAGMA quick_check");
    if (!s) return sqlite3_errmsg(g_reg.db.get());
    std::string result;
    // Each row is one problem or the single word ok; ok rows are dropped, so a sound store yields
    // empty text.
    while (sqlite3_step(s.get()) == SQLITE_ROW) {
        const auto* text = sqlite3_column_text(s.get(), 0);
        std::string line = text ? reinterpret_cast<const char*>(text) : "";
        if (line == "ok") continue;
        if (!result.empty()) result += "; ";
        result += line;
    }
    return result;
}

// Opens (or re-opens, when the environment now names another file) the store.
bool Connect() {
    std::string path = RegistryStorePath();
    // The connection is reused only while the configured path is unchanged and the last connect
    // succeeded.
    if (g_reg.db && path == g_reg.path && !g_reg.bad) return true;
    // Replacing the state closes the previous connection before the new one is opened.
    g_reg = RegistryState{};
    g_reg.path = path;

    std::error_code ec;
    auto parent = std::filesystem::path(path).parent_path();
    // Parent directories are made first, so SQLITE_OPEN_CREATE can create a new file there.
    if (!parent.empty()) CreateDirectories(parent.string());

    // With ec, an error while checking the path does not throw; the path then counts as absent.
    bool exists = std::filesystem::exists(path, ec);
    // The file is refused before any open, so SQLite never opens a file that has other content.
    if (exists && !MayBeStore(path)) {
        g_reg.error = path + " is not a valid registry store (not an SQLite database)";
        g_reg.bad = true;
        return false;
    }
    if (OpenDb(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) {
        // SQLite falls back to reading a file it may not write (a read-only mount).
        g_reg.writable = sqlite3_db_readonly(g_reg.db.get(), "main") == 0;
    } else if (exists && OpenDb(path, SQLITE_OPEN_READONLY)) {
        g_reg.writable = false;
    } else {
        g_reg.bad = true;
        return false;
    }

    Shape shape = Examine();
    if (shape == Shape::kUnreadable && exists && InWalMode(path)) {
        // A store left in WAL mode by an older console, in a place where this process may
        // not make the shared-memory file: read it as an immutable file instead.
        std::string why = sqlite3_errmsg(g_reg.db.get());
        // why was taken first because OpenDb replaces the connection and its message with it; an
        // immutable connection is never writable.
        g_reg.writable = false;
        if (OpenDb("file:" + UriPath(path) + "?immutable=1", SQLITE_OPEN_READONLY))
            shape = Examine();
        // When the immutable open fails, shape stays kUnreadable and the first error is reported.
        if (shape == Shape::kUnreadable) {
            g_reg.error = path + " is not a valid registry store (" + why + ")";
            g_reg.bad = true;
            return false;
        }
    }
    // An empty file becomes a store only through a writable connection. The journal mode is set
    // before any table exists. When creation fails, Examine again finds no tables and the switch
    // reports kEmpty.
    if (shape == Shape::kEmpty && g_reg.writable) {
        Exec("PRAGMA journal_mode=DELETE");
        if (!CreateSchema()) {
            g_reg.writable = false;
        }
        shape = Examine();
    }
    switch (shape) {
        case Shape::kStore:
            break;
        case Shape::kEmpty:
            g_reg.error = "the registry store " + path + " does not exist and cannot be created";
            g_reg.bad = true;
            return false;
        case Shape::kForeign: {
            // A database without the registry tables may be a store with damaged pages;
            // quick_check decides which of the two messages is given.
            const std::string damage = QuickCheck();
            g_reg.error = damage.empty() ? path + " is a database but not a registry store"
                                         : path + " is a damaged registry store (" + damage + ")";
            g_reg.bad = true;
            return false;
        }
        case Shape::kUnreadable:
            g_reg.error =
                path + " is not a valid registry store (" + sqlite3_errmsg(g_reg.db.get()) + ")";
            g_reg.bad = true;
            return false;
    }
    if (g_reg.writable) {
        // A damaged store is never written to.
        const std::string damage = QuickCheck();
        if (!damage.empty()) {
            g_reg.error = path + " is a damaged registry store (" + damage + ")";
            g_reg.bad = true;
            return false;
        }
        // A rollback journal, not WAL: a reader then makes no file at all (a WAL reader
        // leaves -wal and -shm files behind, owned by whoever read), so the filter may
        // read the store as another user from a directory it cannot write.
        if (!Exec("PRAGMA journal_mode=DELETE")) g_reg.writable = false;
        // FULL makes SQLite sync at every commit, so with a rollback journal a write is on disk
        // when its call returns.
        Exec("PRAGMA synchronous=FULL");
    }
    g_reg.error.clear();
    return true;
}

// Every public call starts here; a successful connect also clears the message left by an earlier
// failure.
long Ready() {
    if (!Connect()) return kErrBadDb;
    g_reg.error.clear();
    return kErrSuccess;
}

// Splits a backslash path into its parts; empty parts (doubled or leading
// backslashes) make the path invalid.
bool SplitPath(std::string_view path, std::vector<std::string_view>& parts) {
    // An empty path yields no parts, which callers treat as the starting key itself.
    parts.clear();
    if (path.empty()) return true;
    std::size_t start = 0;
    while (true) {
        std::size_t bs = path.find('\\', start);
        // For the last part bs is npos, and substr takes the rest of the path.
        std::string_view part = path.substr(start, bs == std::string_view::npos ? bs : bs - start);
        if (part.empty()) {
            // A single trailing backslash is tolerated, as Windows does.
            return bs == std::string_view::npos && !parts.empty();
        }
        parts.push_back(part);
        if (bs == std::string_view::npos) return true;
        start = bs + 1;
    }
}

// A handle keeps its id after RegDeleteTree removes its row; CheckHandle turns the missing row
// into kErrKeyDeleted.
bool KeyExists(std::int64_t id) {
    Stmt s = Prepare("SELECT 1 FROM keys WHERE id = ?");
    if (!s) return false;
    sqlite3_bind_int64(s.get(), 1, id);
    return sqlite3_step(s.get()) == SQLITE_ROW;
}

// Finds the child of `parent` called `name`: its id, 0 when absent, -1 on error.
std::int64_t Child(std::int64_t parent, std::string_view name) {
    // name compares under the column's NOCASE collation, so software finds Software.
    Stmt s = Prepare("SELECT id FROM keys WHERE parent = ? AND name = ?");
    if (!s) return -1;
    sqlite3_bind_int64(s.get(), 1, parent);
    BindText(s.get(), 2, name);
    int rc = sqlite3_step(s.get());
    if (rc == SQLITE_ROW) return sqlite3_column_int64(s.get(), 0);
    // Ids start at 1, so 0 can mean absent.
    return rc == SQLITE_DONE ? 0 : -1;
}

long CheckHandle(const RegKey& key) {
    if (!key.IsOpen()) return Fail(kErrInvalidHandle, "the key is not open");
    if (!KeyExists(key.id)) return Fail(kErrKeyDeleted, "the key has been deleted");
    return kErrSuccess;
}

// Tests make the store refuse writes as a read-only one does (RefuseRegistryWrites).
bool g_refuseWrites = false;

// g_refuseWrites gives tests the same refusal as a read-only store.
long CheckWritable() {
    if (!g_reg.writable || g_refuseWrites)
        return Fail(kErrAccessDenied, "the registry store " + g_reg.path + " is read-only");
    return kErrSuccess;
}

long StepDone(Stmt& s, const char* what) {
    int rc = sqlite3_step(s.get());
    if (rc == SQLITE_DONE) return kErrSuccess;
    // The low byte reduces extended codes to their primary code; read-only and cannot-open
    // failures become access denied, and all others kErrBadDb.
    if (rc == SQLITE_READONLY || (rc & 0xff) == SQLITE_READONLY || (rc & 0xff) == SQLITE_CANTOPEN)
        return Fail(kErrAccessDenied, DbMessage(what));
    return Fail(kErrBadDb, DbMessage(what));
}

}  // namespace

RegKey HkeyLocalMachine() {
    return RegKey{kRootId};
}

void RefuseRegistryWrites(bool refuse) {
    g_refuseWrites = refuse;
}

long RegOpenKey(const RegKey& parent, std::string_view subKey, RegKey& out) {
    // out is cleared first, so it is not open after any failure.
    out = RegKey{};
    if (long rc = Ready()) return rc;
    if (long rc = CheckHandle(parent)) return rc;
    std::vector<std::string_view> parts;
    if (!SplitPath(subKey, parts)) return Fail(kErrInvalidParameter, "invalid key path");
    std::int64_t id = parent.id;
    // Each part is one lookup from the key reached so far; SYSTEM\CurrentControlSet from the root
    // visits ids 2, then 3, in a fresh store.
    for (auto part : parts) {
        id = Child(id, part);
        if (id < 0) return Fail(kErrBadDb, DbMessage("cannot read the registry store"));
        if (id == 0) return Fail(kErrFileNotFound, "the key does not exist");
    }
    out.id = id;
    return kErrSuccess;
}

long RegCreateKey(const RegKey& parent, std::string_view subKey, RegKey& out) {
    out = RegKey{};
    if (long rc = Ready()) return rc;
    if (long rc = CheckHandle(parent)) return rc;
    std::vector<std::string_view> parts;
    if (!SplitPath(subKey, parts)) return Fail(kErrInvalidParameter, "invalid key path");
    std::int64_t id = parent.id;
    for (auto part : parts) {
        std::int64_t child = Child(id, part);
        if (child < 0) return Fail(kErrBadDb, DbMessage("cannot read the registry store"));
        if (child == 0) {
            // Write access is checked only when a level is missing, so RegCreateKey on a path that
            // already exists also works on a read-only store.
            if (long rc = CheckWritable()) return rc;
            // OR IGNORE lets the insert succeed when another process has just added the same name;
            // UNIQUE(parent, name) keeps the second row out.
            Stmt s = Prepare("INSERT OR IGNORE INTO keys(parent, name) VALUES(?, ?)");
            if (!s) return Fail(kErrBadDb, DbMessage("cannot create the key"));
            sqlite3_bind_int64(s.get(), 1, id);
            BindText(s.get(), 2, part);
            if (long rc = StepDone(s, "cannot create the key")) return rc;
            child = Child(id, part);  // also right when another process made it first
            if (child <= 0) return Fail(kErrBadDb, DbMessage("cannot create the key"));
        }
        id = child;
    }
    out.id = id;
    return kErrSuccess;
}

long RegQueryValue(const RegKey& key, std::string_view name, unsigned& type, std::string& data,
                   std::size_t capacity) {
    data.clear();
    type = kRegNone;
    if (long rc = Ready()) return rc;
    if (long rc = CheckHandle(key)) return rc;
    Stmt s = Prepare("SELECT type, data FROM vals WHERE key = ? AND name = ?");
    if (!s) return Fail(kErrBadDb, DbMessage("cannot read the registry store"));
    sqlite3_bind_int64(s.get(), 1, key.id);
    BindText(s.get(), 2, name);
    int rc = sqlite3_step(s.get());
    if (rc == SQLITE_DONE) return Fail(kErrFileNotFound, "the value does not exist");
    if (rc != SQLITE_ROW) return Fail(kErrBadDb, DbMessage("cannot read the registry store"));
    type = static_cast<unsigned>(sqlite3_column_int64(s.get(), 0));
    const void* blob = sqlite3_column_blob(s.get(), 1);
    std::size_t size = static_cast<std::size_t>(sqlite3_column_bytes(s.get(), 1));
    // The size check comes before the copy, so on kErrMoreData type is still set but data stays
    // empty.
    if (size > capacity) return Fail(kErrMoreData, "the value does not fit");
    // An empty blob may come back as a null pointer, so nothing is copied for size 0.
    if (size > 0) data.assign(static_cast<const char*>(blob), size);
    return kErrSuccess;
}

long RegSetValue(const RegKey& key, std::string_view name, unsigned type, std::string_view data) {
    if (long rc = Ready()) return rc;
    if (long rc = CheckHandle(key)) return rc;
    if (long rc = CheckWritable()) return rc;
    // On conflict the stored name keeps its case, as on Windows.
    Stmt s = Prepare(
        "INSERT INTO vals(key, name, type, data) VALUES(?, ?, ?, ?)"
        " ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
    if (!s) return Fail(kErrBadDb, DbMessage("cannot write the value"));
    sqlite3_bind_int64(s.get(), 1, key.id);
    BindText(s.get(), 2, name);
    sqlite3_bind_int64(s.get(), 3, type);
    // Data is stored as a blob, so embedded NUL bytes are kept.
    sqlite3_bind_blob(s.get(), 4, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
    return StepDone(s, "cannot write the value");
}

long RegDeleteValue(const RegKey& key, std::string_view name) {
    if (long rc = Ready()) return rc;
    if (long rc = CheckHandle(key)) return rc;
    if (long rc = CheckWritable()) return rc;
    Stmt s = Prepare("DELETE FROM vals WHERE key = ? AND name = ?");
    if (!s) return Fail(kErrBadDb, DbMessage("cannot delete the value"));
    sqlite3_bind_int64(s.get(), 1, key.id);
    BindText(s.get(), 2, name);
    if (long rc = StepDone(s, "cannot delete the value")) return rc;
    // sqlite3_changes counts the rows of the last statement; zero means no value had that name.
    if (sqlite3_changes(g_reg.db.get()) == 0)
        return Fail(kErrFileNotFound, "the value does not exist");
    return kErrSuccess;
}

long RegDeleteTree(const RegKey& parent, std::string_view subKey) {
    RegKey target;
    // Opening the key first gives the usual handle and path errors; an empty subKey targets parent
    // itself, which is refused only when it is the root.
    if (long rc = RegOpenKey(parent, subKey, target)) return rc;
    if (target.id == kRootId) return Fail(kErrAccessDenied, "the root key cannot be deleted");
    if (long rc = CheckWritable()) return rc;
    // The write lock is held across both deletes, so no other process sees values removed while
    // their keys remain.
    if (!Exec("BEGIN IMMEDIATE")) return Fail(kErrAccessDenied, DbMessage("cannot delete the key"));
    // The recursive CTE yields the target id and every key below it; for id 2 in a fresh store it
    // yields 2, 3 and 4.
    const char* kTree =
        "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL"
        " SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id) ";
    std::string delVals =
        std::string(kTree) + "DELETE FROM vals WHERE key IN (SELECT id FROM tree)";
    std::string delKeys = std::string(kTree) + "DELETE FROM keys WHERE id IN (SELECT id FROM tree)";
    // Values are deleted first, while the key rows that the CTE walks still exist.
    for (const std::string& sql : {delVals, delKeys}) {
        Stmt s = Prepare(sql.c_str());
        long rc = s ? kErrSuccess : Fail(kErrBadDb, DbMessage("cannot delete the key"));
        if (s) {
            sqlite3_bind_int64(s.get(), 1, target.id);
            rc = StepDone(s, "cannot delete the key");
        }
        if (rc != kErrSuccess) {
            std::string why = g_reg.error;
            Exec("ROLLBACK");
            return Fail(rc, why);
        }
    }
    // A failed COMMIT is rolled back, so the connection is not left inside a transaction.
    if (!Exec("COMMIT")) {
        std::string why = DbMessage("cannot delete the key");
        Exec("ROLLBACK");
        return Fail(kErrAccessDenied, why);
    }
    return kErrSuccess;
}

long RegEnumKey(const RegKey& key, std::size_t index, std::string& name) {
    name.clear();
    if (long rc = Ready()) return rc;
    if (long rc = CheckHandle(key)) return rc;
    // ORDER BY uses the NOCASE collation of the column. Each call runs a fresh query, so keys
    // added or removed between calls shift the later indexes.
    Stmt s = Prepare("SELECT name FROM keys WHERE parent = ? ORDER BY name LIMIT 1 OFFSET ?");
    if (!s) return Fail(kErrBadDb, DbMessage("cannot read the registry store"));
    sqlite3_bind_int64(s.get(), 1, key.id);
    sqlite3_bind_int64(s.get(), 2, static_cast<sqlite3_int64>(index));
    int rc = sqlite3_step(s.get());
    if (rc == SQLITE_DONE) return kErrNoMoreItems;
    if (rc != SQLITE_ROW) return Fail(kErrBadDb, DbMessage("cannot read the registry store"));
    name = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
    return kErrSuccess;
}

long RegEnumValue(const RegKey& key, std::size_t index, std::string& name, unsigned& type,
                  std::string& data) {
    name.clear();
    data.clear();
    type = kRegNone;
    if (long rc = Ready()) return rc;
    if (long rc = CheckHandle(key)) return rc;
    Stmt s =
        Prepare("SELECT name, type, data FROM vals WHERE key = ? ORDER BY name LIMIT 1 OFFSET ?");
    if (!s) return Fail(kErrBadDb, DbMessage("cannot read the registry store"));
    sqlite3_bind_int64(s.get(), 1, key.id);
    sqlite3_bind_int64(s.get(), 2, static_cast<sqlite3_int64>(index));
    int rc = sqlite3_step(s.get());
    if (rc == SQLITE_DONE) return kErrNoMoreItems;
    if (rc != SQLITE_ROW) return Fail(kErrBadDb, DbMessage("cannot read the registry store"));
    name = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
    type = static_cast<unsigned>(sqlite3_column_int64(s.get(), 1));
    const void* blob = sqlite3_column_blob(s.get(), 2);
    int size = sqlite3_column_bytes(s.get(), 2);
    // An empty blob may come back as a null pointer, so nothing is copied for size 0.
    if (size > 0) data.assign(static_cast<const char*>(blob), static_cast<std::size_t>(size));
    return kErrSuccess;
}

std::string RegistryError() {
    return g_reg.error;
}

void ResetRegistry() {
    // Replacing the state closes the connection; the next call connects to the path that
    // RegistryStorePath gives then.
    g_reg = RegistryState{};
    g_refuseWrites = false;
}
namespace {
// Hands ResetRegistry to StateReset for the platform layer.
const platform::StateReset kResetRegistry{platform::StateLayer::kPlatform, &ResetRegistry};
}  // namespace

bool ReadRegistryKeyValues(const std::string& storePath, std::string_view keyPath,
                           RegistryValues& values, std::string& error) {
    values.clear();
    sqlite3* raw = nullptr;
    // mode=ro keeps this connection read-only. UriPath encodes the path, so characters such as #
    // or ? stay part of the file name.
    const std::string uri = "file:" + UriPath(storePath) + "?mode=ro";
    const int rc =
        sqlite3_open_v2(uri.c_str(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    // The handle is owned at once, so it is closed on every return, including after a failed open.
    Db db(raw);
    auto fail = [&](const std::string& what) {
        // The SQLite message is appended only when a handle exists.
        error = storePath + ": " + what + (db ? std::string(": ") + sqlite3_errmsg(db.get()) : "");
        return false;
    };
    if (rc != SQLITE_OK) return fail("cannot open the registry store");
    // Waits up to 2 seconds for a write in progress to finish.
    sqlite3_busy_timeout(db.get(), 2000);
    auto prepare = [&](const char* sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db.get(), sql, -1, &s, nullptr) != SQLITE_OK) {
            sqlite3_finalize(s);
            s = nullptr;
        }
        return Stmt(s);
    };
    // One read transaction, so that the values are those of one moment.
    if (sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK)
        return fail("cannot read the registry store");
    std::vector<std::string_view> parts;
    if (!SplitPath(keyPath, parts)) {
        error = "invalid key path";
        return false;
    }
    Stmt child = prepare("SELECT id FROM keys WHERE parent = ? AND name = ?");
    if (!child) return fail("not a registry store");
    // Paths are resolved from HKEY_LOCAL_MACHINE, so keyPath does not name the root.
    std::int64_t id = kRootId;
    for (std::string_view part : parts) {
        // One statement is reset and rebound for each level instead of being prepared again for
        // each part.
        sqlite3_reset(child.get());
        sqlite3_bind_int64(child.get(), 1, id);
        BindText(child.get(), 2, part);
        const int step = sqlite3_step(child.get());
        // A missing level is not an error: the call succeeds with an empty map.
        if (step == SQLITE_DONE) return true;  // no such key: no values
        if (step != SQLITE_ROW) return fail("cannot read the registry store");
        id = sqlite3_column_int64(child.get(), 0);
    }
    Stmt rows = prepare("SELECT name, data FROM vals WHERE key = ?");
    if (!rows) return fail("not a registry store");
    sqlite3_bind_int64(rows.get(), 1, id);
    int step;
    while ((step = sqlite3_step(rows.get())) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(rows.get(), 0));
        const auto* data = static_cast<const char*>(sqlite3_column_blob(rows.get(), 1));
        std::string text(data ? data : "",
                         static_cast<std::size_t>(sqlite3_column_bytes(rows.get(), 1)));
        // Data of every type is read as bytes and cut at the first NUL, so abc, a NUL, then def
        // gives abc. The map's ordering ignores case.
        values[name ? name : ""] = text.substr(0, text.find('\0'));
    }
    if (step != SQLITE_DONE) {
        // A failed step discards the values read so far, so callers get either every value of the
        // key or none.
        values.clear();
        return fail("cannot read the registry store");
    }
    return true;
}

}  // namespace platform
