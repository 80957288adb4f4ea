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
  const std::string a = SiteFile("a.html", "a"), b = SiteFile("b.html", "b");
  Watch({a, b});
  Options().CheckInterval = 45;
  ASSERT_TRUE(Data.SaveSettings().IsOk());
  const std::string list = ReadAll(Data.Locations().ListFile);
  const std::string settings = ReadAll(Data.Locations().SettingsFile);

  // A fresh start that cannot read either file: told, nothing loaded in their place is ever saved.
  const struct {
    const char* What;
    std::string Path;
  } files[] = {{"list", Data.Locations().ListFile}, {"settings", Data.Locations().SettingsFile}};
  for (const auto& file : files) {
    SCOPED_TRACE(file.What);
    RecordingStatus status;
    RecordingDialogs dialogs;
    ConfigData fresh(Data.Locations(), ByteOrder(), status, dialogs);
    Lock(file.Path);
    vostrelund::Status loaded;
    {
      WithoutRootOverrides asAnyUser;
      loaded = std::string(file.What) == "list" ? fresh.LoadFileList() : fresh.LoadSettings();
    }
    EXPECT_TRUE(loaded.IsIoError());
    EXPECT_EQ(loaded.Path(), file.Path);
    EXPECT_EQ(loaded.Reason(), "Permission denied");
    Unlock(file.Path, 0600);
    // What stands in for the file (an empty list, the defaults) never goes over it.
    if (std::string(file.What) == "list")
      EXPECT_FALSE(fresh.SaveFileList());
    else
      EXPECT_FALSE(fresh.SaveSettings().IsOk());
    EXPECT_EQ(ReadAll(Data.Locations().ListFile), list);
    EXPECT_EQ(ReadAll(Data.Locations().SettingsFile), settings);
    EXPECT_FALSE(dialogs.Errors.empty());
    // The fault gone, the next start finds everything.
    ConfigData later(Data.Locations(), ByteOrder(), status, dialogs);
    ASSERT_TRUE(later.LoadSettings().IsOk());
    ASSERT_TRUE(later.LoadFileList().IsOk());
    EXPECT_EQ(later.Files().Size(), 2u);
    EXPECT_EQ(later.CurrentSettings().CheckInterval, 45u);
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
  Guard.RunFix();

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

TEST_F(Failures, AddFolderStructureNamesAFolderItCannotReadAndAddsTheRest) {
  const std::string top = SiteFile("index.html", "home");
  SiteFile("closed/inner.html", "inner");
  const std::string open = SiteFile("open/page.html", "page");
  Lock(Site + "closed");
  {
    WithoutRootOverrides asAnyUser;
    Dialogs.FolderChoices.push_back(Root / "site");
    Editor.Addfolderstructure1Click();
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
  Editor.Deletefile1Click();
  EXPECT_EQ(Table(), (std::vector<std::string>{a + " | 0 KB | Not checked", b + " | 0 KB | Not checked"}));
  EXPECT_EQ(ReadAll(BackupOf(a)), "a");  // a list that still names the row keeps its copy
  ASSERT_EQ(Dialogs.Errors.size(), 1u);
  EXPECT_EQ(Dialogs.Errors[0].Text.rfind("Error: Vostrelund cannot save your file list: ", 0), 0u);
  EXPECT_TRUE(MainTimer.Active);

  // Saved, the copy goes with its row.
  std::filesystem::remove_all(Data.Locations().ListFile);
  Dialogs.Answers = {true};
  Editor.Deletefile1Click();
  EXPECT_EQ(Table(), std::vector<std::string>{b + " | 0 KB | Not checked"});
  EXPECT_FALSE(FileExists(BackupOf(a)));
}

}  // namespace
}  // namespace vostrelund::test
