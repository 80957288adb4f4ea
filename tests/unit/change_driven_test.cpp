// Timer passes driven by change events: a row that no event named since it was compared keeps its verdict,
// every change is found at the next pass whatever it is, and what no event reports is found by the full
// comparisons that come round every ten minutes.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <set>

#include "checker/change_tracker.h"
#include "guard_fixture.h"
#include "platform/file_system.h"
#include "test_support.h"

namespace vostrelund::test {
namespace {

class ChangeDriven : public GuardTest {
 protected:
  void SetUp() override {
    Guard.SetChangeTracker(&Tracker);
    Guard.SetStopwatch([this] { return Millis; });
    Options().CheckDates = true;
    Options().CheckData = true;
  }
  // A pass of the main timer, due at once.
  void TimerPass() {
    Guard.TimerTicks = 300000;
    Guard.MainTimerTimer();
  }
  // Changes the file's first byte through a shared memory mapping, which no file event reports, keeping
  // the mapping's descriptor open: closing it would report a write.
  int WriteUnseen(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    void* map = ::mmap(nullptr, 1, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    EXPECT_NE(map, MAP_FAILED);
    static_cast<char*>(map)[0] ^= 1;
    ::munmap(map, 1);
    return fd;
  }

  // A defacer's write through a second name of "page one", made and removed between two passes: "PAGE ONE"
  // with the page's stamp put back, or moved ten seconds on. The next pass must find it with `alert`; then
  // the page is put back as it was, and the pass after finds nothing.
  void WriteThroughAShortLivedName(const std::string& page, const std::string& name, bool keepStamp,
                                   const std::string& alert) {
    struct stat st {};
    ASSERT_EQ(::stat(page.c_str(), &st), 0);
    const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    ASSERT_EQ(::link(page.c_str(), name.c_str()), 0);
    WriteAll(name, "PAGE ONE");
    if (keepStamp)
      ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
    else
      Touch(name, 10);
    ASSERT_EQ(::unlink(name.c_str()), 0);
    Millis += 1000;
    TimerPass();
    EXPECT_EQ(SortedAlerts(), std::vector<std::string>{page + " - " + alert});

    WriteAll(page, "page one");
    ASSERT_EQ(::utimensat(AT_FDCWD, page.c_str(), times, 0), 0);
    Millis += 1000;
    TimerPass();
    EXPECT_TRUE(SortedAlerts().empty());
  }

  ChangeTracker Tracker{Data.Files(), Data.Locations().BackupFolder};
  int64_t Millis = 0;
};

// How the pass after the changes comes to the rows: at once, by their events; or at a pass where every row
// is due in full, when the rows that share a folder are looked for by name in their folder, reached once
// for the pass; and that with stamps alone, when the files are looked at and not opened.
struct Scenario {
  const char* Name;
  bool AllDue;
  bool Contents;
};

void PrintTo(const Scenario& scenario, std::ostream* out) {
  *out << scenario.Name;
}

class AChange : public ChangeDriven, public ::testing::WithParamInterface<Scenario> {};

TEST_P(AChange, BetweenTwoPassesIsFoundWhateverItIs) {
  using Change = std::function<void(const std::string& path, const std::string& backup)>;
  struct Case {
    const char* File;
    Change Made;
    const char* Alert;        // null: found equal
    const char* StampsAlert;  // comparing stamps alone
  };
  const Change none = [](const std::string&, const std::string&) {};
  const Change restamped = [](const std::string& path, const std::string& bytes) {
    // the same length, the stamp put back
    struct stat st {};
    ::stat(path.c_str(), &st);
    WriteAll(path, bytes);
    const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  };
  const std::string outside = Root / "outside.html";
  const Case cases[] = {
      {"unchanged.html", none, nullptr, nullptr},
      {"content.html", [&](const std::string& path, const std::string&) { restamped(path, "CONTENT.html"); },
       "File data changed", nullptr},
      {"stamp.html", [](const std::string& path, const std::string&) { Touch(path, 10); }, "Date mismatch",
       "Date mismatch"},
      {"deleted.html", [](const std::string& path, const std::string&) { std::filesystem::remove(path); },
       "Doesn't exist", "Doesn't exist"},
      {"folder/replaced.html",
       [](const std::string& path, const std::string&) {
         const std::string folder = std::filesystem::path(path).parent_path();
         std::filesystem::rename(folder, folder + "-old");
         std::filesystem::create_directories(folder);
       },
       "Doesn't exist", "Doesn't exist"},
      {"folder/sibling.html", none, "Doesn't exist", "Doesn't exist"},
      {"linked/page.html",
       [](const std::string& path, const std::string&) {
         const std::string folder = std::filesystem::path(path).parent_path();
         std::filesystem::rename(folder, folder + "-elsewhere");
         std::filesystem::create_directory_symlink(folder + "-elsewhere", folder);
       },
       "Doesn't exist", "Doesn't exist"},
      {"linked/sibling.html", none, "Doesn't exist", "Doesn't exist"},
      // the same bytes and stamp, through a link at the page's own name
      {"link.html",
       [&](const std::string& path, const std::string&) {
         std::filesystem::copy_file(path, outside);
         struct stat st {};
         ::stat(path.c_str(), &st);
         const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
         ::utimensat(AT_FDCWD, outside.c_str(), times, 0);
         std::filesystem::remove(path);
         std::filesystem::create_symlink(outside, path);
       },
       "Doesn't exist", "Doesn't exist"},
      {"fifo.html",
       [](const std::string& path, const std::string&) {
         std::filesystem::remove(path);
         ::mkfifo(path.c_str(), 0666);
       },
       "Doesn't exist", "Doesn't exist"},
      {"copy-changed.html",
       [&](const std::string&, const std::string& backup) { restamped(backup, "COPY-CHANGED.html"); },
       "File data changed", nullptr},
      {"copy-deleted.html",
       [](const std::string&, const std::string& backup) { std::filesystem::remove(backup); },
       "NO BACKUP FOUND!", "NO BACKUP FOUND!"},
  };
  const Scenario scenario = GetParam();
  Options().CheckData = scenario.Contents;
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    const std::string name = std::filesystem::path(c.File).filename().string();
    paths.push_back(SiteFile(c.File, name.substr(0, name.find('.')) + ".html"));
  }
  Watch(paths);
  TimerPass();
  ASSERT_TRUE(SortedAlerts().empty());
  TimerPass();  // nothing changed: nothing to say
  ASSERT_TRUE(SortedAlerts().empty());

  std::vector<std::string> expected;
  for (size_t i = 0; i < std::size(cases); ++i) {
    cases[i].Made(paths[i], BackupOf(paths[i]));
    if (const char* alert = scenario.Contents ? cases[i].Alert : cases[i].StampsAlert)
      expected.push_back(paths[i] + " - " + alert);
  }
  std::sort(expected.begin(), expected.end());
  if (scenario.AllDue)
    Millis += kFullComparisonPeriod;
  TimerPass();
  EXPECT_EQ(SortedAlerts(), expected);
  EXPECT_EQ(History(paths[0]), "Checked (OK)");
  // and the damage that stays is reported again by every pass, as before
  TimerPass();
  std::erase_if(expected, [](const std::string& row) { return row.ends_with("NO BACKUP FOUND!"); });  // once
  EXPECT_EQ(SortedAlerts(), expected);
}

INSTANTIATE_TEST_SUITE_P(Passes, AChange,
                         ::testing::Values(Scenario{"AtTheNextPass", false, true},
                                           Scenario{"WhenEveryRowIsDueInFull", true, true},
                                           Scenario{"WhenEveryRowIsDueInFullStampsAlone", true, false}),
                         [](const ::testing::TestParamInfo<Scenario>& info) { return info.param.Name; });

TEST_F(ChangeDriven, AChangeNoEventTellsOfIsFoundByTheFullComparisonsWithinTenMinutes) {
  // Two folders of pages of the same names: their rows alternate in the list, and the full comparisons
  // take them folder by folder.
  std::vector<std::string> paths;
  for (const std::string folder : {"a/", "b/"}) {
    for (int i = 0; i < 10; ++i)
      paths.push_back(
          SiteFile(folder + "page" + std::to_string(100 + i) + ".html", "page " + std::to_string(i)));
  }
  Watch(paths);
  TimerPass();
  const int early = WriteUnseen(paths[3]);
  const int late = WriteUnseen(paths[13]);
  Millis += 1000;
  TimerPass();
  EXPECT_TRUE(SortedAlerts().empty());  // the rows kept their verdicts: nothing told of the writes

  // Half the period: the rows of the first folder have been compared in full, from where the start-up's
  // comparison of every row left off; the whole period: every row.
  Millis += kFullComparisonPeriod / 2;
  TimerPass();
  EXPECT_EQ(SortedAlerts(), std::vector<std::string>{paths[3] + " - File data changed"});
  Millis += kFullComparisonPeriod / 2;
  TimerPass();
  EXPECT_EQ(SortedAlerts(), (std::vector<std::string>{paths[3] + " - File data changed",
                                                      paths[13] + " - File data changed"}));
  ::close(early);
  ::close(late);
}

// A page replaced by another file of the same bytes and stamp, at a pass where its row is due in full and
// only looked at by name in its folder (stamps alone): from then on the guard knows the new file, and a
// write through a second name of it, made and removed between two passes, is found at the next pass.
TEST_F(ChangeDriven, AFileReplacedAndLookedAtByNameIsTheOneKnownFromThenOn) {
  Options().CheckData = false;
  const std::string page = SiteFile("page.html", "page one");
  Watch({page, SiteFile("other.html", "other")});
  // a folder no watch covers: making a name there tells nothing
  std::filesystem::create_directories(Root / "outside");
  const std::string outside = Root / "outside/x";
  for (const ChangeTracker::Means means : {ChangeTracker::Means::Best, ChangeTracker::Means::FileWatches}) {
    SCOPED_TRACE(means == ChangeTracker::Means::Best ? "best means" : "file watches");
    ChangeTracker tracker(Data.Files(), Data.Locations().BackupFolder, means);
    Guard.SetChangeTracker(&tracker);
    CheckNow();
    TimerPass();
    ASSERT_TRUE(SortedAlerts().empty());

    struct stat st {};
    ASSERT_EQ(::stat(page.c_str(), &st), 0);
    const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    WriteAll(Site + ".new", "page one");
    ASSERT_EQ(::utimensat(AT_FDCWD, (Site + ".new").c_str(), times, 0), 0);
    ASSERT_EQ(::rename((Site + ".new").c_str(), page.c_str()), 0);
    Millis += kFullComparisonPeriod;
    TimerPass();
    EXPECT_TRUE(SortedAlerts().empty());

    WriteThroughAShortLivedName(page, outside, false, "Date mismatch");
    Guard.SetChangeTracker(&Tracker);
  }
}

// Every row due at once, in many folders of a few files each, under a low limit of descriptors: the pass
// holds open only a share of what the process may open, and finds every file as it is, not as a file that
// could not be opened for want of a descriptor.
TEST_F(ChangeDriven, FoldersHeldForTheFullComparisonsLeaveDescriptorsForTheRest) {
  Options().CheckData = false;
  std::vector<std::string> paths;
  for (int f = 0; f < 150; ++f) {
    for (const std::string name : {"a.html", "b.html"})
      paths.push_back(SiteFile("f" + std::to_string(f) + "/" + name, name));
  }
  Watch(paths);
  TimerPass();
  ASSERT_TRUE(SortedAlerts().empty());
  Touch(paths.back(), 10);
  const DescriptorLimit limit(OpenDescriptors() + 48);
  Millis += kFullComparisonPeriod;
  TimerPass();
  EXPECT_EQ(SortedAlerts(), std::vector<std::string>{paths.back() + " - Date mismatch"});
}

TEST_F(ChangeDriven, AFileWithAnotherNameOutsideTheWatchedFoldersIsComparedEveryPass) {
  const std::string page = SiteFile("page.html", "page");
  const std::filesystem::path elsewhere =
      std::filesystem::path(Site).parent_path().parent_path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  Watch({page});
  ASSERT_EQ(::link(page.c_str(), (elsewhere / "other-name").c_str()), 0);
  TimerPass();
  EXPECT_TRUE(SortedAlerts().empty());
  struct stat st {};
  ASSERT_EQ(::stat(page.c_str(), &st), 0);
  WriteAll(elsewhere / "other-name", "PAGE");  // the same length, the stamp put back
  const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, (elsewhere / "other-name").c_str(), times, 0), 0);
  Millis += 1000;
  TimerPass();
  EXPECT_EQ(SortedAlerts(), std::vector<std::string>{page + " - File data changed"});
}

// A defacer who may write a page makes a second name for it, writes through that name and removes it, all
// between two passes: no folder the guard watches tells of the write, yet the next pass must find it.
TEST_F(ChangeDriven, AWriteThroughAShortLivedSecondNameIsFoundAtTheNextPass) {
  const std::string page = SiteFile("page.html", "page one");
  const std::string other = SiteFile("sub/other.html", "other");
  const std::string outside = std::filesystem::path(Site).parent_path().parent_path() / "outside/";
  std::filesystem::create_directories(outside);
  Watch({page, other});
  struct Case {
    ChangeTracker::Means Means;
    std::string SecondName;
  };
  const Case cases[] = {
      {ChangeTracker::Means::Best, Site + ".x"},
      {ChangeTracker::Means::Best, outside + "x"},
      {ChangeTracker::Means::FileWatches, Site + ".x"},
      {ChangeTracker::Means::FileWatches, outside + "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.SecondName +
                 (c.Means == ChangeTracker::Means::Best ? " (best means)" : " (file watches)"));
    ChangeTracker tracker(Data.Files(), Data.Locations().BackupFolder, c.Means);
    Guard.SetChangeTracker(&tracker);
    CheckNow();  // every file compared and settled; the pages are as their copies
    TimerPass();
    ASSERT_TRUE(SortedAlerts().empty());
    // Whole file systems where the process may watch them, a watch on each file otherwise.
    if (c.Means == ChangeTracker::Means::Best && ::geteuid() == 0) {
      EXPECT_TRUE(tracker.WatchesFileSystems());
      EXPECT_EQ(tracker.FileWatches(), 0u);
    } else {
      EXPECT_FALSE(tracker.WatchesFileSystems());
      EXPECT_EQ(tracker.FileWatches(), 2u);
    }
    EXPECT_EQ(tracker.RowsWithoutWriteEvents(), 0u);

    WriteThroughAShortLivedName(page, c.SecondName, true, "File data changed");  // only the bytes differ
    Guard.SetChangeTracker(&Tracker);
  }
}

// The folders the list needs, each once: every level of the rows' folders and of the backup folder.
size_t FoldersNeeded(const std::vector<std::string>& folders) {
  std::set<std::string> needed{"/"};
  for (const std::string& folder : folders) {
    for (size_t slash = folder.find('/', 1); slash != std::string::npos; slash = folder.find('/', slash + 1))
      needed.insert(folder.substr(0, slash + 1));
  }
  return needed.size();
}

// Folders renamed away, whole trees moved off, files replaced: each time, what the kernel watches for the
// guard is exactly the folders the list needs and the files on it, never a watch left on what went away.
TEST_F(ChangeDriven, WatchesFollowFoldersAndFilesReplacedAndNeverPileUp) {
  const std::string page = SiteFile("sub/deeper/page.html", "page");
  const std::string top = SiteFile("top.html", "top");
  Watch({page, top});
  const size_t folders = FoldersNeeded({Site + "sub/deeper/", Site, Data.Locations().BackupFolder});
  for (const ChangeTracker::Means means : {ChangeTracker::Means::Best, ChangeTracker::Means::FileWatches}) {
    ChangeTracker tracker(Data.Files(), Data.Locations().BackupFolder, means);
    Guard.SetChangeTracker(&tracker);
    TimerPass();
    const size_t files = tracker.FileWatches();
    EXPECT_EQ(tracker.Watches(), folders);
    EXPECT_EQ(tracker.KernelWatches(), folders + files);
    for (int i = 0; i < 20; ++i) {
      SCOPED_TRACE(i);
      const std::string away =
          Site + "away" + std::to_string(static_cast<int>(means)) + "-" + std::to_string(i);
      if (i % 2 == 0) {
        // the folder moved away and made again
        std::filesystem::rename(Site + "sub", away);
        SiteFile("sub/deeper/page.html", "page");
      } else {
        // its parent's contents moved off whole, and the file replaced by another of its name
        std::filesystem::rename(Site + "sub/deeper", away);
        std::filesystem::create_directories(Site + "sub/deeper");
        std::filesystem::copy_file(away + "/page.html", page);
      }
      Millis += 1000;
      TimerPass();
      // the watches of the new folders are set at the pass after the one that saw them go
      TimerPass();
      EXPECT_EQ(tracker.Watches(), folders);
      EXPECT_EQ(tracker.FileWatches(), files);
      EXPECT_EQ(tracker.KernelWatches(), folders + files);
      EXPECT_EQ(tracker.RowsWithoutEvents(), 0u);
    }
    // Still told of: a write to the new file.
    WriteAll(page, "PAGE");
    Millis += 1000;
    TimerPass();
    EXPECT_EQ(SortedAlerts().size(), 1u);
    Guard.SetChangeTracker(&Tracker);
  }
}

// A pass at rest looks only at the rows that may need it; a history another operation wrote, with no file
// event, still brings its row back to "Checked (OK)" at the next pass.
TEST_F(ChangeDriven, ARowWhoseHistoryChangedWithoutAnEventIsVisitedAtRest) {
  std::vector<std::string> paths;
  for (int i = 0; i < 20; ++i)
    paths.push_back(SiteFile("p" + std::to_string(100 + i) + ".html", "page"));
  Watch(paths);
  TimerPass();
  TimerPass();  // settled: every row equal and saying so
  Data.Files().SetActionHistory(7, "Backup (OK)");
  Millis += 1000;
  TimerPass();
  EXPECT_EQ(Data.Files().ActionHistory(7), "Checked (OK)");
}

TEST_F(ChangeDriven, TheUsersOwnCheckComparesEveryFile) {
  const std::string page = SiteFile("page.html", "page");
  Watch({page});
  TimerPass();
  const int fd = WriteUnseen(page);
  TimerPass();
  EXPECT_TRUE(SortedAlerts().empty());
  CheckNow();
  EXPECT_EQ(SortedAlerts(), std::vector<std::string>{page + " - File data changed"});
  ::close(fd);
}

TEST_F(ChangeDriven, LostEventsAndFoldersThatCannotBeWatchedFallBackToComparing) {
  const std::string page = SiteFile("page.html", "page");
  const std::string closed = SiteFile("closed/page.html", "page");
  Watch({page, closed});
  {
    // A folder whose entries the guard may not list takes no watch: its rows are compared every pass.
    ASSERT_EQ(::chmod((Site + "closed").c_str(), 0311), 0);
    WithoutRootOverrides asAnyUser;
    TimerPass();
    EXPECT_EQ(Tracker.RowsWithoutEvents(), 1u);
    const int fd = WriteUnseen(closed);
    TimerPass();
    EXPECT_EQ(SortedAlerts(), std::vector<std::string>{closed + " - File data changed"});
    ::close(fd);
  }
  ::chmod((Site + "closed").c_str(), 0755);
  TimerPass();
  EXPECT_EQ(Tracker.RowsWithoutEvents(), 0u);  // its watch taken again: events tell of it from now on

  // More events than the kernel keeps: every row is compared again.
  const int fd = WriteUnseen(page);
  // two files in turn: the kernel folds a run of identical events into one
  WriteAll(Site + "busy1.txt", "x");
  WriteAll(Site + "busy2.txt", "x");
  int kept = 16384;
  if (FILE* limit = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
    if (std::fscanf(limit, "%d", &kept) != 1)
      kept = 16384;
    std::fclose(limit);
  }
  for (int i = 0; i < kept / 2 + 100; ++i) {
    Touch(Site + "busy1.txt", 2);
    Touch(Site + "busy2.txt", 2);
  }
  TimerPass();
  EXPECT_NE(std::find(AlertWindow.Rows.begin(), AlertWindow.Rows.end(), AlertRow{page, "File data changed"}),
            AlertWindow.Rows.end());
  ::close(fd);
}

TEST_F(ChangeDriven, ShowingTheWindowAgainKeepsWhatIsKnownButOtherRowsAreComparedAnew) {
  std::vector<std::string> paths;
  for (const char* name : {"a.html", "b.html"})
    paths.push_back(SiteFile(name, name));
  Watch(paths);
  TimerPass();
  const int fd = WriteUnseen(paths[0]);
  Data.LoadFileList();  // as every showing of the configuration window does: the same rows
  TimerPass();
  EXPECT_TRUE(SortedAlerts().empty());
  Watch({SiteFile("c.html", "c")});  // other rows: nothing known is trusted
  TimerPass();
  EXPECT_EQ(SortedAlerts(), std::vector<std::string>{paths[0] + " - File data changed"});
  ::close(fd);
}

}  // namespace
}  // namespace vostrelund::test
