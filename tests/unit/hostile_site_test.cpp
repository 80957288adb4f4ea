// The guard against a site whose files the attacker can write: nothing there may make it hand out rights,
// write or read outside the watched trees, or restore a torn copy.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>

#include "checker/alert_log.h"
#include "guard_fixture.h"
#include "platform/file_system.h"

namespace vostrelund::test {
namespace {

using Message = RecordingDialogs::Message;

constexpr uid_t kWebServer = 33;


class HostileSite : public GuardTest {
 protected:
  void SetUp() override {
    Options().UseLog = true;
    Options().CheckDates = true;
    Options().CheckData = true;
    AppendToLog(Options().LogPath, "");
  }
  void CheckAndFix() {
    CheckNow();
    Guard.RunFix();
  }
  std::string Outside = Root / "outside/";  // another user's files, which the site must never reach
};

TEST_F(HostileSite, ASetUserIdFileNeverComesBackWithItsBit) {
  const std::string tool = SiteFile("cgi-bin/tool", "#!/bin/sh\necho hi\n");
  if (MayChangeOwners()) {
    ASSERT_EQ(chown(tool.c_str(), kNobody, kNobody), 0);  // the web user made it, and made it set-user-id
  }
  ASSERT_EQ(chmod(tool.c_str(), 04755), 0);
  Watch({tool});
  EXPECT_EQ(StatOf(BackupOf(tool)).st_mode & 07777, 0755u);
  std::filesystem::remove(tool);
  CheckAndFix();
  EXPECT_EQ(History(tool), "Doesn't exist (fixed)");
  const struct stat restored = StatOf(tool);
  EXPECT_EQ(restored.st_mode & 07777, 0755u);  // still executable, never set-user-id
  if (MayChangeOwners()) {
    EXPECT_EQ(StatOf(BackupOf(tool)).st_uid, kNobody);
    EXPECT_EQ(restored.st_uid, kNobody);
  }
}

TEST_F(HostileSite, ARestoredFileKeepsItsOwnerGroupAndMode) {
  if (!MayChangeOwners())
    GTEST_SKIP() << "only root may give files to another owner";
  const std::string page = SiteFile("private/page.html", "for the web server only");
  ASSERT_EQ(chown(page.c_str(), kWebServer, kWebServer), 0);
  ASSERT_EQ(chmod(page.c_str(), 0640), 0);
  Watch({page});
  std::filesystem::remove(page);
  CheckAndFix();
  const struct stat restored = StatOf(page);
  EXPECT_EQ(restored.st_uid, kWebServer);
  EXPECT_EQ(restored.st_gid, kWebServer);
  EXPECT_EQ(restored.st_mode & 07777, 0640u);
  EXPECT_EQ(ReadAll(page), "for the web server only");
}

// A symbolic link in the place of a file or folder of the tree, pointing at a copy of the tree elsewhere
// that reading through the link would find equal to the backup copies.
struct LinkCase {
  const char* Tree;      // the folder added, under the test's root
  const char* Replaced;  // what the link replaces, under the test's root
  const char* Target;    // where it points, under the test's root
  std::vector<std::string> Damaged;
  bool Repaired;  // false where the link lies above the watched tree
};

void PrintTo(const LinkCase& c, std::ostream* out) {
  *out << c.Replaced << " -> " << c.Target << " (tree " << c.Tree << ")";
}

class LinkInTheTree : public HostileSite, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkInTheTree, IsDamageThatTheFixReplacesWithoutEverFollowingIt) {
  const LinkCase& c = GetParam();
  const std::vector<std::string> relative = {"index.html", "sub/deep/page.html", "sub/deep/more/x.css"};
  for (const std::string& file : relative) {
    SiteFile(file, "site " + file);
    // the other tree holds the same bytes with the same stamps
    std::filesystem::create_directories(std::filesystem::path(Outside + file).parent_path());
    WriteAll(Outside + file, "site " + file);
    SetMtime(Outside + file, StatOf(Site + file).st_mtim.tv_sec);
    if (MayChangeOwners()) {
      ASSERT_EQ(chown((Outside + file).c_str(), kNobody, kNobody), 0);
    }
  }
  AddTree(Root / c.Tree);
  const std::map<std::string, std::string> outsideBefore = Snapshot(Outside);
  RemoveTree(Root / c.Replaced);
  ASSERT_EQ(symlink((Root / c.Target).c_str(), (Root / c.Replaced).c_str()), 0);

  CheckNow();
  std::vector<std::string> expected;
  for (const std::string& file : c.Damaged)
    expected.push_back(Site + file + " - Doesn't exist");
  std::vector<std::string> alerts = Alerts();
  std::sort(alerts.begin(), alerts.end());
  EXPECT_EQ(alerts, expected);
  Guard.RunFix();

  EXPECT_EQ(Snapshot(Outside), outsideBefore);  // nothing written, created or removed there
  for (const std::string& file : c.Damaged)
    EXPECT_EQ(History(Site + file), c.Repaired ? "Doesn't exist (fixed)" : "Doesn't exist") << file;
  if (c.Repaired) {
    EXPECT_FALSE(S_ISLNK(StatOf(Root / c.Replaced).st_mode));
    for (const std::string& file : c.Damaged)
      EXPECT_EQ(ReadAll(Site + file), "site " + file);
    CheckNow();
    EXPECT_TRUE(AlertWindow.Rows.empty());
  } else {
    EXPECT_TRUE(S_ISLNK(StatOf(Root / c.Replaced).st_mode));
  }
}

INSTANTIATE_TEST_SUITE_P(
    AtEveryLevel, LinkInTheTree,
    ::testing::Values(
        LinkCase{
            "site", "site/sub/deep/page.html", "outside/sub/deep/page.html", {"sub/deep/page.html"}, true},
        LinkCase{"site", "site/sub/deep/page.html", "outside/no-such-file", {"sub/deep/page.html"}, true},
        LinkCase{
            "site", "site/sub/deep", "outside/sub/deep", {"sub/deep/more/x.css", "sub/deep/page.html"}, true},
        LinkCase{"site", "site/sub", "outside/sub", {"sub/deep/more/x.css", "sub/deep/page.html"}, true},
        // the top of the tree itself
        LinkCase{
            "site", "site", "outside", {"index.html", "sub/deep/more/x.css", "sub/deep/page.html"}, true},
        // above the watched tree: reported, but not the guard's to replace
        LinkCase{"site/sub/deep",
                 "site/sub",
                 "outside/sub",
                 {"sub/deep/more/x.css", "sub/deep/page.html"},
                 false}));

TEST_F(HostileSite, ALinkToAFileTheSiteMayNotReadIsNeverCopiedOut) {
  std::filesystem::create_directories(Root / "private");
  WriteAll(Root / "private/secret", "s3cret");
  ASSERT_EQ(chmod((Root / "private").c_str(), 0700), 0);
  SiteFile("page.html", "page");
  ASSERT_EQ(symlink((Root / "private/secret").c_str(), (Site + "secret.html").c_str()), 0);

  Watch({Site + "secret.html"});
  EXPECT_EQ(Dialogs.Errors,
            (std::vector<Message>{
                {"Error: File cannot be read: secret.html (Too many levels of symbolic links)", "Add files failed"}}));
  AddTree(Site);
  EXPECT_EQ(Table(), std::vector<std::string>{Site + "page.html | 0 KB | Not checked"});
  EXPECT_EQ(Dialogs.Errors.size(), 1u);
  for (const std::string& name : ListFolder(Data.Locations().BackupFolder))
    EXPECT_NE(ReadAll(Data.Locations().BackupFolder + name), "s3cret");
  // nobody else may look into the backup folder
  EXPECT_EQ(StatOf(Data.Locations().BackupFolder).st_mode & 0777, 0700u);

  // A file chosen through a linked folder is kept under its real folder.
  ASSERT_EQ(symlink(Site.c_str(), (Root / "alias").c_str()), 0);
  Watch({Root / "alias/page.html"});
  EXPECT_EQ(Table(), std::vector<std::string>{Site + "page.html | 0 KB | Not checked"});
}

TEST_F(HostileSite, ACopyCutShortIsNeverRestored) {
  // What an earlier version could leave after a crash: a short copy under the final name, which never got
  // the file's stamp. Every copy the guard finishes carries an even whole second; anything else is torn.
  const std::string original = PatternBytes(400000, 2);
  const std::string big = SiteFile("big.bin", original);
  SetMtime(big, Now - 3600);
  Watch({big});
  const std::time_t even = (Now - 7200) & ~std::time_t{1};
  const struct {
    const char* Stamp;
    timespec Modified;  // UTIME_OMIT: as the write left it
  } cases[] = {{"as written", {0, UTIME_OMIT}}, {"an odd second", {even + 1, 0}}, {"a part of a second", {even, 500000000}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Stamp);
    WriteAll(BackupOf(big), original.substr(0, 192 * 1024));
    const timespec times[2] = {{0, UTIME_OMIT}, c.Modified};
    ASSERT_EQ(utimensat(AT_FDCWD, BackupOf(big).c_str(), times, 0), 0);
    CheckAndFix();
    EXPECT_EQ(Alerts(), std::vector<std::string>{big + " - Date mismatch"});
    EXPECT_EQ(ReadAll(big), original);
    EXPECT_EQ(History(big), "Date mismatch");
    EXPECT_EQ(ListFolder(Site), std::vector<std::string>{"big.bin"});
  }
}

TEST_F(HostileSite, WithTheSitesDiskFullTheFileIsDeletedAndWrittenInPlace) {
  std::filesystem::create_directories(Site);
  SmallDisk disk(Site, 512 * 1024);
  if (!disk.Mounted())
    GTEST_SKIP() << "this process may not mount a file system";
  const std::string original = PatternBytes(300 * 1024, 3);
  const std::string page = SiteFile("page.bin", original);
  Watch({page});
  WriteAll(page, PatternBytes(300 * 1024, 4));
  Touch(page, 10);
  // The disk fills up: a second copy of the page no longer fits beside the damaged one.
  {
    const int fd = open((Site + "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
  }
  CheckAndFix();
  EXPECT_EQ(ReadAll(page), original);
  EXPECT_EQ(History(page), "Date mismatch (fixed)");
  EXPECT_EQ(ListFolder(Site), (std::vector<std::string>{"filler", "page.bin"}));  // no temporary file left
}

// Whoever may write the site makes a file a terabyte long: its copy, its comparisons and its restore take
// what its data takes, in no time. Both disks are small, so that a copy that wrote its holes out would fail
// here rather than fill the machine's disk.
TEST_F(HostileSite, ATerabyteSparseFileIsCopiedComparedAndRestoredByItsDataAlone) {
  std::filesystem::create_directories(Site);
  SmallDisk siteDisk(Site, 64 << 20);
  SmallDisk backupDisk(Data.Locations().BackupFolder, 64 << 20);
  if (!siteDisk.Mounted() || !backupDisk.Mounted())
    GTEST_SKIP() << "this process may not mount a file system";
  const std::string big = SiteFile("big.bin", "small");
  Watch({big});
  constexpr uint64_t kTerabyte = uint64_t{1} << 40;
  const std::string data = PatternBytes(100000);
  WriteSparse(big, kTerabyte, {{0, "small"}, {kTerabyte / 4, data}});
  const auto start = std::chrono::steady_clock::now();
  Guard.RunBackupNow();
  EXPECT_EQ(Dialogs.Errors, std::vector<Message>{});
  EXPECT_EQ(History(big), "Backup (OK)");
  EXPECT_EQ(static_cast<uint64_t>(StatOf(BackupOf(big)).st_size), kTerabyte);
  EXPECT_LE(AllocatedBytes(BackupOf(big)), AllocatedBytes(big) + 4096);
  CheckNow();
  EXPECT_EQ(History(big), "Checked (OK)");
  // Data where the copy has a hole, the stamp left as it was: found by the bytes, and mended.
  const std::time_t stamp = StatOf(big).st_mtim.tv_sec;
  {
    const int fd = open(big.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pwrite(fd, "defaced", 7, static_cast<off_t>(kTerabyte / 2)), 7);
    close(fd);
  }
  SetMtime(big, stamp);
  CheckAndFix();
  EXPECT_EQ(History(big), "File data changed (fixed)");
  EXPECT_EQ(static_cast<uint64_t>(StatOf(big).st_size), kTerabyte);
  EXPECT_LE(AllocatedBytes(big), AllocatedBytes(BackupOf(big)) + 4096);
  {
    const int fd = open(big.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string middle(7, 'x'), quarter(data.size(), 'x');
    EXPECT_EQ(pread(fd, middle.data(), middle.size(), static_cast<off_t>(kTerabyte / 2)), 7);
    EXPECT_EQ(pread(fd, quarter.data(), quarter.size(), static_cast<off_t>(kTerabyte / 4)),
              static_cast<ssize_t>(quarter.size()));
    close(fd);
    EXPECT_EQ(middle, std::string(7, '\0'));
    EXPECT_TRUE(quarter == data);
  }
  // A terabyte written out would take the best part of an hour.
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 60.0);
}

// The guard's disk keeps a twentieth free whatever the site holds: a copy that would cut into it is a
// failed copy, named as any other, and the old copy stays.
TEST_F(HostileSite, ACopyThatWouldCutIntoTheGuardsReserveIsRefusedAndNamed) {
  const std::string backups = Data.Locations().BackupFolder;
  SmallDisk backupDisk(backups, 2 << 20);  // 512 pages, 25 of them the reserve
  if (!backupDisk.Mounted())
    GTEST_SKIP() << "this process may not mount a file system";
  const std::string page = SiteFile("page.bin", PatternBytes(10000));
  Watch({page});
  ASSERT_EQ(Dialogs.Errors, std::vector<Message>{});
  const std::vector<std::string> copies = ListFolder(backups);
  ASSERT_EQ(copies.size(), 1u);
  // The page grows to nearly the whole of the guard's disk: it would fit, but not leave the reserve.
  WriteAll(page, PatternBytes(1980 * 1024, 2));
  Guard.RunBackupNow();
  EXPECT_EQ(
      Dialogs.Errors,
      (std::vector<Message>{
          {"Error: Unable to create backup file: " + page + " (No space left on device)", "Backup failed"}}));
  EXPECT_EQ(ReadAll(BackupOf(page)), PatternBytes(10000));
  EXPECT_EQ(ListFolder(backups), copies);  // no temporary file left
  // A new file as large is not added without its copy, and is named.
  Dialogs.Errors.clear();
  const std::string other = SiteFile("other.bin", PatternBytes(1980 * 1024, 3));
  Watch({other});
  ASSERT_EQ(Dialogs.Errors.size(), 1u);
  EXPECT_EQ(Dialogs.Errors[0].Text,
            "Error: Unable to create backup file: " + other + " (No space left on device)");
  EXPECT_EQ(Table(), std::vector<std::string>{page + " | 10 KB | Not checked"});
  EXPECT_EQ(ListFolder(backups), copies);
}

TEST_F(HostileSite, ARestoreWithNoRoomEvenInPlaceLeavesTheFileAsItWasAndSaysSo) {
  const std::string original = PatternBytes(300000);
  const std::string big = SiteFile("big.bin", original);
  Watch({big});
  WriteAll(big, "defaced");
  Touch(big, 10);
  CheckNow();
  std::filesystem::remove(Options().LogPath);
  {
    FileSizeLimit disk(100000);
    Guard.RunFix();
  }
  // Nothing is deleted or cut short before the room for the whole copy is known to be there.
  EXPECT_EQ(ReadAll(big), "defaced");
  EXPECT_EQ(History(big), "Date mismatch");
  EXPECT_EQ(ListFolder(Site), std::vector<std::string>{"big.bin"});  // no temporary file left
  EXPECT_EQ(Status.Panels[kStatusPanel], " Status: [NOT ALL FIXED]");
  EXPECT_EQ(Dialogs.Notices,
            (std::vector<Message>{{"Error: Unable to restore file: " + big + " (File too large)", "Fix failed"}}));
  // the file named as its alert was; the outcome line says not all was fixed
  EXPECT_EQ(ReadAll(Options().LogPath),
            "Not fixed [Mon 03 Jul 14:05]: " + big +
                " - File too large\r\n *** NOT ALL FIXED *** - WARNING: Not able to fix some files (restore "
                "failed)\r\n\r\n");
}

TEST_F(HostileSite, AFileInAFolderTheGuardMayNotWriteIsRestoredInPlace) {
  const std::string page = SiteFile("locked/page.html", "original");
  Watch({page});
  std::string expectedOwner;
  if (MayChangeOwners()) {
    // the site's own file, which the guard may write but whose owner, mode and stamp it may not set
    ASSERT_EQ(chown(page.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(page.c_str(), 0666), 0);
  }
  WriteAll(page, "defaced!");
  Touch(page, 10);
  ASSERT_EQ(chmod((Site + "locked").c_str(), 0555), 0);
  CheckNow();
  {
    WithoutRootOverrides asAnyUser;
    Guard.RunFix();
  }
  EXPECT_EQ(ReadAll(page), "original");
  EXPECT_EQ(ListFolder(Site + "locked"), std::vector<std::string>{"page.html"});
  if (MayChangeOwners()) {
    // The site's owner and mode stay, as the guard may not change them; but without its copy's stamp the
    // file is not what its copy is, and the fix says so rather than call it fixed.
    EXPECT_EQ(StatOf(page).st_uid, kNobody);
    EXPECT_EQ(StatOf(page).st_mode & 07777, 0666u);
    EXPECT_EQ(History(page), "Date mismatch");
    EXPECT_EQ(Dialogs.Notices, (std::vector<Message>{{"Error: Unable to restore file: " + page +
                                                          " (Operation not permitted)",
                                                      "Fix failed"}}));
  } else {
    EXPECT_EQ(History(page), "Date mismatch (fixed)");
  }
  chmod((Site + "locked").c_str(), 0755);
}

TEST_F(HostileSite, LeftoversOfAKilledRunAreRemovedAtStartUp) {
  const std::string temp = ".vostrelund-0123456789.tmp";
  Watch({SiteFile("a/page.html", "a"), SiteFile("b/c/other.html", "c")});
  const std::string backup = Data.Locations().BackupFolder;
  const std::string program = Data.Locations().ProgramFolder;
  for (const std::string& folder : {backup, program, Site + "a/"})
    WriteAll(folder + temp, "left over");
  // Not the program's temporary files, or not reached without a link: all stay.
  WriteAll(Site + "a/.vostrelund-01234.tmp", "someone's");
  WriteAll(Site + "a/page.tmp", "someone's");
  std::filesystem::create_directories(Site + "a/.vostrelund-abcdefghij.tmp");
  std::filesystem::create_directories(Outside + "c");
  WriteAll(Outside + "c/" + temp, "another user's");
  ASSERT_EQ(symlink((Outside + "c/" + temp).c_str(), (Site + "a/.vostrelund-zzzzzzzzzz.tmp").c_str()), 0);
  RemoveTree(Site + "b/c");
  ASSERT_EQ(symlink((Outside + "c").c_str(), (Site + "b/c").c_str()), 0);

  EXPECT_EQ(Data.RemoveLeftoverFiles(), 3u);
  EXPECT_FALSE(FileExists(backup + temp));
  EXPECT_FALSE(FileExists(program + temp));
  EXPECT_EQ(ListFolder(Site + "a"),
            (std::vector<std::string>{".vostrelund-01234.tmp", ".vostrelund-abcdefghij.tmp",
                                      ".vostrelund-zzzzzzzzzz.tmp", "page.html", "page.tmp"}));
  EXPECT_EQ(ReadAll(Outside + "c/" + temp), "another user's");
}

TEST_F(HostileSite, PathsLongerThanANameOrThanTheSystemTakesAreWatchedAndRestored) {
  // One path of about 300 bytes, and a tree 20 levels of 240-byte names deep (about 5,000 bytes), with a
  // file at every level.
  const std::string mid = MakeDeepFile(Site, {std::string(200, 'm')}, std::string(90, 'n') + ".html", "mid");
  std::vector<std::string> levels;
  std::vector<std::string> files = {mid};
  for (int i = 0; i < 20; ++i) {
    levels.push_back(std::string(250, static_cast<char>('a' + i)));
    files.push_back(
        MakeDeepFile(Site, levels, "f" + std::to_string(i) + ".html", "level " + std::to_string(i)));
  }
  ASSERT_GT(files.back().size(), 5000u);
  AddTree(Site);
  EXPECT_TRUE(Dialogs.Errors.empty());
  ASSERT_EQ(Data.Files().Size(), files.size());
  for (size_t i = 0; i < Data.Files().Size(); ++i)
    EXPECT_LE(Data.Files().BackupName(i).size(), 255u);
  CheckNow();
  EXPECT_TRUE(AlertWindow.Rows.empty());

  // The deeper half goes, folders and all; the fix makes every level again.
  RemoveTree(Site + levels[0] + "/" + levels[1]);
  CheckAndFix();
  EXPECT_EQ(AlertWindow.Rows.size(), 19u);
  for (size_t i = 1; i < files.size(); ++i)
    EXPECT_EQ(ReadAllDeep(files[i]), "level " + std::to_string(i - 1)) << i;
  CheckNow();
  EXPECT_TRUE(AlertWindow.Rows.empty());
}

TEST_F(HostileSite, AFileNameCannotForgeALogLine) {
  const std::string name = "x.html\r\nAlert [Mon 03 Jul 14:05]: index.html - Date mismatch\r\n *** FIXED ***";
  const std::string page = SiteFile(name, "page");
  Watch({page});
  WriteAll(page, "defaced");
  Touch(page, 10);
  CheckNow();
  const std::string log = ReadAll(Options().LogPath);
  EXPECT_EQ(log,
            "Alert [Mon 03 Jul 14:05]: " + Site +
                "x.html\\x0D\\x0AAlert [Mon 03 Jul 14:05]: index.html - Date mismatch\\x0D\\x0A *** FIXED ***"
                " - Date mismatch\r\n");

  // nor can a link in the log's place make the guard append to another file
  std::filesystem::create_directories(Outside);
  WriteAll(Outside + "victim", "untouched");
  std::filesystem::remove(Options().LogPath);
  ASSERT_EQ(symlink((Outside + "victim").c_str(), Options().LogPath.c_str()), 0);
  WriteAll(page, "defaced again");
  Touch(page, 20);
  Data.Files().SetActionHistory(0, "Checked (OK)");
  CheckNow();
  EXPECT_EQ(ReadAll(Outside + "victim"), "untouched");
}

TEST(LogText, EscapesWhatWouldBreakOrTurnALineTheEscapeItselfAndNothingElse) {
  const std::pair<std::string, std::string> cases[] = {
      {"/var/www/index.html", "/var/www/index.html"},
      {"C:\\site\\index.html", "C:\\x5Csite\\x5Cindex.html"},
      // a name that holds an escape's text and one that holds what it stands for read back apart
      {"x\\x0Ay.html", "x\\x5Cx0Ay.html"},
      {"x\ny.html", "x\\x0Ay.html"},
      {"a\r\nb", "a\\x0D\\x0Ab"},
      {"tab\there", "tab\\x09here"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7F"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},  // é stays
      {"nel\xC2\x85"
       "end",
       "nel\\u0085end"},                                    // a C1 line end
      {"line\xE2\x80\xA8sep", "line\\u2028sep"},            // the line separator
      {"evil\xE2\x80\xAElmth.exe", "evil\\u202Elmth.exe"},  // right-to-left override
      {"dash\xE2\x80\x94", "dash\xE2\x80\x94"},             // an em dash stays
      {"cut\xE2\x80", "cut\xE2\x80"},                       // a cut character is left as it is
  };
  for (const auto& [text, shown] : cases)
    EXPECT_EQ(LogText(text), shown) << shown;
}

}  // namespace
}  // namespace vostrelund::test
