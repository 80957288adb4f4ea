/*
 * Tests the daemon's reporting outputs: the metrics file, read back by a strict parser of the
 * Prometheus text format; the alert command, run through a shell with bounds on running and
 * waiting children; and journal entries, caught by a private receiver. The metrics tests cover
 * label escaping, the file mode under a strict umask, whole replacement, failed writes on a
 * read-only or full tmpfs, and how linked, missing and relative folders are taken. The alert
 * command tests collect reports by polling Running, Queued and Reap until both counts reach zero.
 * The journal tests run the sender inside CaptureJournal and skip where no private mount namespace
 * can be made; the last tests check the receiver's decoder and the journal_catch helper.
 */
#include "daemon/reporting.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "platform/file_system.h"
#include "unit/journal_receiver.h"
#include "unit/test_support.h"

namespace vostrelund {
namespace {

using test::ListFolder;
using test::ReadAll;
using test::TempDir;
using test::WriteAll;

// ---- The metrics file ----

struct Exposition {
  // Filled from TYPE lines; a repeated name keeps its last type.
  std::map<std::string, std::string> Types;  // name -> gauge/counter
  // Names that have a HELP line; the help text itself is dropped.
  std::set<std::string> Helped;
  // "name" or "name{label=value}" (the label value unescaped) -> the sample's value
  std::map<std::string, std::string> Samples;
  std::string Error;  // a line that does not follow the format
};

// A reader of the text format, as strict as the collector's: label values take \\, \" and \n only.
Exposition ParseExposition(const std::string& text) {
  Exposition parsed;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("# HELP ", 0) == 0) {
      // The name runs from after "# HELP " to the next space.
      parsed.Helped.insert(line.substr(7, line.find(' ', 7) - 7));
      continue;
    }
    if (line.rfind("# TYPE ", 0) == 0) {
      const size_t space = line.find(' ', 7);
      // "# TYPE m counter" gives Types["m"] = "counter".
      parsed.Types[line.substr(7, space - 7)] = line.substr(space + 1);
      continue;
    }
    std::string key;
    size_t at = 0;
    // The metric name ends at the first '{' or ' '.
    while (at < line.size() && line[at] != '{' && line[at] != ' ')
      key += line[at++];
    // One label only: the value after `name{label="` is unescaped into the key, so
    // `m{alert="a\"b"} 2` gives key `m{alert=a"b}` and value "2".
    if (at < line.size() && line[at] == '{') {
      const size_t equals = line.find("=\"", at);
      if (equals == std::string::npos) {
        parsed.Error = line;
        return parsed;
      }
      key += '{' + line.substr(at + 1, equals - at - 1) + '=';
      for (at = equals + 2; at < line.size() && line[at] != '"'; ++at) {
        if (line[at] != '\\') {
          key += line[at];
          continue;
        }
        // A backslash ending the line reads as '?' and so fails the check below.
        const char next = ++at < line.size() ? line[at] : '?';
        if (next != '\\' && next != '"' && next != 'n') {
          parsed.Error = line;
          return parsed;
        }
        key += next == 'n' ? '\n' : next;
      }
      key += '}';
      // The value must be followed by the closing quote, brace and space; a second label fails
      // here.
      if (line.compare(at, 3, "\"} ") != 0) {
        parsed.Error = line;
        return parsed;
      }
      // Steps over the quote and brace onto the space the next check expects.
      at += 2;
    }
    // A bare name with no space, or a line cut short, is an error.
    if (at >= line.size() || line[at] != ' ') {
      parsed.Error = line;
      return parsed;
    }
    // Everything after the space is the value, kept as text; a later line with the same key
    // overwrites it.
    parsed.Samples[key] = line.substr(at + 1);
  }
  return parsed;
}

TEST(MetricsFile, EveryMetricReadsBackWithItsLabelsEscaped) {
  TempDir dir;
  Metrics metrics;
  metrics.WatchedFiles = 1200;
  metrics.Watches = 37;
  // A plain label, one needing all three escapes, and one holding a byte that is not UTF-8; the
  // explicit length keeps all four bytes.
  metrics.AlertsTotal = {{"changed", 5}, {"a\\b\"c\nd", 2}, {std::string("bad\xff", 4), 1}};
  metrics.Restores = 4;
  metrics.RestoreFailures = 1;
  metrics.LastFullComparison = 1767225600;
  metrics.Paused = true;
  // A umask as strict as a service may have: the collector, another user, must still read the file.
  const mode_t umask = ::umask(077);
  const Status written = WriteMetricsFile(dir.Path(), metrics);
  ::umask(umask);
  ASSERT_TRUE(written.IsOk()) << written.ToString();

  const Exposition parsed = ParseExposition(ReadAll(dir / "vostrelund.prom"));
  ASSERT_EQ(parsed.Error, "");
  const std::map<std::string, std::string> types = {
      {"vostrelund_watched_files", "gauge"},
      {"vostrelund_watches", "gauge"},
      {"vostrelund_alerts_total", "counter"},
      {"vostrelund_restores_total", "counter"},
      {"vostrelund_restore_failures_total", "counter"},
      {"vostrelund_last_full_comparison_timestamp_seconds", "gauge"},
      {"vostrelund_paused", "gauge"},
  };
  EXPECT_EQ(parsed.Types, types);
  for (const auto& [name, type] : types)
    EXPECT_TRUE(parsed.Helped.count(name)) << name;
  const std::map<std::string, std::string> samples = {
      {"vostrelund_watched_files", "1200"},
      {"vostrelund_watches", "37"},
      {"vostrelund_alerts_total{alert=changed}", "5"},
      {"vostrelund_alerts_total{alert=a\\b\"c\nd}", "2"},
      // Not UTF-8: the byte is told in the guard's \xNN form, and the file stays readable.
      {"vostrelund_alerts_total{alert=bad\\xFF}", "1"},
      {"vostrelund_restores_total", "4"},
      {"vostrelund_restore_failures_total", "1"},
      {"vostrelund_last_full_comparison_timestamp_seconds", "1767225600"},
      {"vostrelund_paused", "1"},
  };
  EXPECT_EQ(parsed.Samples, samples);
  EXPECT_EQ(test::StatOf(dir / "vostrelund.prom").st_mode & 07777, 0644u);
  // No temporary or other file may remain beside the metrics file.
  EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"vostrelund.prom"});

  // Written again: replaced whole, still alone in the folder.
  metrics.Paused = false;
  ASSERT_TRUE(WriteMetricsFile(dir.Path(), metrics).IsOk());
  EXPECT_EQ(ParseExposition(ReadAll(dir / "vostrelund.prom")).Samples["vostrelund_paused"], "0");
  EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"vostrelund.prom"});
}

TEST(MetricsFile, AFailedWriteLeavesTheOldFileWholeAndNoTemporary) {
  struct Case {
    const char* Name;
    int Error;
  };
  // Each case mounts a 64 KiB tmpfs over a fresh folder and is skipped when the process may not
  // mount.
  for (const Case& c : {Case{"read-only folder", EROFS}, Case{"full disk", ENOSPC}}) {
    SCOPED_TRACE(c.Name);
    TempDir base;
    const std::string folder = base / "metrics";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    test::SmallDisk disk(folder, 64 * 1024);
    if (!disk.Mounted())
      GTEST_SKIP() << "this process may not mount a tmpfs: " << std::strerror(errno);
    Metrics before;
    before.WatchedFiles = 7;
    // A first good write leaves the old file the failed write must keep whole.
    ASSERT_TRUE(WriteMetricsFile(folder, before).IsOk());
    const std::string old = ReadAll(folder + "/vostrelund.prom");
    std::vector<std::string> left = {"vostrelund.prom"};
    if (c.Error == EROFS) {
      // Remounted read-only, so the next write fails with EROFS.
      ASSERT_EQ(::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
          << std::strerror(errno);
    } else {
      // Every block taken: the new file's first write meets the full disk.
      const std::string filler = folder + "/filler";
      const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      ASSERT_GE(fd, 0);
      const std::string block(4096, 'x');
      // Writes 4096-byte blocks until write returns 0 or -1; the assertion takes the stop as
      // ENOSPC.
      while (::write(fd, block.data(), block.size()) > 0) {
      }
      ASSERT_EQ(errno, ENOSPC);
      ::close(fd);
      // The filler stays, so the listing must hold it beside the old file.
      left = {"filler", "vostrelund.prom"};
    }
    Metrics after;
    after.WatchedFiles = 8;
    const Status status = WriteMetricsFile(folder, after);
    // The failure is an I/O error with the case's errno and the final file's path, not a
    // temporary's.
    EXPECT_TRUE(status.IsIoError()) << status.ToString();
    EXPECT_EQ(status.Error(), c.Error) << status.ToString();
    EXPECT_EQ(status.Path(), folder + "/vostrelund.prom");
    EXPECT_EQ(ReadAll(folder + "/vostrelund.prom"), old);
    EXPECT_EQ(ListFolder(folder), left);
  }
}

// The folder is the administrator's: it may be a link root made, but it is never created, and a link at
// the file's own name is never written through.
TEST(MetricsFile, FolderAndNameAreTakenAsTheAdministratorLeftThem) {
  TempDir dir;
  const std::string real = dir / "real";
  ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
  // linked points at real; a linked folder is written through.
  ASSERT_EQ(::symlink(real.c_str(), (dir / "linked").c_str()), 0);
  ASSERT_TRUE(WriteMetricsFile(dir / "linked", Metrics{}).IsOk());
  EXPECT_EQ(ListFolder(real), std::vector<std::string>{"vostrelund.prom"});

  // A link at the file's name, to a file outside: refused, the file untouched.
  const std::string trapped = dir / "trap";
  ASSERT_EQ(::mkdir(trapped.c_str(), 0755), 0);
  WriteAll(dir / "outside", "precious");
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (trapped + "/vostrelund.prom").c_str()), 0);
  Status status = WriteMetricsFile(trapped, Metrics{});
  // The link is refused with ELOOP, the outside file keeps its text and the link stays the
  // folder's only entry.
  EXPECT_EQ(status.Error(), ELOOP) << status.ToString();
  EXPECT_EQ(ReadAll(dir / "outside"), "precious");
  EXPECT_EQ(test::ListFolder(trapped), std::vector<std::string>{"vostrelund.prom"});

  // A missing folder gives NotFound and is not created.
  status = WriteMetricsFile(dir / "missing", Metrics{});
  EXPECT_TRUE(status.IsNotFound()) << status.ToString();
  EXPECT_FALSE(FileExists(dir / "missing"));

  // A relative folder is refused and the status names it as given.
  status = WriteMetricsFile("relative/folder", Metrics{});
  EXPECT_FALSE(status.IsOk());
  EXPECT_EQ(status.Path(), "relative/folder");
}

// ---- The alert command ----

std::string Quoted(const std::string& path) {
  // Wraps a path in single quotes so the shell takes it as one word.
  return "'" + path + "'";
}

// Reaps until nothing runs or waits, at most 10 s; returns every report.
std::vector<Status> ReapAll(AlertCommand& command) {
  std::vector<Status> reports;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Loops while anything runs or waits and time is left, moving out each Reap's reports and
  // sleeping 10 ms between rounds.
  while ((command.Running() != 0 || command.Queued() != 0) && std::chrono::steady_clock::now() < deadline) {
    for (Status& s : command.Reap())
      reports.push_back(std::move(s));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Children still there at the deadline fail the test instead of hanging it.
  EXPECT_EQ(command.Running() + command.Queued(), 0u) << "commands still running after 10 s";
  return reports;
}

std::string Reasons(const std::vector<Status>& reports) {
  // One report per line, so an empty string means no command failed.
  std::string text;
  for (const Status& s : reports)
    text += s.ToString() + "\n";
  return text;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  // Sorted, so lines appended by commands running at once compare in a fixed order.
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST(AlertCommand, GetsTheFactsAndNothingElseOfTheGuard) {
  TempDir dir;
  ::setenv("VOSTRELUND_TEST_SECRET", "guard's own", 1);
  // A descriptor opened without close-on-exec, as a careless library might: the command must not get it.
  const int stray = ::dup2(::open("/dev/null", O_RDONLY | O_CLOEXEC), 50);
  ASSERT_EQ(stray, 50);
  // The shell writes its environment NUL-separated, then its stdin's target, its working
  // directory, and "fd50" only if descriptor 50 is open.
  AlertCommand command("env -0 > " + Quoted(dir / "env") + "; { readlink /proc/$$/fd/0; pwd; " +
                       "if [ -e /proc/$$/fd/50 ]; then echo fd50; fi; } > " + Quoted(dir / "other"));
  // The path holds a newline and a \xff byte; VOSTRELUND_PATH must carry it unchanged.
  GuardEvent event{GuardEventKind::RestoreFailed, "not fixed", std::string("/srv/www/a\nb\xff.html"),
                   "changed", "No space left on device"};
  const Status started = command.Run(event);
  ::close(stray);
  ::unsetenv("VOSTRELUND_TEST_SECRET");
  ASSERT_TRUE(started.IsOk()) << started.ToString();
  EXPECT_EQ(Reasons(ReapAll(command)), "");

  std::map<std::string, std::string> environment;
  const std::string text = ReadAll(dir / "env");
  // Splits NUL-ended "NAME=value" entries at the first '='; values may hold '=' or newlines.
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\0', at);
    const std::string variable = text.substr(at, end - at);
    environment[variable.substr(0, variable.find('='))] = variable.substr(variable.find('=') + 1);
    at = end + 1;
  }
  char host[256] = {};
  ASSERT_EQ(::gethostname(host, sizeof(host) - 1), 0);
  EXPECT_EQ(environment["VOSTRELUND_EVENT"], "restore-failed");
  EXPECT_EQ(environment["VOSTRELUND_PATH"], event.Path);
  EXPECT_EQ(environment["VOSTRELUND_ALERT"], "changed");
  EXPECT_EQ(environment["VOSTRELUND_REASON"], "No space left on device");
  EXPECT_EQ(environment["VOSTRELUND_HOST"], host);
  // PATH is a fixed list, not the guard's own.
  EXPECT_EQ(environment["PATH"], "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
  // Only what the shell itself adds may stand beside them.
  for (const auto& [name, value] : environment) {
    EXPECT_TRUE(name == "PATH" || name.rfind("VOSTRELUND_", 0) == 0 || name == "PWD" || name == "SHLVL" ||
                name == "_" || name == "OLDPWD")
        << name << "=" << value;
  }
  EXPECT_EQ(environment.count("VOSTRELUND_TEST_SECRET"), 0u);
  // stdin is /dev/null, the working directory is /, and no "fd50" line appears.
  EXPECT_EQ(ReadAll(dir / "other"), "/dev/null\n/\n");
}

TEST(AlertCommand, RunsForAlertsAndFixesOnly) {
  TempDir dir;
  AlertCommand command("printf '%s\\n' \"$VOSTRELUND_EVENT\" >> " + Quoted(dir / "log"));
  // Seven kinds are sent; only four run the command, and the sorted log holds their event names:
  // alert, new-file, restore-failed, restored.
  for (const GuardEventKind kind :
       {GuardEventKind::AlertRaised, GuardEventKind::FileRestored, GuardEventKind::RestoreFailed,
        GuardEventKind::NewFile, GuardEventKind::CopiesAccepted, GuardEventKind::GuardStarted,
        GuardEventKind::GuardStopped}) {
    ASSERT_TRUE(command.Run(GuardEvent{kind, "m", "/srv/www/f", "", ""}).IsOk());
  }
  EXPECT_EQ(Reasons(ReapAll(command)), "");
  EXPECT_EQ(Lines(ReadAll(dir / "log")),
            (std::vector<std::string>{"alert", "new-file", "restore-failed", "restored"}));
}

TEST(AlertCommand, ASlowCommandDoesNotHoldUpTheGuard) {
  TempDir dir;
  // exec makes sleep keep the shell's pid, so the pid in the file is the process to kill.
  const std::string text = "echo $$ > " + Quoted(dir / "pid") + "; exec sleep 5";
  AlertCommand command(text);
  // Run must return at once with the child still going: under 1 s, no reports, one running.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(command.Run(GuardEvent{GuardEventKind::AlertRaised, "m", "/srv/www/f", "changed", ""}).IsOk());
  EXPECT_TRUE(command.Reap().empty());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(command.Running(), 1u);

  // Stopped here so the test does not wait; how it ended is told.
  pid_t pid = 0;
  // Waits up to 500 × 10 ms for the pid file to be written.
  for (int i = 0; i < 500 && pid == 0; ++i) {
    pid = static_cast<pid_t>(std::atoi(ReadAll(dir / "pid").c_str()));
    if (pid == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // The report gives the command text and the signal that ended it.
  EXPECT_EQ(Reasons(ReapAll(command)), text + " (killed by signal 9 (SIGKILL))\n");
}

TEST(AlertCommand, RunsAtMostSoManyAndTellsWhatItDrops) {
  TempDir dir;
  // Each waits for the test's word, so that the bound is seen while they run.
  AlertCommand command("while [ ! -e " + Quoted(dir / "go") + " ]; do sleep 0.02; done; " +
                           "printf '%s\\n' \"$VOSTRELUND_PATH\" >> " + Quoted(dir / "log"),
                       2, 1);
  // With the bounds 2 and 1 seen here as 2 running and 1 waiting, a fourth event is dropped and
  // told; Reap returns nothing while the first two wait for the go file.
  const auto run = [&](const char* path) {
    return command.Run(GuardEvent{GuardEventKind::AlertRaised, "m", path, "changed", ""});
  };
  EXPECT_TRUE(run("a").IsOk());
  EXPECT_TRUE(run("b").IsOk());
  EXPECT_TRUE(run("c").IsOk());
  const Status dropped = run("d");
  EXPECT_FALSE(dropped.IsOk());
  // The drop's message names the event: "alert of d".
  EXPECT_NE(dropped.ToString().find("alert of d"), std::string::npos) << dropped.ToString();
  EXPECT_EQ(command.Running(), 2u);
  EXPECT_EQ(command.Queued(), 1u);
  EXPECT_EQ(command.Dropped(), 1u);
  EXPECT_TRUE(command.Reap().empty());
  EXPECT_EQ(command.Running(), 2u);

  WriteAll(dir / "go", "");
  EXPECT_EQ(Reasons(ReapAll(command)), "");
  // The waiting c runs once a or b ends, so the log holds a, b and c but never d.
  EXPECT_EQ(Lines(ReadAll(dir / "log")), (std::vector<std::string>{"a", "b", "c"}));
}

TEST(AlertCommand, TellsEveryCommandThatFailed) {
  struct Case {
    const char* Command;
    const char* Shell;
    bool StartFails;
    const char* Told;
  };
  // Three commands that start and then fail, and a missing shell, which makes Run fail at once
  // with nothing running.
  const Case cases[] = {
      {"exit 3", "/bin/sh", false, "exit 3 (exited with status 3)"},
      {"/nonexistent/notify", "/bin/sh", false,
       "/nonexistent/notify (exited with status 127: command not found)"},
      {"kill -9 $$", "/bin/sh", false, "kill -9 $$ (killed by signal 9 (SIGKILL))"},
      {"true", "/nonexistent/sh", true, "/nonexistent/sh (No such file or directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Command);
    // The fourth argument picks the shell; the bounds leave room for the single command.
    AlertCommand command(c.Command, 8, 64, c.Shell);
    const Status started = command.Run(GuardEvent{GuardEventKind::FileRestored, "m", "/srv/www/f", "", ""});
    if (c.StartFails) {
      EXPECT_EQ(started.ToString(), c.Told);
      EXPECT_EQ(command.Running(), 0u);
      continue;
    }
    ASSERT_TRUE(started.IsOk()) << started.ToString();
    EXPECT_EQ(Reasons(ReapAll(command)), std::string(c.Told) + "\n");
  }
}

// ---- The journal ----

std::string Hex32(const std::string& text) {
  // Returns "ok" for 32 lowercase hex digits and the text itself otherwise, so a failure shows the
  // bad id.
  return text.size() == 32 && text.find_first_not_of("0123456789abcdef") == std::string::npos ? "ok" : text;
}

TEST(Journal, EveryKindArrivesWithItsIdPriorityAndBytes) {
  struct Case {
    GuardEvent Event;
    int Priority;
  };
  // A newline, \xff and \x01 in the path check that bytes arrive as sent.
  const std::string oddPath("/srv/www/new\nline\xff\x01.html");
  // Priorities are syslog levels: 3 error for a failed restore, 4 warning for alerts and new
  // files, 5 notice for restores and accepted copies, 6 info for start and stop.
  const std::vector<Case> cases = {
      {{GuardEventKind::AlertRaised, "changed: file", oddPath, "changed", "size"}, 4},
      {{GuardEventKind::FileRestored, "fixed", "/srv/www/a", "", ""}, 5},
      {{GuardEventKind::RestoreFailed, "not fixed\nsecond line", "/srv/www/b", "changed", "No space"}, 3},
      {{GuardEventKind::NewFile, "new", "/srv/www/c", "", ""}, 4},
      {{GuardEventKind::CopiesAccepted, "accepted", "/srv/www/d", "", ""}, 5},
      {{GuardEventKind::GuardStarted, "started", "", "", ""}, 6},
      {{GuardEventKind::GuardStopped, "stopped", "", "", ""}, 6},
  };
  // Kept so the test can show the capture left the host's journal socket as it was.
  const bool hostHadJournal = ::access("/run/systemd/journal", F_OK) == 0;
  // The lambda runs inside the capture; its return, the count of failed Sends, becomes ExitCode.
  const testing::CapturedJournal caught = testing::CaptureJournal([&] {
    int failed = 0;
    for (const Case& c : cases)
      failed += Journal().Send(c.Event).IsOk() ? 0 : 1;
    return failed;
  });
  if (caught.Refused)
    GTEST_SKIP() << "no private mount namespace here: " << caught.Why;
  ASSERT_TRUE(caught.Available) << caught.Why;
  EXPECT_EQ(::access("/run/systemd/journal", F_OK) == 0, hostHadJournal) << "the host's /run/systemd changed";
  EXPECT_EQ(caught.ExitCode, 0) << "a Send failed";
  EXPECT_EQ(caught.Malformed, 0u);
  // Records arrive in send order, so record i answers case i.
  ASSERT_EQ(caught.Records.size(), cases.size());

  std::set<std::string> ids;
  for (size_t i = 0; i < cases.size(); ++i) {
    const GuardEvent& sent = cases[i].Event;
    const testing::JournalRecord& got = caught.Records[i];
    SCOPED_TRACE(sent.Message);
    EXPECT_EQ(got.Find("MESSAGE"), sent.Message);
    const std::string id = got.Find("MESSAGE_ID").value_or("");
    EXPECT_EQ(Hex32(id), "ok");
    EXPECT_EQ(id, MessageIdOf(sent.Kind));
    ids.insert(id);
    EXPECT_EQ(got.Find("PRIORITY"), std::to_string(cases[i].Priority));
    EXPECT_EQ(got.Find("SYSLOG_IDENTIFIER"), "vostrelundd");
    // Empty fields are left out rather than sent empty.
    const auto expected = [](const std::string& v) { return v.empty() ? std::nullopt : std::optional(v); };
    EXPECT_EQ(got.Find("VOSTRELUND_PATH"), expected(sent.Path));
    EXPECT_EQ(got.Find("VOSTRELUND_ALERT"), expected(sent.Alert));
    EXPECT_EQ(got.Find("VOSTRELUND_REASON"), expected(sent.Reason));
  }
  // Seven kinds need seven distinct ids.
  EXPECT_EQ(ids.size(), cases.size()) << "two kinds share a MESSAGE_ID";
}

// libsystemd passes an entry too big for one datagram as a memfd: the receiver takes it whole too, so the
// end-to-end tests never lose an entry, whatever its size.
TEST(Journal, AnEntryTooBigForADatagramArrivesWhole) {
  // 17 << 20 is 17 MiB, 17,825,792 bytes; PassedAsFiles counts entries that came as a file.
  const std::string message = test::PatternBytes(17 << 20);
  const testing::CapturedJournal caught = testing::CaptureJournal([&] {
    return Journal().Send(GuardEvent{GuardEventKind::AlertRaised, message, "/srv/www/f", "", ""}).IsOk() ? 0
                                                                                                         : 1;
  });
  if (caught.Refused)
    GTEST_SKIP() << "no private mount namespace here: " << caught.Why;
  ASSERT_TRUE(caught.Available) << caught.Why;
  EXPECT_EQ(caught.ExitCode, 0);
  EXPECT_EQ(caught.PassedAsFiles, 1u);
  ASSERT_EQ(caught.Records.size(), 1u);
  // EXPECT_TRUE over == keeps a failure from printing 17 MiB.
  EXPECT_TRUE(caught.Records[0].Find("MESSAGE") == message);
}

TEST(JournalReceiver, DecodesBothFormsAndRefusesBrokenEntries) {
  // Native form: "NAME\n", a 64-bit little-endian length, the bytes, then "\n"; the length 3 here
  // carries "a\nb", so a value may hold newlines.
  const std::string binary = std::string("MESSAGE=hi\nVOSTRELUND_PATH\n") +
                             std::string("\x03\0\0\0\0\0\0\0", 8) + "a\nb\nPRIORITY=4\n";
  const std::optional<testing::JournalRecord> record = testing::DecodeJournalEntry(binary);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->Fields, (std::vector<std::pair<std::string, std::string>>{
                                {"MESSAGE", "hi"}, {"VOSTRELUND_PATH", "a\nb"}, {"PRIORITY", "4"}}));
  // Broken: a text field without its newline, a length of 9 with four bytes after it, a length of
  // 3 followed by 'X' instead of newline, and an empty name.
  for (const std::string& broken :
       {std::string("MESSAGE=no newline"), std::string("KEY\n\x09\0\0\0\0\0\0\0abc\n", 16),
        std::string("KEY\n\x03\0\0\0\0\0\0\0abcX", 16), std::string("\n")}) {
    EXPECT_FALSE(testing::DecodeJournalEntry(broken)) << broken;
  }
  // journal_catch's text form reads back to the same bytes.
  const std::vector<testing::JournalRecord> records = {*record,
                                                       testing::JournalRecord{{{"K", "\\x41\xff\x01"}}}};
  const auto read = testing::ParseJournalRecords(testing::FormatJournalRecords(records));
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].Fields, records[0].Fields);
  EXPECT_EQ((*read)[1].Fields, records[1].Fields);
}

// journal_catch: what a command sends reaches OUTFILE, its exit code is journal_catch's, and a SIGTERM
// reaches the command.
TEST(JournalCatch, WritesWhatTheCommandSentAndPassesOnItsEndAndSignals) {
  TempDir dir;
  const std::string out = dir / "journal";
  const auto run = [&](const std::string& script, bool terminate) {
    // The child runs journal_catch with the output file and a shell script, exiting 126 if exec
    // fails.
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl(JOURNAL_CATCH, JOURNAL_CATCH, out.c_str(), "--", "/bin/sh", "-c", script.c_str(), nullptr);
      ::_exit(126);
    }
    // SIGTERM goes only once the script has made "ready", after at most 500 × 10 ms.
    if (terminate) {
      // Once the command stands ready, as its "ready" file says.
      for (int i = 0; i < 500 && !FileExists(dir / "ready"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ::kill(pid, SIGTERM);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  const int code =
      run("printf 'MESSAGE=one\\nVOSTRELUND_PATH=/srv/www/x\\n' | logger --journald && exit 7", false);
  // Exit 77 is taken as no private mount namespace.
  if (code == 77)
    GTEST_SKIP() << "no private mount namespace here";
  // logger --journald sends one entry; journal_catch must then end with the script's 7.
  ASSERT_EQ(code, 7);
  const auto records = testing::ParseJournalRecords(ReadAll(out));
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ((*records)[0].Find("MESSAGE"), "one");
  EXPECT_EQ((*records)[0].Find("VOSTRELUND_PATH"), "/srv/www/x");

  // The trap turns SIGTERM into exit 9, which returns only if journal_catch passed the signal on
  // and then ended with the command's code.
  EXPECT_EQ(
      run("trap 'exit 9' TERM; touch " + Quoted(dir / "ready") + "; while :; do sleep 0.02; done", true), 9);
}

}  // namespace
}  // namespace vostrelund
