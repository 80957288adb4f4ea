/*
 * Builds the GuardTest fixture: a ConfigData whose program folder sits under a temporary root, the
 * list commands and the Checker wired to recording fakes, and a clock the test can move. Helpers
 * write site files and add them through the same commands the windows use. They also read the
 * watch list and alert rows back as plain strings, so tests compare whole tables at once.
 */
#include "guard_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace vostrelund::test {

namespace {
// tm_mon counts from zero, so 6 is the seventh month. tm_isdst of -1 lets mktime choose daylight
// saving from local rules, keeping the hour as set.
std::time_t MondayAfternoon() {
  std::tm t{};
  t.tm_year = 2023 - 1900;
  t.tm_mon = 6;
  t.tm_mday = 3;
  t.tm_hour = 14;
  t.tm_min = 5;
  t.tm_isdst = -1;
  return std::mktime(&t);
}
}  // namespace

// Members are built in header order. Guard's clock captures this and reads Now at each call, so a
// test may change Now between passes. Site ends in '/' so relative names can be appended directly.
GuardTest::GuardTest()
    : Site(Root / "site/"),
      Data(FileLocations::FromExecutable(Root / "guard/vostrelund"), ByteOrder()),
      Editor(Data),
      Commands(Data, Editor, Policy, Policy, MainTimer, Config),
      Now(MondayAfternoon()),
      Guard(Data,
            {Status, Policy, Policy, Config, MainTimer, Main, CheckWindow, BackupWindow, FixWindow, AlertWindow},
            [this] { return Now; }) {
  // Settings are loaded first so that the two paths set next are not overwritten by loaded values.
  Data.LoadSettings();
  Options().LogPath = Root / "guard/vostrelund.log";
  Options().SoundPath = Root / "guard/alert.wav";
}

std::string GuardTest::SiteFile(const std::string& relative, const std::string& content) {
  const std::string path = Site + relative;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  WriteAll(path, content);
  return path;
}

void GuardTest::Watch(const std::vector<std::string>& paths) {
  Commands.AddFiles(paths);
}

void GuardTest::AddTree(const std::string& folder) {
  Commands.AddFolder(folder);
}

std::vector<std::string> GuardTest::Alerts() const {
  std::vector<std::string> rows;
  for (const AlertRow& row : AlertWindow.Rows)
    rows.push_back(row.Path + " - " + row.Alert);
  return rows;
}

std::vector<std::string> GuardTest::SortedAlerts() const {
  std::vector<std::string> rows = Alerts();
  std::sort(rows.begin(), rows.end());
  return rows;
}

std::vector<std::string> GuardTest::Table() const {
  std::vector<std::string> rows;
  const WatchList& list = Data.Files();
  for (size_t i = 0; i < list.Size(); ++i) {
    rows.push_back(list.FullPath(i) + " | " + list.SizeText(i) + " | " + list.ActionHistory(i));
  }
  return rows;
}

std::string GuardTest::History(const std::string& path) const {
  const WatchList& list = Data.Files();
  for (size_t i = 0; i < list.Size(); ++i) {
    if (list.FullPath(i) == path)
      return list.ActionHistory(i);
  }
  // A missing row adds a nonfatal failure and returns an empty text, so the test goes on.
  ADD_FAILURE() << "no row for " << path;
  return {};
}

void GuardTest::Touch(const std::string& path, int seconds) {
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // UTIME_OMIT keeps the access time. The new mtime has zero nanoseconds, so 100.7 s moved by 10
  // becomes 110.0 s.
  const timespec times[2] = {{0, UTIME_OMIT}, {st.st_mtim.tv_sec + seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void GuardTest::SetMtime(const std::string& path, std::time_t seconds) {
  const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

int GuardTest::PassesRun() const {
  return static_cast<int>(
      std::count(CheckWindow.Statuses.begin(), CheckWindow.Statuses.end(), "Initializing checker engine..."));
}

}  // namespace vostrelund::test
