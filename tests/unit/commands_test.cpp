// The operations as commands: explicit inputs, a policy for their questions, a report of each file.
#include <filesystem>

#include "guard_fixture.h"

namespace vostrelund::test {
namespace {

class BackupNowCommand : public GuardTest {};

TEST_F(BackupNowCommand, KeepRowAsksNothingKeepsTheRowAndNamesTheFile) {
  const std::string a = SiteFile("a.html", "a"), b = SiteFile("b.html", "b"), c = SiteFile("c.html", "c");
  Watch({a, b, c});
  std::filesystem::remove(b);
  WriteAll(c, "c2");
  const BackupReport report = Guard.RunBackupNow(MissingFiles::KeepRow);
  EXPECT_TRUE(Dialogs.Questions.empty());
  EXPECT_EQ(report.Copied, (std::vector<std::string>{a, c}));
  EXPECT_EQ(report.Missing, std::vector<std::string>{b});
  EXPECT_FALSE(report.CopiedEverything());
  EXPECT_EQ(Table().size(), 3u);
  EXPECT_TRUE(FileExists(BackupOf(b)));  // a row kept keeps its copy
  EXPECT_EQ(ReadAll(BackupOf(c)), "c2");
  // Told, and the status does not say OK for a run that left a file out.
  ASSERT_EQ(Dialogs.Errors.size(), 1u);
  EXPECT_EQ(Dialogs.Errors[0].Text, "Error: These files do not exist and stay on the list:\n" + b);
  EXPECT_NE(Status.Panels[kStatusPanel], " Status: [OK]");
}

TEST_F(BackupNowCommand, OnlyTheRowsAskedForGetNewCopiesAsRowsBeforeThemGo) {
  const std::string a = SiteFile("a.html", "a"), b = SiteFile("b.html", "b"), c = SiteFile("c.html", "c");
  Watch({a, b, c});
  std::filesystem::remove(a);
  WriteAll(b, "b2");
  WriteAll(c, "c2");
  // Rows 0 and 2: the missing row 0 is removed at the question, and row 2 is then the second row.
  Dialogs.Answers = {true};
  const std::vector<size_t> rows{0, 2};
  const BackupReport report = Guard.RunBackupNow(MissingFiles::Ask, &rows);
  EXPECT_EQ(report.Removed, std::vector<std::string>{a});
  EXPECT_EQ(report.Copied, std::vector<std::string>{c});
  EXPECT_EQ(ReadAll(BackupOf(c)), "c2");
  EXPECT_EQ(ReadAll(BackupOf(b)), "b");  // not asked for: the old copy stands
  EXPECT_EQ(Table(), (std::vector<std::string>{b + " | 0 KB | Not checked", c + " | 0 KB | Backup (OK)"}));
  EXPECT_TRUE(report.CopiedEverything());
}

TEST_F(BackupNowCommand, AFailedCopyEndsTheRunAndIsInTheReport) {
  const std::string a = SiteFile("a.html", "a");
  Watch({a});
  WriteAll(a, "a2");
  {
    FileSizeLimit disk(0);  // no byte can be written
    const BackupReport report = Guard.RunBackupNow(MissingFiles::KeepRow);
    ASSERT_EQ(report.Failed.size(), 1u);
    EXPECT_EQ(report.Failed[0].Path(), a);
    EXPECT_TRUE(report.Copied.empty());
    EXPECT_FALSE(report.CopiedEverything());
  }
  EXPECT_EQ(ReadAll(BackupOf(a)), "a");
}

class AddAgain : public GuardTest {};

TEST_F(AddAgain, ACommandThatMayBeRepeatedLeavesAWatchedFileAndItsCopyAlone) {
  const std::string page = SiteFile("page.html", "good");
  Watch({page});
  WriteAll(page, "defaced");
  // The configuration window takes the file as it is now: the user chose it.
  Editor.SetKeepListed(true);
  AddReport report = Editor.AddFiles({page});
  EXPECT_EQ(report.AlreadyWatched, std::vector<std::string>{page});
  EXPECT_TRUE(report.Added.empty());
  EXPECT_EQ(ReadAll(BackupOf(page)), "good");
  report = Editor.AddFolderTree(Site);
  EXPECT_EQ(report.AlreadyWatched, std::vector<std::string>{page});
  EXPECT_EQ(ReadAll(BackupOf(page)), "good");
  Editor.SetKeepListed(false);
  report = Editor.AddFiles({page});
  EXPECT_EQ(report.Added, std::vector<std::string>{page});
  EXPECT_EQ(ReadAll(BackupOf(page)), "defaced");
}

struct Recorded : CheckerObserver {
  void AlertRecorded(const std::string& path, const std::string& alert, bool repeat) override {
    Alerts.push_back(path + " - " + alert + (repeat ? " (again)" : ""));
  }
  void FixFinished(const FixReport& report) override { Fixes.push_back(report.Restored); }
  std::vector<std::string> Alerts;
  std::vector<std::vector<std::string>> Fixes;
};

class Observed : public GuardTest {};

TEST_F(Observed, AlertsOnceAsTheLogAndFixesWithWhatTheyRestoredAndTheTimeOfTheFullComparison) {
  Recorded seen;
  Guard.SetObserver(&seen);
  const std::string page = SiteFile("page.html", "good");
  Watch({page});
  EXPECT_EQ(Guard.LastFullComparison(), 0);
  Options().CheckData = true;
  WriteAll(page, "bad!");
  CheckNow();
  EXPECT_EQ(Guard.LastFullComparison(), Now);
  Guard.Alerts().IgnoreButtonClick();
  Now += 60;
  CheckNow();
  EXPECT_EQ(seen.Alerts, (std::vector<std::string>{page + " - File data changed", page + " - File data changed (again)"}));
  Guard.RunFix();
  EXPECT_EQ(seen.Fixes, std::vector<std::vector<std::string>>{{page}});
  EXPECT_EQ(Guard.LastPass(), Now);
}

}  // namespace
}  // namespace vostrelund::test
