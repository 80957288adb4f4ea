#include <fcntl.h>
#include <sys/stat.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "guard_fixture.h"

namespace vostrelund::test {
namespace {

class CheckPass : public GuardTest {};

// The descriptors the process holds, by what they lead to.
std::vector<std::string> OpenFiles() {
  std::vector<std::string> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), error);
    if (!error)
      open.push_back(target.string());
  }
  std::sort(open.begin(), open.end());
  return open;
}

bool IsOpenHere(const std::string& path) {
  const std::vector<std::string> open = OpenFiles();
  return std::find(open.begin(), open.end(), path) != open.end();
}

TEST_F(CheckPass, ComparesContentsInChunksOf65535Bytes) {
  struct Case {
    std::string File;
    std::string Backup;
    std::string Expected;
  };
  const std::string chunk = PatternBytes(65535);
  std::string changedFirstChunk = PatternBytes(200000, 4);
  std::string longerBackup = changedFirstChunk + "tail";
  changedFirstChunk[100] ^= 1;
  std::string lastByte = PatternBytes(131070, 5);
  std::string lastByteChanged = lastByte;
  lastByteChanged.back() ^= 1;
  const Case cases[] = {
      {"", "", "Checked (OK)"},
      {chunk, chunk, "Checked (OK)"},  // a full chunk, then a read of 0 bytes from both
      {lastByte, lastByte, "Checked (OK)"},
      {chunk, chunk + "x", "Size mismatch"},  // found on the second chunk
      {std::string(100, 'a'), std::string(50, 'a'), "Size mismatch"},
      {changedFirstChunk, longerBackup,
       "File data changed"},  // the first chunk differs before the lengths do
      {lastByteChanged, lastByte, "File data changed"},
  };
  std::vector<std::string> paths;
  for (size_t i = 0; i < std::size(cases); ++i)
    paths.push_back(SiteFile("f" + std::to_string(i), cases[i].Backup));
  Watch(paths);
  for (size_t i = 0; i < std::size(cases); ++i) {
    WriteAll(paths[i], cases[i].File);
    WriteAll(BackupOf(paths[i]), cases[i].Backup);
  }
  Guard.RunCheckPass(false, true, false, false);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(History(paths[i]), cases[i].Expected) << i;
}

// Stretches that are holes in both files are passed over, and nothing else: what differs anywhere, in data
// or in a hole of one of them, is found as a byte comparison finds it, and zeros written out are zeros.
TEST_F(CheckPass, SkipsHolesButFindsWhatAByteComparisonFinds) {
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  constexpr uint64_t kSize = 4 * kMiB;
  using Pieces = std::vector<std::pair<uint64_t, std::string>>;
  const std::string data = PatternBytes(70000, 1);
  std::string lastByteChanged = data;
  lastByteChanged.back() ^= 1;
  const Pieces copy = {{kMiB + 3, data}};  // holes at both ends
  const struct {
    const char* Name;
    Pieces File;
    const char* Expected;
  } cases[] = {
      {"the same data and holes", copy, "Checked (OK)"},
      {"zeros written where the copy has holes",
       {{0, std::string(kMiB + 3, '\0')}, {kMiB + 3, data}, {2 * kMiB, std::string(2 * kMiB, '\0')}},
       "Checked (OK)"},
      {"a byte where the copy has a hole", {{kMiB + 3, data}, {2 * kMiB, "x"}}, "File data changed"},
      {"a byte in the last place", {{kMiB + 3, data}, {kSize - 1, "x"}}, "File data changed"},
      {"the last byte of the data changed", {{kMiB + 3, lastByteChanged}}, "File data changed"},
      {"the data a byte further on", {{kMiB + 4, data}}, "File data changed"},
      {"a hole where the copy has data", {}, "File data changed"},
  };
  std::vector<std::string> paths;
  for (size_t i = 0; i < std::size(cases); ++i)
    paths.push_back(SiteFile("f" + std::to_string(i), ""));
  Watch(paths);
  for (size_t i = 0; i < std::size(cases); ++i) {
    WriteSparse(paths[i], kSize, cases[i].File);
    WriteSparse(BackupOf(paths[i]), kSize, copy);
  }
  Guard.RunCheckPass(false, true, false, false);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(History(paths[i]), cases[i].Expected) << cases[i].Name;
}

TEST_F(CheckPass, ComparesStampsToTheEvenSecondAndThenSkipsTheContents) {
  const std::string same = SiteFile("same.html", "same");
  const std::string odd = SiteFile("odd.html", "odd");
  const std::string moved = SiteFile("moved.html", "moved");
  Watch({same, odd, moved});
  // One second later within the same two-second slot still matches; the copy's stamp is even.
  struct stat st {};
  ASSERT_EQ(stat(BackupOf(odd).c_str(), &st), 0);
  ASSERT_EQ(st.st_mtim.tv_sec % 2, 0);
  const timespec oddTimes[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec + 1, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, odd.c_str(), oddTimes, 0), 0);
  WriteAll(BackupOf(odd), "ODD");      // contents differ too, and are compared
  WriteAll(BackupOf(moved), "MOVED");  // would be "File data changed", but the dates come first
  SetMtime(BackupOf(moved), Now);
  SetMtime(moved, Now + 2);
  Guard.RunCheckPass(true, true, false, false);
  EXPECT_EQ(History(same), "Checked (OK)");
  EXPECT_EQ(History(odd), "File data changed");
  EXPECT_EQ(History(moved), "Date mismatch");
}

TEST_F(CheckPass, AFileThatCannotBeOpenedDoesNotExistOnEveryPass) {
  const std::string gone = SiteFile("gone.html", "g");
  const std::string pipe = SiteFile("pipe", "p");
  const std::string locked = SiteFile("locked.html", "l");
  const std::string lockedCopy = SiteFile("unread-copy.html", "u");
  Watch({gone, pipe, locked, lockedCopy});
  std::filesystem::remove(gone);
  std::filesystem::remove(pipe);
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);  // must not block the pass
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  ASSERT_EQ(chmod(BackupOf(lockedCopy).c_str(), 0), 0);
  // Stamps alone, then contents too: a file the guard may not read is not there, whatever is compared.
  for (const bool data : {false, true, false}) {
    SCOPED_TRACE(data);
    Data.Files().SetActionHistory(Data.Files().Size() - 1, "Not checked");  // the copy's alert re-armed
    WithoutRootOverrides asAnyUser;
    Guard.RunCheckPass(true, data, false, false);
    EXPECT_EQ(AlertWindow.Rows, (std::vector<AlertRow>{{gone, "Doesn't exist"},
                                                       {locked, "Doesn't exist"},
                                                       {pipe, "Doesn't exist"},
                                                       {lockedCopy, "NO BACKUP FOUND!"}}));
  }
}

// A link put at a copy's name in the backup folder, even to a file with the very bytes and stamp, is no
// copy: the pass never reads through it, whatever it compares.
TEST_F(CheckPass, ALinkAtACopysNameIsNoCopy) {
  const std::string page = SiteFile("page.html", "page");
  Watch({page});
  const std::string elsewhere = Root / "elsewhere";
  std::filesystem::copy_file(BackupOf(page), elsewhere);
  struct stat copy {};
  ASSERT_EQ(::stat(BackupOf(page).c_str(), &copy), 0);
  SetMtime(elsewhere, copy.st_mtime);
  std::filesystem::remove(BackupOf(page));
  ASSERT_EQ(symlink(elsewhere.c_str(), BackupOf(page).c_str()), 0);
  for (const bool data : {false, true}) {
    SCOPED_TRACE(data);
    Data.Files().SetActionHistory(0, "Not checked");
    Guard.RunCheckPass(true, data, false, false);
    EXPECT_EQ(History(page), "NO BACKUP FOUND!");
  }
}

TEST_F(CheckPass, AMissingBackupIsReportedOnceUntilTheHistoryChanges) {
  const std::string page = SiteFile("page.html", "p");
  Watch({page});
  std::filesystem::remove(BackupOf(page));

  CheckNow();  // an interactive pass also says so in a message box
  EXPECT_EQ(AlertWindow.Rows, (std::vector<AlertRow>{{page, "NO BACKUP FOUND!"}}));
  EXPECT_EQ(Status.Panels[kStatusPanel], " Status: [NO BACKUP!]");
  EXPECT_EQ(Dialogs.Errors,
            (std::vector<RecordingDialogs::Message>{{"Unable to find backup file", "Fatal error"}}));

  Guard.RunCheckPass(true, false, true, true);
  EXPECT_TRUE(AlertWindow.Rows.empty());
  EXPECT_EQ(Status.Panels[kStatusPanel], " Status: [NO BACKUP!]");
  EXPECT_EQ(History(page), "NO BACKUP FOUND!");
  EXPECT_EQ(Dialogs.Errors.size(), 1u);

  Data.Files().SetActionHistory(0, "Backup (OK)");  // any other text re-arms it; a timer pass shows no box
  Guard.RunCheckPass(true, false, false, false);
  EXPECT_EQ(AlertWindow.Rows.size(), 1u);
  EXPECT_EQ(Dialogs.Errors.size(), 1u);
}

TEST_F(CheckPass, ReturnsEarlyWithNothingToCompareOrNoRows) {
  Guard.RunCheckPass(true, true, true, true);  // no rows
  Watch({SiteFile("a.html", "a")});
  MainTimer.Stops = 0;
  std::filesystem::remove(Data.Locations().ListFile);
  Status.Panels.clear();
  Guard.RunCheckPass(false, false, true, true);
  EXPECT_EQ(Status.Panels, (std::map<int, std::string>{{kStatusPanel, " Status: [OK]"}}));
  EXPECT_EQ(MainTimer.Stops, 0);
  EXPECT_EQ(PassesRun(), 0);
  EXPECT_FALSE(FileExists(Data.Locations().ListFile));
  EXPECT_EQ(History(Data.Files().FullPath(0)), "Not checked");
}

TEST_F(CheckPass, ShowsProgressPerRowAndLeavesTheTimerToTheAlertDialog) {
  std::vector<std::string> paths;
  for (const char* name : {"a", "b", "c"})
    paths.push_back(SiteFile(name, name));
  Watch(paths);
  Guard.RunCheckPass(true, false, false, false);
  EXPECT_EQ(CheckWindow.Positions, (std::vector<int>{0, 33, 66, 100}));
  EXPECT_EQ(CheckWindow.Statuses,
            (std::vector<std::string>{"Initializing checker engine...", paths[0], paths[1], paths[2]}));
  EXPECT_EQ(CheckWindow.Shows, 0);  // written to, never shown
  EXPECT_TRUE(MainTimer.Active);
  EXPECT_EQ(Status.Panels[kActivityPanel], "");
  EXPECT_EQ(Status.Panels[kStatusPanel], " Status: [OK]");
  EXPECT_EQ(Table()[0], paths[0] + " | 0 KB | Checked (OK)");

  std::filesystem::remove(paths[1]);
  Guard.RunCheckPass(true, false, false, true);
  EXPECT_EQ(CheckWindow.Shows, 1);
  EXPECT_FALSE(CheckWindow.Visible);
  EXPECT_FALSE(MainTimer.Active);  // the alert dialog is up: it starts the timer when it closes
  EXPECT_FALSE(Config.Enabled);
  EXPECT_EQ(Status.Panels[kStatusPanel], " Status: [ALERT]");
  EXPECT_EQ(AlertWindow.FixCaption, "Fix (auto fix in 20 sec)");
  EXPECT_EQ(AlertWindow.IgnoreCaption, "Ignore this check");
}

TEST_F(CheckPass, IgnoreDuringTheMessageBoxStopsThePassBeforeItsNextRow) {
  std::vector<std::string> paths;
  for (const char* name : {"a", "b", "c"})
    paths.push_back(SiteFile(name, name));
  Watch(paths);
  std::filesystem::remove(BackupOf(paths[0]));
  std::filesystem::remove(paths[2]);
  int reentered = 0;
  Dialogs.WhileOpen = [&] {
    Guard.RunCheckPass(true, true, true, true);  // a second pass is refused while one runs
    ++reentered;
    Guard.Alerts().IgnoreButtonClick();
  };
  CheckNow();
  EXPECT_EQ(reentered, 1);
  EXPECT_EQ(PassesRun(), 1);
  EXPECT_EQ(History(paths[1]), "Not checked");  // never reached
  EXPECT_EQ(History(paths[2]), "Not checked");
  EXPECT_FALSE(Guard.CheckCancelled);
  EXPECT_FALSE(Guard.CheckRunning);
  EXPECT_FALSE(AlertWindow.Visible);
  EXPECT_TRUE(MainTimer.Active);
}

TEST_F(CheckPass, ProgressShowsZeroForTheFirstRowsOfALongList) {
  std::vector<std::string> paths;
  for (int i = 0; i < 250; ++i)
    paths.push_back(SiteFile("p" + std::to_string(1000 + i), ""));
  Watch(paths);
  Guard.RunCheckPass(true, false, false, false);
  ASSERT_EQ(CheckWindow.Positions.size(), 251u);
  EXPECT_EQ(CheckWindow.Positions[1], 0);
  EXPECT_EQ(CheckWindow.Positions[2], 0);
  EXPECT_EQ(CheckWindow.Positions[3], 1);
  EXPECT_EQ(CheckWindow.Positions[250], 100);
}

// A long list is read ahead of the row loop, many files at once: every kind of verdict still lands on its
// own row, the alerts come in row order, the progress names every row in turn, and no file stays open.
TEST_F(CheckPass, RowsReadAheadKeepTheirVerdictsAndTheirOrder) {
  struct Damage {
    const char* Alert;
    std::function<void(const std::string& path, const std::string& backup)> Do;
  };
  const Damage kinds[] = {
      {"File data changed",
       [](const std::string& path, const std::string&) {
         struct stat st {};
         ::stat(path.c_str(), &st);
         WriteAll(path, "PAGE" + std::string(96, 'x'));
         SetMtime(path, st.st_mtim.tv_sec);
       }},
      {"Size mismatch",
       [](const std::string& path, const std::string&) {
         struct stat st {};
         ::stat(path.c_str(), &st);
         WriteAll(path, "short");
         SetMtime(path, st.st_mtim.tv_sec);
       }},
      {"Date mismatch", [](const std::string& path, const std::string&) { Touch(path, 10); }},
      {"Doesn't exist", [](const std::string& path, const std::string&) { std::filesystem::remove(path); }},
      {"NO BACKUP FOUND!",
       [](const std::string&, const std::string& backup) { std::filesystem::remove(backup); }},
  };
  // Every fiftieth file is large enough to keep the loop from the disk's pace a while, which sets the
  // readers to work.
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i)
    paths.push_back(SiteFile(
        "d" + std::to_string(i / 50) + "/p" + std::to_string(1000 + i),
        i % 50 == 0 ? PatternBytes(4 << 20, i) : "page" + std::string(96, static_cast<char>('a' + i % 26))));
  Watch(paths);
  ASSERT_EQ(Data.Files().Size(), paths.size());
  const std::vector<std::string> before = OpenFiles();
  std::vector<std::string> expectedAlerts;
  std::map<std::string, std::string> expected;
  for (size_t row = 0; row < paths.size(); ++row) {
    const std::string path = Data.Files().FullPath(row);
    expected[path] = "Checked (OK)";
    if (row % 7 == 3) {
      const Damage& damage = kinds[(row / 7) % std::size(kinds)];
      damage.Do(path, BackupOf(path));
      expected[path] = damage.Alert;
      expectedAlerts.push_back(path + " - " + damage.Alert);
    }
  }
  Guard.RunCheckPass(true, true, false, false);
  EXPECT_EQ(Alerts(), expectedAlerts);
  for (const auto& [path, history] : expected)
    EXPECT_EQ(History(path), history) << path;
  ASSERT_EQ(CheckWindow.Statuses.size(), paths.size() + 1);
  for (size_t row = 0; row < paths.size(); ++row)
    EXPECT_EQ(CheckWindow.Statuses[row + 1], Data.Files().FullPath(row));
  EXPECT_EQ(OpenFiles(), before);
}

// A file read ahead of its turn and written before its turn came is judged by what it holds at its turn.
// The first row is large enough to keep the loop from the disk's pace a while, which sets the readers to
// work; the loop then waits in the second row's message box while they read the rows after it.
TEST_F(CheckPass, AFileWrittenAfterItWasReadAheadIsJudgedAsItIsInItsTurn) {
  std::vector<std::string> paths{SiteFile("a-large", PatternBytes(16 << 20, 3)), SiteFile("b-no-copy", "b")};
  for (int i = 0; i < 40; ++i)
    paths.push_back(SiteFile("p" + std::to_string(1000 + i), "page " + std::to_string(i)));
  Watch(paths);
  std::filesystem::remove(BackupOf(paths[1]));
  const std::string& late = paths[12];
  bool openedAhead = false;
  Dialogs.WhileOpen = [&] {
    // The read-ahead keeps a file it compared open until the loop takes it.
    for (int i = 0; i < 500 && !openedAhead; ++i) {
      openedAhead = IsOpenHere(late);
      if (!openedAhead)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Touch(late, 10);
  };
  Guard.RunCheckPass(true, true, true, false);
  EXPECT_TRUE(openedAhead);
  EXPECT_EQ(History(paths[0]), "Checked (OK)");
  EXPECT_EQ(History(late), "Date mismatch");
  EXPECT_EQ(History(paths[11]), "Checked (OK)");
  EXPECT_EQ(History(paths[13]), "Checked (OK)");
}

// Stopped in a row's message box while the rows after it were being read ahead, a pass leaves them
// unjudged, closes every file the read-ahead had opened, and the next pass reads them all.
TEST_F(CheckPass, APassStoppedWhileRowsWereReadAheadLeavesTheRestUntouched) {
  std::vector<std::string> paths{SiteFile("a-large", PatternBytes(16 << 20, 3)), SiteFile("b-no-copy", "b")};
  for (int i = 0; i < 100; ++i)
    paths.push_back(SiteFile("p" + std::to_string(1000 + i), "page " + std::to_string(i)));
  Watch(paths);
  const std::vector<std::string> before = OpenFiles();
  std::filesystem::remove(BackupOf(paths[1]));
  std::filesystem::remove(paths[60]);
  bool readAhead = false;
  Dialogs.WhileOpen = [&] {
    for (int i = 0; i < 500 && !readAhead; ++i) {
      readAhead = IsOpenHere(paths[5]);
      if (!readAhead)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    Guard.Alerts().IgnoreButtonClick();
  };
  Options().CheckData = true;
  CheckNow();
  EXPECT_TRUE(readAhead);
  EXPECT_EQ(Alerts(), std::vector<std::string>{paths[1] + " - NO BACKUP FOUND!"});
  for (size_t i = 2; i < paths.size(); ++i)
    EXPECT_EQ(History(paths[i]), "Not checked") << i;
  EXPECT_EQ(OpenFiles(), before);

  Dialogs.WhileOpen = nullptr;
  CheckNow();
  EXPECT_EQ(History(paths[60]), "Doesn't exist");
  EXPECT_EQ(History(paths[59]), "Checked (OK)");
  EXPECT_EQ(History(paths[101]), "Checked (OK)");
}

}  // namespace
}  // namespace vostrelund::test
