// The server guard's own parts: its settings file, the watch for new files, and the guard over a
// hostile site.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "daemon/daemon_settings.h"
#include "daemon/new_files.h"
#include "daemon/server_guard.h"
#include "test_support.h"

namespace vostrelund::test {
namespace {

// Loading a missing file succeeds and leaves the defaults. Set answers an empty string when it
// accepts a value, and Save leaves the file at mode 0600. Each bad text makes Load fail with a
// reason naming its line and with the file's path.
TEST(DaemonSettingsFile, ReadsWhatItWritesAndNamesTheLineItCannotRead) {
  TempDir dir;
  const std::string path = dir / "vostrelundd.conf";
  DaemonSettings read;
  EXPECT_TRUE(DaemonSettings::Load(path, read).IsOk());  // no file: the defaults
  EXPECT_EQ(read.NewFiles, "report");
  DaemonSettings written;
  ASSERT_EQ(written.Set("new-files", "quarantine"), "");
  ASSERT_EQ(written.Set("metrics-folder", "/var/lib/prometheus/node-exporter"), "");
  // A value holding its own '=' and quotes must come back from the file unchanged.
  ASSERT_EQ(written.Set("alert-command", "mail -s \"site = changed\" root"), "");
  ASSERT_TRUE(written.Save(path).IsOk());
  ASSERT_TRUE(DaemonSettings::Load(path, read).IsOk());
  EXPECT_EQ(read.NewFiles, "quarantine");
  EXPECT_EQ(read.MetricsFolder, "/var/lib/prometheus/node-exporter");
  EXPECT_EQ(read.AlertCommand, "mail -s \"site = changed\" root");
  EXPECT_EQ(StatOf(path).st_mode & 0777, 0600u);

  const struct {
    std::string Text;
    std::string Reason;
  } bad[] = {
      {"new-files = delete\n", "line 1: new-files is report, quarantine or off"},
      {"# fine\n\nmetrics-folder = relative\n", "line 3: metrics-folder is an absolute path, or empty"},
      {"colour = blue\n", "line 1: unknown setting colour"},
      {"new-files\n", "line 1: no '='"},
  };
  for (const auto& c : bad) {
    WriteAll(path, c.Text);
    const Status status = DaemonSettings::Load(path, read);
    EXPECT_EQ(status.Reason(), c.Reason) << c.Text;
    EXPECT_EQ(status.Path(), path);
  }
}

// Reset gives the trees to watch. Each Collect returns the paths found that the predicate does not
// call listed, and a second Collect with nothing new returns nothing, so a file is named once.
TEST(NewFiles, AreFoundByTheirEventsAndInFoldersThatCameWithThem) {
  TempDir dir;
  const std::string tree = dir / "site/";
  std::filesystem::create_directories(tree + "sub");
  WriteAll(tree + "index.html", "listed");
  WriteAll(tree + "sub/old.html", "there before");
  NewFileWatch watch;
  ASSERT_TRUE(watch.Works());
  watch.Reset({tree}, "");
  const auto listed = [&](const std::string& path) { return path == tree + "index.html"; };
  // The first walk names what the trees hold and the list does not.
  EXPECT_EQ(watch.Collect(listed), std::vector<std::string>{tree + "sub/old.html"});
  EXPECT_TRUE(watch.Collect(listed).empty());
  WriteAll(tree + "shell.php", "x");
  std::filesystem::create_directories(tree + "new/deeper");
  WriteAll(tree + "new/deeper/up.php", "y");
  // A link is named as itself; its target outside the tree is never reported.
  ASSERT_EQ(::symlink("/etc/passwd", (tree + "sub/passwd.txt").c_str()), 0);
  // A file with the guard's own temporary name is left out of the result below.
  WriteAll(tree + "sub/.vostrelund-0123456789.tmp", "the guard's own");
  std::vector<std::string> found = watch.Collect(listed);
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{tree + "new/deeper/up.php", tree + "shell.php", tree + "sub/passwd.txt"}));
  // The new folder is watched in its turn.
  WriteAll(tree + "new/later.php", "z");
  EXPECT_EQ(watch.Collect(listed), std::vector<std::string>{tree + "new/later.php"});
  // Four folders are under watch: the tree, sub, new and new/deeper.
  EXPECT_EQ(watch.Watches(), 4u);
}

// Keeps every event the guard reports, in order, for the checks after the run.
struct Events : GuardReporter {
  void Report(const GuardEvent& event) override { Seen.push_back(event); }
  std::vector<GuardEvent> Seen;
};

TEST(ServerGuardQuarantine, MovesNothingThatALinkInAFoldersPlaceLeadsTo) {
  TempDir dir;
  const std::string site = dir / "site/";
  const std::string outside = dir / "outside/";
  std::filesystem::create_directories(site + "sub");
  std::filesystem::create_directories(outside);
  WriteAll(site + "index.html", "home");
  WriteAll(outside + "secret.php", "not the site's");
  Events events;
  std::time_t now = 1'700'000'000;
  // The clock is the lambda reading now, so the guard's time stays fixed for the whole test.
  ServerGuard guard(dir / "state", events, [&] { return now; });
  ASSERT_TRUE(guard.Load().IsOk());
  ASSERT_EQ(guard.SettingsCommand({"new-files", "quarantine"}).Code, 0);
  ASSERT_EQ(guard.Add({site}).Code, 0);
  guard.StartupPass();
  // A file in a folder that is then swapped for a link to a folder outside, before the guard looks.
  WriteAll(site + "sub/secret.php", "the site's");
  std::filesystem::remove_all(site + "sub");
  ASSERT_EQ(::symlink(outside.c_str(), (site + "sub").c_str()), 0);
  WriteAll(site + "dropped.php", "shell");
  // Tick is driven by hand; the test expects ten calls to be enough for the guard to act.
  for (int i = 0; i < 10; ++i)
    guard.Tick();
  EXPECT_EQ(ReadAll(outside + "secret.php"), "not the site's");
  EXPECT_FALSE(FileExists(site + "dropped.php"));  // quarantined
  // The link itself is a new entry of the site: it is what moves, never what it points to.
  std::vector<std::string> moved;
  // Each moved entry is named with a prefix ending in '-' before its leaf name, beside a companion
  // entry ending in .from. The leaf after the last '-' is what the check collects.
  for (const auto& entry : std::filesystem::directory_iterator(dir / "state/Quarantine")) {
    const std::string name = entry.path().filename();
    if (!name.ends_with(".from"))
      moved.push_back(name.substr(name.rfind('-') + 1));
    if (name.ends_with("-sub")) {
      EXPECT_TRUE(entry.is_symlink());
    }
  }
  std::sort(moved.begin(), moved.end());
  EXPECT_EQ(moved, (std::vector<std::string>{"dropped.php", "sub"}));
  EXPECT_EQ(ReadAll(outside + "secret.php"), "not the site's");
  // Any NewFile event about secret.php must say that it was not moved.
  for (const GuardEvent& event : events.Seen) {
    if (event.Kind == GuardEventKind::NewFile && event.Path.find("secret.php") != std::string::npos) {
      EXPECT_NE(event.Message.find("not moved to the quarantine"), std::string::npos) << event.Message;
    }
  }
}

// Quarantine state lives in the state folder. A second guard on the same folder must still list
// the moved file, with status code 1 while it waits. Accept must then put the bytes back, return
// the code to 0 and empty the quarantine folder.
TEST(ServerGuardQuarantine, AFileQuarantinedBeforeARestartIsStillReportedAndCanBeAccepted) {
  TempDir dir;
  const std::string site = dir / "site/";
  std::filesystem::create_directories(site);
  WriteAll(site + "index.html", "home");
  Events events;
  std::time_t now = 1'700'000'000;
  {
    ServerGuard guard(dir / "state", events, [&] { return now; });
    ASSERT_TRUE(guard.Load().IsOk());
    ASSERT_EQ(guard.SettingsCommand({"new-files", "quarantine"}).Code, 0);
    ASSERT_EQ(guard.Add({site}).Code, 0);
    guard.StartupPass();
    WriteAll(site + "up.php", "shell");
    for (int i = 0; i < 10; ++i)
      guard.Tick();
    ASSERT_FALSE(FileExists(site + "up.php"));
    // The first guard stops and is destroyed before the second loads the same state folder.
    guard.Stop();
  }
  ServerGuard again(dir / "state", events, [&] { return now; });
  ASSERT_TRUE(again.Load().IsOk());
  const Reply status = again.StatusReply();
  EXPECT_EQ(status.Code, 1);
  ASSERT_EQ(status.Data["new_files"].size(), 1u);
  EXPECT_EQ(status.Data["new_files"][0]["path"], site + "up.php");
  const Reply accepted = again.Accept({site + "up.php"});
  EXPECT_EQ(accepted.Code, 0) << accepted.Text;
  EXPECT_EQ(ReadAll(site + "up.php"), "shell");
  EXPECT_EQ(again.StatusReply().Code, 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "state/Quarantine"));
}

}  // namespace
}  // namespace vostrelund::test
