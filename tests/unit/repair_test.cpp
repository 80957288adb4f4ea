/*
 * Exercises the guard's alert, fix and backup-now paths through the GuardTest fixture, which
 * supplies a site folder, watched files with backups, recorded dialogs, windows, timer and status
 * panels. Each test shapes files on disk, runs a check pass, a fix or a backup-now on Guard, then
 * compares what the recording doubles saw, the log's text, the list table and the files left
 * behind. The Alerts and Fix fixtures turn the log on before each test, and Alerts also watches
 * three pages. Order matters across calls: a fix acts on the alert rows a check pass left, and old
 * copies a backup-now set aside go only in later timer passes.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "checker/alert_log.h"
#include "guard_fixture.h"
#include "platform/file_system.h"

namespace vostrelund::test {
namespace {

using Message = RecordingDialogs::Message;

// Three small site pages, watched and logged, shared by every alert test; Paths keeps them in the
// order the rows and log lines are expected.
class Alerts : public GuardTest {
 protected:
  // Each page's content is its own file name, so a later write of other text changes its size.
  void SetUp() override {
    for (const char* name : {"a.html", "b.html", "c.html"})
      Paths.push_back(SiteFile(name, name));
    Watch(Paths);
    Options().UseLog = true;
  }
  // Reads the log at the path in the guard's current settings, so a test that moves LogPath reads
  // the new place.
  std::string Log() const { return ReadAll(Options_().LogPath); }
  const Settings& Options_() const { return Data.CurrentSettings(); }
  // Builds one expected log line: the fixed stamp, the path, " - ", the alert text and a CRLF
  // ending.
  std::string Line(const std::string& path, const std::string& alert) const {
    return "Alert [Mon 03 Jul 14:05]: " + path + " - " + alert + "\r\n";
  }
  std::vector<std::string> Paths;
};

// "changed!" is eight bytes where each page held six, so all three rows read "Size mismatch"; the
// three alerts share one showing and one sound, and get one log line each, in Paths order.
TEST_F(Alerts, APassWithThreeAlertsShowsTheDialogOnceAndLogsThreeLines) {
  for (const std::string& path : Paths)
    WriteAll(path, "changed!");
  Guard.RunCheckPass(false, true, false, false);
  EXPECT_EQ(AlertWindow.Showings, 1);
  EXPECT_EQ(AlertWindow.Sounds, std::vector<std::string>{Options().SoundPath});
  EXPECT_TRUE(AlertWindow.TimerActive);
  EXPECT_EQ(AlertWindow.Rows,
            (std::vector<AlertRow>{
                {Paths[0], "Size mismatch"}, {Paths[1], "Size mismatch"}, {Paths[2], "Size mismatch"}}));
  EXPECT_EQ(Log(), Line(Paths[0], "Size mismatch") + Line(Paths[1], "Size mismatch") +
                       Line(Paths[2], "Size mismatch"));
  // The guard's own alert list must hold the same rows the window shows.
  EXPECT_EQ(Guard.Alerts().Rows(), AlertWindow.Rows);
}

// Paths[0]'s history already says "Doesn't exist", so its repeat is not logged; Paths[1]'s history
// carries the "(fixed)" mark, so the same alert counts as new and is appended after the earlier
// text.
TEST_F(Alerts, ARepeatedAlertIsLoggedOnlyWhenTheLogIsGoneOrTheRowWasFixed) {
  std::filesystem::remove(Paths[0]);
  Data.Files().SetActionHistory(0, "Doesn't exist");
  Data.Files().SetActionHistory(1, "Doesn't exist (fixed)");
  std::filesystem::remove(Paths[1]);
  AppendToLog(Options().LogPath, "earlier\n");
  Guard.RunCheckPass(true, false, false, false);
  EXPECT_EQ(Log(), "earlier\r\n" + Line(Paths[1], "Doesn't exist"));
  EXPECT_EQ(AlertWindow.Rows.size(), 2u);  // the repeat is an alert all the same
  EXPECT_EQ(History(Paths[0]), "Doesn't exist");
  // An alert leaves the guard's config disabled.
  EXPECT_FALSE(Config.Enabled);

  // With the log deleted, Paths[0]'s repeat is written first and its line recreates the file;
  // Paths[1], whose history lost the mark in the first pass, then meets an existing log and is not
  // written.
  std::filesystem::remove(Options().LogPath);
  Guard.RunCheckPass(true, false, false, false);
  EXPECT_EQ(Log(), Line(Paths[0], "Doesn't exist"));  // the line creates the log again
}

// Logging off writes no file at all.
TEST_F(Alerts, NoLogIsTouchedWhenLoggingIsOffOrItsFolderIsMissing) {
  WriteAll(Paths[0], "changed");
  Options().UseLog = false;
  Guard.RunCheckPass(false, true, false, false);
  EXPECT_FALSE(FileExists(Options().LogPath));
  Options().UseLog = true;
  // A log path in a missing folder is skipped without an error dialog, while the alert itself
  // still shows.
  Options().LogPath = Root / "no-such-folder/vostrelund.log";
  Guard.RunCheckPass(false, true, false, false);
  EXPECT_EQ(AlertWindow.Rows.size(), 1u);
  EXPECT_TRUE(Dialogs.Errors.empty());
}

TEST_F(Alerts, UseSoundOffPlaysNothingAndASecondPassDoesNotSoundAgain) {
  WriteAll(Paths[0], "changed");
  Options().UseSound = false;
  Guard.RunCheckPass(false, true, false, false);
  // With UseSound off the alert shows but plays nothing.
  EXPECT_TRUE(AlertWindow.Sounds.empty());
  Options().UseSound = true;
  WriteAll(Paths[1], "changed");
  Guard.RunCheckPass(false, true, false, false);  // the dialog is still up
  // A pass that finds the window still up fills it with its rows without showing it again or
  // sounding, even with sound back on.
  EXPECT_TRUE(AlertWindow.Sounds.empty());
  EXPECT_EQ(AlertWindow.Showings, 1);
  EXPECT_EQ(AlertWindow.Rows.size(), 2u);  // only the second pass's alerts
}

// The stamp is weekday, two-digit day, month name and HH:MM: "Mon 03 Jul 04:05" is 3+1+2+1+3+1+5 =
// 16 characters.
TEST(LogStamp, IsSixteenCharactersOfEnglishNames) {
  std::tm t{};
  t.tm_year = 2023 - 1900;
  // tm_mon counts from 0, so 6 is July and, below, 11 is December.
  t.tm_mon = 6;
  t.tm_mday = 3;
  t.tm_hour = 4;
  t.tm_min = 5;
  // -1 lets mktime decide daylight time, so the local wall time comes back unchanged in the stamp.
  t.tm_isdst = -1;
  EXPECT_EQ(LogStamp(std::mktime(&t)), "Mon 03 Jul 04:05");
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 23;
  t.tm_min = 59;
  EXPECT_EQ(LogStamp(std::mktime(&t)), "Sun 31 Dec 23:59");
}

// Fix tests start with the log on; each test watches its own files.
class Fix : public GuardTest {
 protected:
  void SetUp() override { Options().UseLog = true; }
};

// remove_all takes the folders too, so the fix must recreate deep/er before copying the page back.
TEST_F(Fix, RestoresADeletedFileWithItsFoldersAndTheCopysStamp) {
  const std::string page = SiteFile("deep/er/page.html", "original");
  Watch({page});
  std::filesystem::remove_all(Site + "deep");
  // An empty log made first lets the later comparison cover the whole log text.
  AppendToLog(Options().LogPath, "");
  Guard.RunCheckPass(true, false, false, false);
  ASSERT_EQ(AlertWindow.Rows, (std::vector<AlertRow>{{page, "Doesn't exist"}}));
  Guard.RunFix();
  EXPECT_EQ(ReadAll(page), "original");
  File restored = File::OpenForReading(page);
  File backup = File::OpenForReading(BackupOf(page));
  // The restored file takes the backup's modification stamp, not the time of the fix.
  EXPECT_EQ(restored.ModificationStamp(), backup.ModificationStamp());
  EXPECT_EQ(History(page), "Doesn't exist (fixed)");
  EXPECT_EQ(Status.Panels[kStatusPanel], " Status: [FIXED]");
  EXPECT_FALSE(AlertWindow.Visible);
  EXPECT_TRUE(Config.Enabled);
  EXPECT_TRUE(MainTimer.Active);
  // With one row, progress goes from 0 straight to 100 and the status shows the restored path
  // after "Initializing...".
  EXPECT_EQ(FixWindow.Positions, (std::vector<int>{0, 100}));
  EXPECT_EQ(FixWindow.Statuses, (std::vector<std::string>{"Initializing...", page}));
  EXPECT_FALSE(FixWindow.Visible);
  EXPECT_EQ(ReadAll(Options().LogPath),
            "Alert [Mon 03 Jul 14:05]: " + page + " - Doesn't exist\r\n *** FIXED ***\r\n\r\n");
  // saved with the mark
  Data.LoadFileList();
  // Reloading the list from disk shows the "(fixed)" mark was saved, not only kept in memory.
  EXPECT_EQ(History(page), "Doesn't exist (fixed)");
}

// a keeps its content but loses its backup, so its alert is "NO BACKUP FOUND!"; b and c change
// size and are the only ones restored.
TEST_F(Fix, AMissingBackupTurnsTheOutcomeIntoAWarningAndTheOthersAreRestored) {
  const std::string a = SiteFile("a", "a"), b = SiteFile("b", "b"), c = SiteFile("c", "c");
  Watch({a, b, c});
  std::filesystem::remove(BackupOf(a));
  WriteAll(b, "bb");
  WriteAll(c, "cc");
  AppendToLog(Options().LogPath, "");
  Guard.RunCheckPass(false, true, false, false);
  Guard.RunFix();
  EXPECT_EQ(ReadAll(b), "b");
  EXPECT_EQ(ReadAll(c), "c");
  EXPECT_EQ(ReadAll(a), "a");  // untouched
  EXPECT_EQ(History(a), "NO BACKUP FOUND!");
  EXPECT_EQ(History(b), "Size mismatch (fixed)");
  // a never appears among the fix window's statuses, having no copy to restore.
  EXPECT_EQ(FixWindow.Statuses, (std::vector<std::string>{"Initializing...", b, c}));
  // a's alert stands: the status does not call the whole fixed, as the log's warning does not
  EXPECT_EQ(Status.Panels[kStatusPanel], " Status: [NOT ALL FIXED]");
  EXPECT_TRUE(Dialogs.Notices.empty());  // nothing failed: the file had no copy, and said so at its alert
  const std::string log = ReadAll(Options().LogPath);
  const std::string warning =
      " *** FIXED *** - WARNING: Not able to fix some files (no backup found)\r\n\r\n";
  // Asserted first so substr never starts before the log's beginning.
  ASSERT_GE(log.size(), warning.size());
  EXPECT_EQ(log.substr(log.size() - warning.size()), warning);
}

// A fix of many files restores them in batches made durable together: every restore it reports holds
// its copy, and the files it could not restore, whether it knew before a restore began (a copy cut short)
// or only when the restore should take the file's place (a folder there that is not empty), are named in
// the order of their alerts, nothing left behind in the site.
TEST_F(Fix, ManyFilesAreRestoredInBatchesAndTheFailuresNamedInTheirOrder) {
  Options().CheckData = true;
  std::vector<std::string> pages;
  // Even indices go to a/, odd to b/, 40 each; the offset of 100 gives every name three digits.
  for (int i = 0; i < 80; ++i)
    pages.push_back(SiteFile((i % 2 == 0 ? "a/" : "b/") + std::to_string(100 + i) + ".html",
                             "page " + std::to_string(i)));
  Watch(pages);
  for (const std::string& page : pages)
    WriteAll(page, "defaced");
  const std::vector<std::string> torn = {pages[10], pages[51]};
  // The first entry leaves the access time as it is; the second sets the modification time to Now
  // with its low bit cleared plus one, an odd second: Now 1000 or 1001 both give 1001.
  const timespec odd[2] = {{0, UTIME_OMIT}, {(Now & ~std::time_t{1}) + 1, 0}};
  for (const std::string& page : torn)
    ASSERT_EQ(utimensat(AT_FDCWD, BackupOf(page).c_str(), odd, 0), 0);
  // pages[33] is odd, so the blocked folder sits in b/ and keeps b/ at 40 entries.
  const std::string blocked = pages[33];
  std::filesystem::remove(blocked);
  std::filesystem::create_directories(blocked);
  WriteAll(blocked + "/inside", "kept");
  CheckNow();
  // The blocked page raises its alert too, so every page has a row.
  ASSERT_EQ(AlertWindow.Rows.size(), pages.size());

  const FixReport report = Guard.RunFix();
  std::vector<std::string> restored, failed;
  // Splits the rows in alert order: the two torn pages and the blocked one are expected in
  // report.Failed, the rest in report.Restored, each list in that same order.
  for (const AlertRow& row : AlertWindow.Rows) {
    if (row.Path == blocked || std::find(torn.begin(), torn.end(), row.Path) != torn.end())
      failed.push_back(row.Path);
    else
      restored.push_back(row.Path);
  }
  EXPECT_EQ(report.Restored, restored);
  std::vector<std::string> named;
  for (const vostrelund::Status& failure : report.Failed)
    named.push_back(failure.Path());
  EXPECT_EQ(named, failed);
  for (const std::string& page : restored) {
    EXPECT_EQ(ReadAll(page), ReadAll(BackupOf(page))) << page;
    EXPECT_EQ(File::OpenForReading(page).ModificationStamp(),
              File::OpenForReading(BackupOf(page)).ModificationStamp());
  }
  // A failed page keeps its defaced text: no partial restore reaches it.
  for (const std::string& page : torn)
    EXPECT_EQ(ReadAll(page), "defaced");
  EXPECT_EQ(ReadAll(blocked + "/inside"), "kept");
  // Each folder holds exactly its 40 names and no temporary left by a batch.
  for (const char* folder : {"a", "b"}) {
    for (const std::string& name : ListFolder(Site + folder))
      EXPECT_FALSE(IsTemporaryName(name)) << name;
    EXPECT_EQ(ListFolder(Site + folder).size(), 40u);
  }
  EXPECT_EQ(Status.Panels[kStatusPanel], " Status: [NOT ALL FIXED]");
}

// An empty fix still writes the FIXED marker, saves the list file and restarts the timer.
TEST_F(Fix, WithNoAlertRowsStillEndsAsAFix) {
  AppendToLog(Options().LogPath, "");
  Guard.RunFix();
  EXPECT_EQ(Status.Panels[kStatusPanel], " Status: [FIXED]");
  EXPECT_EQ(ReadAll(Options().LogPath), " *** FIXED ***\r\n\r\n");
  EXPECT_TRUE(FileExists(Data.Locations().ListFile));
  EXPECT_TRUE(MainTimer.Active);
}

class BackupNow : public GuardTest {};

// a grows from 1023 to 1024 bytes before the run; the backup takes the damaged text, and the next
// check pass calls it OK.
TEST_F(BackupNow, CopiesEveryFileAndMakesItTheNewReference) {
  const std::string a = SiteFile("a", std::string(1023, 'a'));
  const std::string b = SiteFile("b", "b");
  Watch({a, b});
  WriteAll(a, std::string(1024, 'A'));  // damaged before the run: it becomes the reference
  Guard.RunBackupNow();
  EXPECT_EQ(Table(), (std::vector<std::string>{a + " | 2 KB | Backup (OK)", b + " | 0 KB | Backup (OK)"}));
  EXPECT_EQ(ReadAll(BackupOf(a)), std::string(1024, 'A'));
  // Two files give progress 0, 50, 100: one step of 100/2 per file.
  EXPECT_EQ(BackupWindow.Positions, (std::vector<int>{0, 50, 100}));
  EXPECT_EQ(BackupWindow.Statuses, (std::vector<std::string>{"Initializing...", a, b}));
  EXPECT_FALSE(BackupWindow.Visible);
  EXPECT_EQ(Status.Panels[kStatusPanel], " Status: [OK]");
  EXPECT_TRUE(MainTimer.Active);
  Guard.RunCheckPass(true, true, false, false);
  EXPECT_EQ(History(a), "Checked (OK)");
}

// Replaced copies are set aside as temporaries in the backup folder and removed later by the
// timer, not during the run.
TEST_F(BackupNow, OldCopiesGoLittleByLittleAfterTheTimerPasses) {
  std::vector<std::string> paths;
  for (int i = 0; i < 30; ++i)
    paths.push_back(SiteFile("page" + std::to_string(i) + ".html", "old " + std::to_string(i)));
  Watch(paths);
  for (const std::string& path : paths)
    WriteAll(path, ReadAll(path) + " and new");
  Guard.RunBackupNow();
  for (const std::string& path : paths)
    EXPECT_EQ(ReadAll(BackupOf(path)), ReadAll(path));
  const auto temporaries = [&] {
    const std::vector<std::string> names = ListFolder(Data.Locations().BackupFolder);
    return std::count_if(names.begin(), names.end(), [](const std::string& n) { return IsTemporaryName(n); });
  };
  EXPECT_EQ(temporaries(), 30);             // the old copies, waiting
  EXPECT_EQ(Data.RemoveDiscarded(0), 29u);  // a budget of nothing still removes one
  // Each timer pass removes what its budget allows, at least one: on a busy machine that takes more
  // passes than on an idle one, but never more passes than copies.
  auto left = temporaries();
  // At most 29 passes, one per temporary left, and each must shrink the count.
  for (int pass = 0; pass < 29 && left > 0; ++pass) {
    Guard.TimerTicks = 300000;
    Guard.MainTimerTimer();
    EXPECT_LT(temporaries(), left);
    left = temporaries();
  }
  EXPECT_EQ(left, 0);
  // Only the 30 current copies remain.
  EXPECT_EQ(ListFolder(Data.Locations().BackupFolder).size(), 30u);
}

// b and c are missing one after the other; two yes answers drop both rows and their copies, and
// the count panel falls from 4 to 2.
TEST_F(BackupNow, TwoMissingFilesInARowAnsweredYesAreBothRemoved) {
  std::vector<std::string> paths;
  for (const char* name : {"a", "b", "c", "d"})
    paths.push_back(SiteFile(name, name));
  Watch(paths);
  std::filesystem::remove(paths[1]);
  std::filesystem::remove(paths[2]);
  Dialogs.Answers = {true, true};
  Guard.RunBackupNow();
  EXPECT_EQ(
      Dialogs.Questions,
      (std::vector<Message>{
          {"Original file " + paths[1] + " does not exist, remove it from backup list now?", "Backup failed"},
          {"Original file " + paths[2] + " does not exist, remove it from backup list now?",
           "Backup failed"}}));
  // Both questions offer yes as the default.
  EXPECT_EQ(Dialogs.QuestionDefaultsYes, (std::vector<bool>{true, true}));
  EXPECT_EQ(Table(), (std::vector<std::string>{paths[0] + " | 0 KB | Backup (OK)",
                                               paths[3] + " | 0 KB | Backup (OK)"}));
  EXPECT_FALSE(FileExists(BackupOf(paths[1])));
  EXPECT_FALSE(FileExists(BackupOf(paths[2])));
  EXPECT_EQ(Status.Panels[kFileCountPanel], " 2 file(s)");
}

TEST_F(BackupNow, ManyRowsTakeTheirCopiesAndQuestionsInListOrder) {
  // More rows than are copied ahead of the list, missing files among them: each question comes in its
  // row's turn, with every row before it settled, and each row ends with its own file's copy.
  std::vector<std::string> paths;
  for (int i = 0; i < 150; ++i)
    paths.push_back(SiteFile("page" + std::to_string(1000 + i), "old " + std::to_string(i)));
  Watch(paths);
  for (const std::string& path : paths)
    WriteAll(path, "new " + path);
  std::filesystem::remove(paths[70]);
  std::filesystem::remove(paths[140]);
  std::vector<std::string> settledAtQuestion;
  // Runs while each question is up: the first call reads row 69's history, the second row 139's,
  // the rows just before the missing files.
  Dialogs.WhileOpen = [&] {
    settledAtQuestion.push_back(History(paths[settledAtQuestion.empty() ? 69 : 139]));
  };
  // Yes for 70 drops that row; no for 140 keeps it as "Not checked" with its old copy "old 140".
  Dialogs.Answers = {true, false};
  Guard.RunBackupNow();
  Dialogs.WhileOpen = nullptr;
  EXPECT_EQ(Dialogs.Questions,
            (std::vector<Message>{
                {"Original file " + paths[70] + " does not exist, remove it from backup list now?",
                 "Backup failed"},
                {"Original file " + paths[140] + " does not exist, remove it from backup list now?",
                 "Backup failed"}}));
  EXPECT_EQ(settledAtQuestion, (std::vector<std::string>{"Backup (OK)", "Backup (OK)"}));
  std::vector<std::string> expected;
  for (size_t i = 0; i < paths.size(); ++i) {
    if (i == 70)
      continue;
    expected.push_back(paths[i] + " | 0 KB | " + (i == 140 ? "Not checked" : "Backup (OK)"));
    EXPECT_EQ(ReadAll(BackupOf(paths[i])), i == 140 ? "old 140" : "new " + paths[i]) << i;
  }
  EXPECT_EQ(Table(), expected);
  EXPECT_EQ(Dialogs.Errors, std::vector<Message>{});
}

TEST_F(BackupNow, AMissingFileAnsweredNoStaysAsItWas) {
  const std::string a = SiteFile("a", "a");
  Watch({a});
  std::filesystem::remove(a);
  Dialogs.Answers = {false};
  Guard.RunBackupNow();
  EXPECT_EQ(Table(), std::vector<std::string>{a + " | 0 KB | Not checked"});
  EXPECT_TRUE(FileExists(BackupOf(a)));
}

// big is 300000 bytes, above the 100000 limit held inside the block, so its copy fails; a's copy,
// earlier in the list, is kept, c's later one is not, and the list file is not rewritten.
TEST_F(BackupNow, AFailedCopyEndsTheRunWithoutSavingAndKeepsTheOldCopy) {
  const std::string a = SiteFile("a", "a");
  const std::string big = SiteFile("big", PatternBytes(300000));
  const std::string c = SiteFile("c", "c");
  Watch({a, big, c});
  const std::string listBefore = ReadAll(Data.Locations().ListFile);
  WriteAll(a, "new a");
  WriteAll(big, PatternBytes(300000, 3));
  WriteAll(c, "new c");  // its copy may be written before big's fails: it must not be kept
  {
    FileSizeLimit disk(100000);
    Guard.RunBackupNow();
  }
  EXPECT_EQ(Dialogs.Errors,
            (std::vector<Message>{
                {"Error: Unable to create backup file: " + big + " (File too large)", "Backup failed"}}));
  EXPECT_EQ(ReadAll(BackupOf(a)), "new a");
  EXPECT_EQ(ReadAll(BackupOf(big)), PatternBytes(300000));
  EXPECT_EQ(ReadAll(BackupOf(c)), "c");
  const std::vector<std::string> names = ListFolder(Data.Locations().BackupFolder);
  EXPECT_EQ(
      std::count_if(names.begin(), names.end(), [](const std::string& n) { return IsTemporaryName(n); }),
      1);  // a's old copy, waiting to be removed, and nothing else
  EXPECT_EQ(Table(), (std::vector<std::string>{a + " | 0 KB | Backup (OK)", big + " | 293 KB | Not checked",
                                               c + " | 0 KB | Not checked"}));
  EXPECT_EQ(ReadAll(Data.Locations().ListFile), listBefore);
  EXPECT_FALSE(BackupWindow.Visible);
  EXPECT_TRUE(MainTimer.Active);
}

// b is missing, so a question opens; while it is up, a folder with a child takes a's backup name,
// cleared before the run, so a's new copy cannot take it and the run stops with "Is a directory".
TEST_F(BackupNow, CopiesThatCannotTakeTheirNamesEndTheRunWithoutSaving) {
  const std::string a = SiteFile("a", "a");
  const std::string b = SiteFile("b", "b");
  Watch({a, b});
  const std::string listBefore = ReadAll(Data.Locations().ListFile);
  WriteAll(a, "new a");
  std::filesystem::remove(b);
  // While the question about b is up, something takes the name a's new copy waits for.
  Dialogs.WhileOpen = [&] { std::filesystem::create_directories(Data.BackupPath(a) + "/keep"); };
  Dialogs.Answers = {false};
  std::filesystem::remove(BackupOf(a));
  Guard.RunBackupNow();
  EXPECT_EQ(Dialogs.Errors,
            (std::vector<Message>{
                {"Error: Unable to create backup file: " + a + " (Is a directory)", "Backup failed"}}));
  EXPECT_EQ(ReadAll(Data.Locations().ListFile), listBefore);
  EXPECT_FALSE(BackupWindow.Visible);
  EXPECT_TRUE(MainTimer.Active);
  Dialogs.WhileOpen = nullptr;
}

// With the folder gone the first copy fails with ENOENT, and the run still restarts the timer.
TEST_F(BackupNow, WithoutTheBackupFolderTheFirstCopyFails) {
  const std::string a = SiteFile("a", "a");
  Watch({a});
  std::filesystem::remove_all(Data.Locations().BackupFolder);
  Guard.RunBackupNow();
  EXPECT_EQ(
      Dialogs.Errors,
      (std::vector<Message>{
          {"Error: Unable to create backup file: " + a + " (No such file or directory)", "Backup failed"}}));
  EXPECT_TRUE(MainTimer.Active);
}

// With no rows the window opens and closes once, an empty list file is written and the status
// reads OK.
TEST_F(BackupNow, AnEmptyListOpensAndClosesTheWindowAndSaves) {
  Guard.RunBackupNow();
  EXPECT_EQ(BackupWindow.Shows, 1);
  EXPECT_FALSE(BackupWindow.Visible);
  EXPECT_EQ(ReadAll(Data.Locations().ListFile), "");
  EXPECT_EQ(Status.Panels[kStatusPanel], " Status: [OK]");
}

}  // namespace
}  // namespace vostrelund::test
