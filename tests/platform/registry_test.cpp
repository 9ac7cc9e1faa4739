/*
 * Exercises the registry layer over its on-disk store: case-insensitive key and value names, exact
 * value bytes, deletion results, path checks, refusal of files that are not stores or are damaged,
 * choosing the store through an environment variable, and the permissions of the directories it
 * creates. Each test gets a fresh TempInstall. ResetRegistry closes the open store so the next
 * call opens the file again, and several tests need that before they read or replace the file.
 * Results are compared with Windows error codes such as kErrFileNotFound and kErrMoreData.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/temp_install.h"

namespace {

using namespace platform;

class RegistryTest : public ::testing::Test {
  protected:
    testsupport::TempInstall install;

    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
    // returning void, so a failed creation is reported but the test carries on.
    RegKey Create(const std::string& path) {
        RegKey k;
        EXPECT_EQ(RegCreateKey(HkeyLocalMachine(), path, k), kErrSuccess) << path;
        return k;
    }
};

TEST_F(RegistryTest, FreshStoreHoldsTheServicesKeyOnly) {
    RegKey k;
    EXPECT_EQ(RegOpenKey(HkeyLocalMachine(), "SYSTEM\\CurrentControlSet\\Services", k),
              kErrSuccess);
    EXPECT_EQ(RegOpenKey(HkeyLocalMachine(), "SYSTEM\\CurrentControlSet\\Services\\W3SVC", k),
              kErrFileNotFound);
    // The failed open leaves the output key closed, even though the same key had been opened
    // successfully just before.
    EXPECT_FALSE(k.IsOpen());
}

TEST_F(RegistryTest, NamesIgnoreCaseAndKeepTheirCase) {
    RegKey k = Create("Software\\MixedCase");
    ASSERT_EQ(RegSetValue(k, "ValueName", kRegSz, "one"), kErrSuccess);
    // Writing under another spelling updates the same value and keeps the first spelling.
    ASSERT_EQ(RegSetValue(k, "VALUENAME", kRegSz, "two"), kErrSuccess);

    RegKey again;
    ASSERT_EQ(RegOpenKey(HkeyLocalMachine(), "SOFTWARE\\mixedcase", again), kErrSuccess);
    // Both spellings reach the same stored key, so the ids match.
    EXPECT_EQ(again.id, k.id);
    unsigned type = 0;
    std::string data, name;
    ASSERT_EQ(RegQueryValue(again, "valuename", type, data, 100), kErrSuccess);
    EXPECT_EQ(data, "two");
    EXPECT_EQ(type, kRegSz);
    // Enumeration reports the spelling of the first write, not the later "VALUENAME".
    ASSERT_EQ(RegEnumValue(again, 0, name, type, data), kErrSuccess);
    EXPECT_EQ(name, "ValueName");
    EXPECT_EQ(RegEnumValue(again, 1, name, type, data), kErrNoMoreItems);

    std::string keyName;
    RegKey software;
    ASSERT_EQ(RegOpenKey(HkeyLocalMachine(), "software", software), kErrSuccess);
    // Index 0 under Software is the new key, because the fresh store has no other subkey there,
    // and it comes back in its stored case.
    ASSERT_EQ(RegEnumKey(software, 0, keyName), kErrSuccess);
    EXPECT_EQ(keyName, "MixedCase");
}

TEST_F(RegistryTest, ValuesKeepTheirExactBytes) {
    RegKey k = Create("Software\\Bytes");
    const std::string text = "no terminator";
    ASSERT_EQ(RegSetValue(k, "t", kRegSz, text), kErrSuccess);
    const std::string binary("\0\x01\xff", 3);
    ASSERT_EQ(RegSetValue(k, "b", kRegBinary, binary), kErrSuccess);

    unsigned type = 0;
    std::string data;
    // The last argument is the buffer size; exactly the text length fits, because no terminator is
    // added or counted.
    ASSERT_EQ(RegQueryValue(k, "t", type, data, text.size()), kErrSuccess);
    EXPECT_EQ(data.size(), text.size());
    // One byte short gives kErrMoreData and leaves data empty rather than partly filled.
    EXPECT_EQ(RegQueryValue(k, "t", type, data, text.size() - 1), kErrMoreData);
    EXPECT_TRUE(data.empty());
    ASSERT_EQ(RegQueryValue(k, "b", type, data, 10), kErrSuccess);
    EXPECT_EQ(data, binary);
    EXPECT_EQ(type, kRegBinary);
}

TEST_F(RegistryTest, DeleteValueAndTreeGiveWindowsResults) {
    RegKey a = Create("Software\\A\\B\\C");
    ASSERT_EQ(RegSetValue(a, "v", kRegSz, "x"), kErrSuccess);
    EXPECT_EQ(RegDeleteValue(a, "missing"), kErrFileNotFound);
    // Value deletion also ignores case, so a second delete of the same value reports not found.
    EXPECT_EQ(RegDeleteValue(a, "V"), kErrSuccess);
    EXPECT_EQ(RegDeleteValue(a, "v"), kErrFileNotFound);

    ASSERT_EQ(RegSetValue(a, "v", kRegSz, "x"), kErrSuccess);
    // Deleting "software\\a" removes A together with its subtree B\\C, while the parent Software
    // remains.
    EXPECT_EQ(RegDeleteTree(HkeyLocalMachine(), "software\\a"), kErrSuccess);
    RegKey k;
    EXPECT_EQ(RegOpenKey(HkeyLocalMachine(), "Software\\A", k), kErrFileNotFound);
    EXPECT_EQ(RegOpenKey(HkeyLocalMachine(), "Software", k), kErrSuccess);
    // A handle to a deleted key no longer works.
    unsigned type = 0;
    std::string data;
    EXPECT_EQ(RegQueryValue(a, "v", type, data, 10), kErrKeyDeleted);
    // The handle a was opened before its tree was deleted and now fails with kErrKeyDeleted rather
    // than not found. A second delete of the tree finds nothing, and an empty path is refused with
    // access denied.
    EXPECT_EQ(RegDeleteTree(HkeyLocalMachine(), "Software\\A"), kErrFileNotFound);
    EXPECT_EQ(RegDeleteTree(HkeyLocalMachine(), ""), kErrAccessDenied);
}

TEST_F(RegistryTest, MalformedPathsAreRefused) {
    RegKey k;
    // A leading backslash, an empty component between two backslashes and a lone backslash are
    // each malformed, for both open and create.
    for (const char* path : {"\\SYSTEM", "SYSTEM\\\\CurrentControlSet", "\\"}) {
        EXPECT_EQ(RegOpenKey(HkeyLocalMachine(), path, k), kErrInvalidParameter) << path;
        EXPECT_EQ(RegCreateKey(HkeyLocalMachine(), path, k), kErrInvalidParameter) << path;
    }
    // A single trailing backslash is accepted, unlike the leading and doubled ones above.
    EXPECT_EQ(RegOpenKey(HkeyLocalMachine(), "SYSTEM\\", k), kErrSuccess);
    // A default-constructed RegKey is not an open handle, so it is rejected as invalid even with a
    // valid path.
    EXPECT_EQ(RegOpenKey(RegKey{}, "SYSTEM", k), kErrInvalidHandle);
}

TEST_F(RegistryTest, FilesThatAreNotStoresAreNeverChanged) {
    struct Case {
        const char* what;
        std::string content;
        std::string sqlSetup;  // when set, the file is made by sqlite3 with this SQL
    };
    // The cases are random bytes, a single byte, short text, the 16-byte SQLite header with
    // nothing after it, and a real SQLite database made by the sqlite3 tool whose table is not a
    // store's.
    const Case cases[] = {
        {"garbage", std::string(4096, 'x'), ""},
        {"one byte", "x", ""},
        {"a short text", "not a store\n", ""},
        {"truncated header", std::string("SQLite format 3\0", 16), ""},
        {"foreign database", "", "CREATE TABLE t(a); INSERT INTO t VALUES(1);"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Closing the store before each case makes the next registry call open the freshly written
        // file, not a store left open by the previous case.
        ResetRegistry();
        std::string path = install.registryPath();
        std::remove(path.c_str());
        if (c.sqlSetup.empty()) {
            install.writeFile(path, c.content);
        } else {
            // The path and the SQL are wrapped in single quotes for the shell; neither contains a
            // quote here.
            ASSERT_EQ(testsupport::RunCommand("sqlite3 '" + path + "' '" + c.sqlSetup + "'"), 0);
        }
        std::string before = install.readFile(path);

        RegKey k;
        // Reading and creating both report kErrBadDb, and RegistryError then holds some text.
        EXPECT_EQ(RegOpenKey(HkeyLocalMachine(), "SYSTEM", k), kErrBadDb);
        EXPECT_EQ(RegCreateKey(HkeyLocalMachine(), "SYSTEM\\X", k), kErrBadDb);
        EXPECT_FALSE(RegistryError().empty());
        // The store is closed before the comparison, so the file bytes must match exactly after
        // the refused calls.
        ResetRegistry();
        EXPECT_EQ(install.readFile(path), before);
    }
}

TEST_F(RegistryTest, SwitchesStoreWhenTheEnvironmentNamesAnother) {
    RegKey k = Create("Software\\First");
    std::string second = install.root() + "/second.db";
    // The third argument 1 overwrites the variable, and the next call opens the newly named store,
    // where the key does not exist.
    setenv("VELDANA_REGISTRY", second.c_str(), 1);
    EXPECT_EQ(RegOpenKey(HkeyLocalMachine(), "Software\\First", k), kErrFileNotFound);
    // Pointing the variable back finds the key again, so the switch back is noticed as well.
    setenv("VELDANA_REGISTRY", install.registryPath().c_str(), 1);
    EXPECT_EQ(RegOpenKey(HkeyLocalMachine(), "Software\\First", k), kErrSuccess);
}

TEST_F(RegistryTest, ADamagedStoreIsRefusedAndNeverWritten) {
    Create("SOFTWARE\\Kept");
    ResetRegistry();  // closed: the store is one file
    std::string path = install.registryPath();
    std::string bytes = install.readFile(path);
    // The store must span at least two pages of 4096 bytes for offset 4096 to be the first byte of
    // the second page.
    ASSERT_GE(bytes.size(), 2 * 4096u) << bytes.size();
    bytes[4096] = '\x7f';  // the type byte of the second page
    install.writeFile(path, bytes);

    RegKey k;
    // A create would write to the store, but the damaged store is refused; the error text mentions
    // "damaged", and afterwards the file still holds exactly the corrupted bytes.
    EXPECT_EQ(RegCreateKey(HkeyLocalMachine(), "SOFTWARE\\New", k), kErrBadDb);
    EXPECT_NE(RegistryError().find("damaged"), std::string::npos) << RegistryError();
    ResetRegistry();
    EXPECT_EQ(install.readFile(path), bytes);
}

TEST_F(RegistryTest, AnEmptyFileBecomesAStore) {
    ResetRegistry();
    // A zero-length file is taken as a new store, unlike the one-byte file that was refused above.
    install.writeFile(install.registryPath(), "");
    RegKey k;
    EXPECT_EQ(RegCreateKey(HkeyLocalMachine(), "SOFTWARE\\New", k), kErrSuccess);
}

TEST_F(RegistryTest, DirectoriesMadeForTheStoreAreNotWritableByOthers) {
    ResetRegistry();
    const std::string dir = install.root() + "/new/deeper";
    setenv("VELDANA_REGISTRY", (dir + "/registry.db").c_str(), 1);
    const mode_t old = ::umask(0);  // even a permissive umask makes none writable by others
    RegKey k;
    // The create call also makes both missing parent directories of the store.
    EXPECT_EQ(RegCreateKey(HkeyLocalMachine(), "SOFTWARE\\New", k), kErrSuccess);
    ::umask(old);
    for (const std::string& d : {install.root() + "/new", dir}) {
        struct stat st {};
        ASSERT_EQ(::stat(d.c_str(), &st), 0) << d;
        // Neither the group-write bit nor the other-write bit may be set on either directory.
        EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << d;
    }
    ResetRegistry();
    // Once the store at the deep path is closed, the variable is pointed back at the fixture's
    // store.
    setenv("VELDANA_REGISTRY", install.registryPath().c_str(), 1);
}

}  // namespace
