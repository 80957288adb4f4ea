// What the guard does when the disk or the site fails it: every failure told with its file and reason,
// nothing lost, nothing called done that was not. The fault suite fails every system call in turn; these
// show the same rules on failures a test can make with plain files.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "checker/alert_log.h"
#include "guard_fixture.h"
#include "storage/list_file.h"
#include "storage/settings.h"

namespace vostrelund::test {
namespace {

using Message = RecordingDialogs::Message;

class Failures : public GuardTest {
 protected:
  // Closes a file or folder to anyone but root, and to root too while rights are dropped.
  static void Lock(const std::string& path) { ASSERT_EQ(chmod(path.c_str(), 0), 0); }
  static void Unlock(const std::string& path, mode_t mode) { ASSERT_EQ(chmod(path.c_str(), mode), 0); }
};

TEST_F(Failures, AStateFileThatCannotBeReadIsNeverTakenForEmptyNorWrittenOver) {
  SiteFile("a.html", "a");
  SiteFile("b.html", "b");
  AddTree(Root / "site");  // the chosen folder is kept beside the list
  Options().CheckInterval = 45;
  ASSERT_TRUE(Data.SaveSettings().IsOk());
  const FileLocations& at = Data.Locations();
  const auto contents = [&] {
    return ReadAll(at.ListFile) + "|" + ReadAll(at.SettingsFile) + "|" + ReadAll(at.ChosenFoldersFile);
  };
  const std::string before = contents();
  ASSERT_NE(ReadAll(at.ChosenFoldersFile), "");

  // A fresh start that cannot read one of them: told, and nothing loaded in its place is ever saved.
  enum class Kind { List, Settings, Trees };
  const struct {
    Kind Which;
    std::string Path;
  } files[] = {{Kind::List, at.ListFile}, {Kind::Settings, at.SettingsFile}, {Kind::Trees, at.ChosenFoldersFile}};
  for (const auto& file : files) {
    SCOPED_TRACE(file.Path);
    ConfigData fresh(at, ByteOrder());
    Lock(file.Path);
    vostrelund::Status loaded;
    {
      WithoutRootOverrides asAnyUser;
      loaded = file.Which == Kind::Settings ? fresh.LoadSettings() : fresh.LoadFileList();
    }
    EXPECT_TRUE(loaded.IsIoError());
    EXPECT_EQ(loaded.Path(), file.Path);
    EXPECT_EQ(loaded.Reason(), "Permission denied");
    Unlock(file.Path, 0600);
    // What stands in for the file (an empty list, the defaults, no chosen folder) never goes over it.
    if (file.Which == Kind::Settings) {
      EXPECT_EQ(fresh.SaveSettings().Path(), file.Path);
    } else if (file.Which == Kind::List) {
      EXPECT_EQ(fresh.SaveFileList().Path(), file.Path);
    } else {
      fresh.SaveFileList();
    }
    EXPECT_EQ(contents(), before);
    // The fault gone, the next start finds everything.
    ConfigData later(at, ByteOrder());
    ASSERT_TRUE(later.LoadSettings().IsOk());
    ASSERT_TRUE(later.LoadFileList().IsOk());
    EXPECT_EQ(later.Files().Size(), 2u);
    EXPECT_EQ(later.CurrentSettings().CheckInterval, 45u);
    EXPECT_EQ(later.TreeTopLength(Site + "sub/"), Site.size());
  }
}

TEST_F(Failures, AListThatCannotBeReadAgainKeepsTheRowsInMemory) {
  const std::string a = SiteFile("a.html", "a");
  Watch({a});
  Lock(Data.Locations().ListFile);
  vostrelund::Status reloaded;
  {
    WithoutRootOverrides asAnyUser;
    reloaded = Data.LoadFileList();  // as every showing of the configuration window does
  }
  Unlock(Data.Locations().ListFile, 0600);
  EXPECT_TRUE(reloaded.IsIoError());
  EXPECT_EQ(Table(), std::vector<std::string>{a + " | 0 KB | Not checked"});
}

TEST_F(Failures, AFixThatCannotRestoreEveryFileNamesThemAndMarksOnlyWhatItRestored) {
  Options().UseLog = true;
  Options().CheckData = true;
  const std::string good = SiteFile("good.html", "good"), torn = SiteFile("torn.html", "torn copy");
  Watch({good, torn});
  WriteAll(good, "defaced");
  WriteAll(torn, "defaced");
  // A copy that never got its file's stamp, as a crash leaves one: it must not be restored.
  const timespec odd[2] = {{0, UTIME_OMIT}, {(Now & ~std::time_t{1}) + 1, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, BackupOf(torn).c_str(), odd, 0), 0);
  CheckNow();
  AppendToLog(Options().LogPath, "");
  const FixReport report = Guard.RunFix();

  EXPECT_EQ(report.Restored, std::vector<std::string>{good});
  ASSERT_EQ(report.Failed.size(), 1u);
  EXPECT_EQ(report.Failed[0].Path(), torn);
  EXPECT_EQ(ReadAll(good), "good");
  EXPECT_EQ(ReadAll(torn), "defaced");
  EXPECT_EQ(History(good), "Size mismatch (fixed)");
  EXPECT_EQ(History(torn), "Date mismatch");  // its alert stays, and the next pass raises it again
  EXPECT_EQ(Status.Panels[kStatusPanel], " Status: [NOT ALL FIXED]");
  EXPECT_EQ(Dialogs.Notices, (std::vector<Message>{{"Error: Unable to restore file: " + torn +
                                                        " (its backup copy is incomplete)",
                                                    "Fix failed"}}));
  EXPECT_TRUE(Dialogs.Errors.empty());  // nothing waits for the user: the guard goes on
  const std::string log = ReadAll(Options().LogPath);
  const std::string tail = "Not fixed [Mon 03 Jul 14:05]: " + torn +
                           " - its backup copy is incomplete\r\n *** NOT ALL FIXED *** - WARNING: Not able to fix "
                           "some files (restore failed)\r\n\r\n";
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
  EXPECT_EQ(log.find("*** FIXED ***"), std::string::npos);
  EXPECT_TRUE(MainTimer.Active);
}

TEST_F(Failures, WithTheDiskFullDeletedFilesAreNamedNeverMadeEmpty) {
  std::filesystem::create_directories(Site);
  SmallDisk disk(Site, 512 * 1024);
  if (!disk.Mounted())
    GTEST_SKIP() << "this process may not mount a file system";
  const std::string a = SiteFile("sub/a.bin", PatternBytes(100000, 1));
  const std::string b = SiteFile("sub/b.bin", PatternBytes(100000, 2));
  Watch({a, b});
  std::filesystem::remove_all(Site + "sub");
  WriteAll(Site + "filler", "");
  {
    const int fd = open((Site + "filler").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
  }
  CheckNow();
  Guard.RunFix();
  // Nothing half made: no empty file owned by the guard where a page was, no temporary file.
  for (const std::string& path : {a, b}) {
    EXPECT_FALSE(FileExists(path)) << path;
    EXPECT_EQ(History(path), "Doesn't exist");
  }
  EXPECT_EQ(Status.Panels[kStatusPanel], " Status: [NOT ALL FIXED]");
  EXPECT_EQ(Dialogs.Notices,
            (std::vector<Message>{{"Error: These files could not be restored from their backup copies:\n" + a +
                                       " (No space left on device)\n" + b + " (No space left on device)",
                                   "Fix failed"}}));
}

TEST_F(Failures, ACopyIsNeverWrittenIntoAFileThatKeepsASetIdBit) {
  if (!MayChangeOwners())
    GTEST_SKIP() << "only root may give a file to another owner";
  const std::string original = "#!/bin/sh\necho hello\n";
  const std::string page = SiteFile("locked/run.cgi", original);
  Watch({page});
  // As root the bit goes with the damage; without the rights to clear it, the file is left alone and
  // named, never given the copy's bytes under its owner's set-id bit.
  for (const bool asRoot : {true, false}) {
    SCOPED_TRACE(asRoot ? "as root" : "without root's overrides");
    Dialogs.Notices.clear();
    WriteAll(page, "#!/bin/sh\necho defaced\n");
    ASSERT_EQ(chown(page.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chmod(page.c_str(), 06777), 0);  // the site's writer made it set-id, anyone's to write
    Touch(page, 10);
    ASSERT_EQ(chmod((Site + "locked").c_str(), 0555), 0);  // no temporary file beside it but for root
    CheckNow();
    if (asRoot) {
      Guard.RunFix();
    } else {
      WithoutRootOverrides asAnyUser;
      Guard.RunFix();
    }
    Unlock(Site + "locked", 0755);
    const bool setId = (StatOf(page).st_mode & 07000) != 0;
    if (asRoot) {
      EXPECT_FALSE(setId);
      EXPECT_EQ(ReadAll(page), original);
    } else {
      // the bit is the site's owner's to clear, not the guard's without its overrides
      EXPECT_TRUE(setId);
      EXPECT_NE(ReadAll(page), original);
      EXPECT_EQ(History(page), "Date mismatch");
      ASSERT_EQ(Dialogs.Notices.size(), 1u);
      EXPECT_NE(Dialogs.Notices[0].Text.find(page + " (Operation not permitted)"), std::string::npos);
    }
  }
}

TEST_F(Failures, AddFolderStructureNamesAFolderItCannotReadAndAddsTheRest) {
  const std::string top = SiteFile("index.html", "home");
  SiteFile("closed/inner.html", "inner");
  const std::string open = SiteFile("open/page.html", "page");
  Lock(Site + "closed");
  {
    WithoutRootOverrides asAnyUser;
    Commands.AddFolder(Root / "site");
  }
  Unlock(Site + "closed", 0755);
  EXPECT_EQ(Dialogs.Errors, (std::vector<Message>{{"Error: Folder cannot be read: " + Site +
                                                       "closed/ (Permission denied)",
                                                   "Add folders"}}));
  EXPECT_EQ(Table(), (std::vector<std::string>{top + " | 0 KB | Not checked", open + " | 0 KB | Not checked"}));
}

TEST_F(Failures, BackupNowNeverTakesAFileItCannotReadForAMissingOne) {
  const std::string a = SiteFile("a.html", "a"), b = SiteFile("b.html", "b");
  Watch({a, b});
  WriteAll(a, "new a");
  WriteAll(b, "new b");
  Lock(b);
  {
    WithoutRootOverrides asAnyUser;
    Guard.RunBackupNow();
  }
  Unlock(b, 0644);
  EXPECT_TRUE(Dialogs.Questions.empty());  // no "does not exist, remove it?"
  EXPECT_EQ(Dialogs.Errors, (std::vector<Message>{{"Error: These files cannot be read and keep their old "
                                                       "backup copies:\n" +
                                                       b + " (Permission denied)",
                                                   "Backup failed"}}));
  EXPECT_EQ(Table(), (std::vector<std::string>{a + " | 0 KB | Backup (OK)", b + " | 0 KB | Not checked"}));
  EXPECT_EQ(ReadAll(BackupOf(a)), "new a");
  EXPECT_EQ(ReadAll(BackupOf(b)), "b");
  EXPECT_NE(Status.Panels[kStatusPanel], " Status: [OK]");
  // the list saved with what was done
  Data.LoadFileList();
  EXPECT_EQ(History(a), "Backup (OK)");
}

TEST_F(Failures, RemoveKeepsRowsAndCopiesWhenTheListCannotBeSaved) {
  const std::string a = SiteFile("a.html", "a"), b = SiteFile("b.html", "b");
  Watch({a, b});
  const std::string list = ReadAll(Data.Locations().ListFile);
  // Nothing can be renamed over a folder: the list cannot be saved.
  std::filesystem::remove(Data.Locations().ListFile);
  std::filesystem::create_directories(Data.Locations().ListFile + "/keep");
  Config.Selected = {0};
  Dialogs.Answers = {true};
  Commands.RemoveSelected();
  EXPECT_EQ(Table(), (std::vector<std::string>{a + " | 0 KB | Not checked", b + " | 0 KB | Not checked"}));
  EXPECT_EQ(ReadAll(BackupOf(a)), "a");  // a list that still names the row keeps its copy
  ASSERT_EQ(Dialogs.Errors.size(), 1u);
  EXPECT_EQ(Dialogs.Errors[0].Text.rfind("Error: Vostrelund cannot save your file list: ", 0), 0u);
  EXPECT_TRUE(MainTimer.Active);

  // Saved, the copy goes with its row.
  std::filesystem::remove_all(Data.Locations().ListFile);
  Dialogs.Answers = {true};
  Commands.RemoveSelected();
  EXPECT_EQ(Table(), std::vector<std::string>{b + " | 0 KB | Not checked"});
  EXPECT_FALSE(FileExists(BackupOf(a)));
}

}  // namespace
}  // namespace vostrelund::test
