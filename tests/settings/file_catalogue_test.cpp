/*
 * Checks how catalogue identifiers map to files under the program and Windows directories, and
 * what OpenCatalogueFile returns in each mode: existence, date, delete, create and two opening
 * modes. The named-list identifier has no path until SetListName supplies one. The path builders
 * fill the caller's string and return 1, or return 0 and leave the string as it was. The last test
 * runs without the temporary install and checks the default directories.
 */
#include "settings/file_catalogue.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "tests/support/temp_install.h"

namespace {

using namespace settings;

class FileCatalogueTest : public ::testing::Test {
  protected:
    testsupport::TempInstall install;
};

TEST_F(FileCatalogueTest, IdentifiersNameTheirFiles) {
    struct Case {
        int id;
        std::string path;
    };
    const Case cases[] = {
        {kFileIvdIni, install.windowsDir() + "/IVD.INI"},
        {kFileSocketLibrary, install.windowsDir() + "/SYSTEM/WSOCK32.DLL"},
        {kFileUserList, install.file("USER.LST")},
        {kFileVeldaYes, install.file("VELDA.YES")},
        {kFileVeldaNot, install.file("VELDA.NOT")},
        {kFileUpdateMarker, install.file("UPDATE")},
        {kFileVeldaNotBin, install.file("VeldaNOT.BIN")},
        {kFileVeldaYesBin, install.file("VeldaYES.BIN")},
        {kFileDnsRawYes, install.file("DNSRAW.YES")},
        {kFileDnsRawNot, install.file("DNSRAW.NOT")},
        {kFileIpDnsRawNot, install.file("IPDNSRAW.NOT")},
        {kFileIpDnsRawYes, install.file("IPDNSRAW.YES")},
        {kFileIpAddrList, install.file("IPADDR.LST")},
        {kFileNoneNotBin, install.file("NoneNOT.BIN")},
        {kFileNoneYesBin, install.file("NoneYES.BIN")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(CatalogueFilePath(c.id), c.path);
        // kModeExists gives 0 for a missing file and a positive value once the file exists, so
        // each file is checked both ways.
        EXPECT_EQ(OpenCatalogueFile(c.id, kModeExists), 0);
        install.writeFile(c.path, "x");
        EXPECT_GT(OpenCatalogueFile(c.id, kModeExists), 0);
    }
}

TEST_F(FileCatalogueTest, DateDeleteAndExistsResults) {
    std::string path = install.file("VELDA.NOT");
    // With the file missing, date mode gives -1 and delete gives 1, because a file that is not
    // there counts as deleted.
    EXPECT_EQ(OpenCatalogueFile(kFileVeldaNot, kModeDate), -1);
    EXPECT_EQ(OpenCatalogueFile(kFileVeldaNot, kModeDelete), 1) << "never existed: gone";

    install.writeFile(path, "list");
    ASSERT_TRUE(platform::SetFileWriteTime(path, 805896000));  // 16 July 1995
    // Date mode turns the write time set above into this number, and the expectation pins that
    // conversion.
    EXPECT_EQ(OpenCatalogueFile(kFileVeldaNot, kModeDate), 7920);

    // A file held open with writing denied cannot be deleted.
    int held = OpenCatalogueFile(kFileVeldaNot, kModeReadDenyWrite);
    ASSERT_GE(held, 0);
    EXPECT_EQ(OpenCatalogueFile(kFileVeldaNot, kModeDelete), 0);
    EXPECT_GT(OpenCatalogueFile(kFileVeldaNot, kModeExists), 0);
    platform::CloseFile(held);
    // Once the handle is closed the delete succeeds and the file is gone.
    EXPECT_NE(OpenCatalogueFile(kFileVeldaNot, kModeDelete), 0);
    EXPECT_EQ(OpenCatalogueFile(kFileVeldaNot, kModeExists), 0);

    // A created file can then be opened for shared reading and writing; both handles are closed
    // again.
    int created = OpenCatalogueFile(kFileUserList, kModeCreate);
    ASSERT_GE(created, 0);
    platform::CloseFile(created);
    int rw = OpenCatalogueFile(kFileUserList, kModeReadWriteShared);
    EXPECT_GE(rw, 0);
    platform::CloseFile(rw);
}

TEST_F(FileCatalogueTest, NamedListUsesTheListNameBuffer) {
    install.writeFile(install.file("MYLIST.NOT"), "x");
    for (int mode : {kModeReadDenyWrite, kModeDate, kModeReadWriteShared, kModeDelete, kModeCreate,
                     kModeExists}) {
        // Before any list name is set, the named list and an unknown id both give 0 in every mode,
        // and neither delete nor create touches a file.
        EXPECT_EQ(OpenCatalogueFile(kFileNamedList, mode), 0) << mode;
        EXPECT_EQ(OpenCatalogueFile(9999, mode), 0) << mode;
    }
    EXPECT_EQ(install.readFile(install.file("MYLIST.NOT")), "x") << "nothing touched";

    // SetListName supplies the file name, and the path is taken relative to the program directory.
    SetListName("MYLIST.NOT");
    EXPECT_EQ(CatalogueFilePath(kFileNamedList), install.file("MYLIST.NOT"));
    EXPECT_GT(OpenCatalogueFile(kFileNamedList, kModeExists), 0);
    EXPECT_EQ(OpenCatalogueFile(kFileNamedList, kModeDelete), 1);
}

TEST_F(FileCatalogueTest, PathBuilders) {
    std::string out = "unchanged";
    ASSERT_EQ(GetProgramDirectory(out), 1);
    // The directory ends with a slash so that file names can be appended to it.
    EXPECT_EQ(out, install.programDir() + "/");

    const char* names[] = {"VeldaNOT.BIN", "VeldaYES.BIN", "NoneNOT.BIN", "NoneYES.BIN"};
    for (int which = 0; which < 4; ++which) {
        // Indexes 0 to 3 choose the four database files in this order.
        ASSERT_EQ(GetDatabasePath(out, which), 1);
        EXPECT_EQ(out, install.file(names[which]));
    }
    out = "unchanged";
    // Indexes outside 0 to 3 fail and leave the string as it was.
    EXPECT_EQ(GetDatabasePath(out, 4), 0);
    EXPECT_EQ(GetDatabasePath(out, -1), 0);
    EXPECT_EQ(out, "unchanged");
    ASSERT_EQ(GetDnsHashPath(out), 1);
    EXPECT_EQ(out, install.file("DNSHASH.DAT"));

    install.writeFile(install.file("SITES.TXT"), "a.example\n");
    std::string name = "SITES.TXT";
    // A bare name is replaced by its full path only when the file exists in the program directory;
    // otherwise the name is kept and 0 is returned.
    EXPECT_EQ(ResolveFilePath(name), 1);
    EXPECT_EQ(name, install.file("SITES.TXT"));
    name = "MISSING.TXT";
    EXPECT_EQ(ResolveFilePath(name), 0);
    EXPECT_EQ(name, "MISSING.TXT");
}

TEST(FileCatalogueDefaults, ProgramDirectoryIsTheExecutablesDirectory) {
    // With both variables unset the defaults apply; this test has no TempInstall fixture.
    unsetenv("VELDANA_PROGRAM_DIR");
    unsetenv("VELDANA_WINDOWS_DIR");
    std::string dir;
    GetProgramDirectory(dir);
    // The executable's own path, read from /proc/self/exe, gives the expected program directory
    // with a trailing slash.
    std::string exeDir =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().string() + "/";
    EXPECT_EQ(dir, exeDir);
    // The default Windows directory is windows below the program directory.
    EXPECT_EQ(CatalogueFilePath(kFileIvdIni), exeDir + "windows/IVD.INI");
}

}  // namespace
