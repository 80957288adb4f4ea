#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "checker/change_tracker.h"
#include "checker/checker.h"
#include "daemon/daemon_settings.h"
#include "daemon/daemon_views.h"
#include "daemon/guard_events.h"
#include "daemon/new_files.h"
#include "storage/config_data.h"
#include "storage/watch_editor.h"

namespace vostrelund {

// What a command did, as the command line shows it: the exit code, a text for people, the facts for
// machines.
struct Reply {
  int Code = 0;
  std::string Text;
  nlohmann::json Data = nlohmann::json::object();
};

// The core as the server guard runs it: the same check passes, alerts, countdown, fix and Backup now as
// the desktop program, over the same state files, driven by the daemon's loop and its commands. Every
// command is safe to repeat.
class ServerGuard : public CheckerObserver {
 public:
  ServerGuard(const std::string& stateFolder, GuardReporter& reporter, Clock clock);

  // Loads the settings, the daemon's settings and the list. A state file that is there but cannot be read
  // is an error: the guard does not run on an empty list that its next save would write over.
  Status Load();
  // The first pass after a start: every file compared, and each alert says it was found at start-up.
  void StartupPass();
  // Every 100 ms: the alert countdown; every tenth call, the main timer's tick; the pause's end.
  void Tick();
  // The settings file again (SIGHUP).
  Status Reload();
  // Saves the settings and the list (SIGTERM), and notes when the guard stopped.
  void Stop();

  std::string StatusLine() const;
  bool AlertsPending() const { return Views_.Alert.Visible && !Core_.Alerts().Rows().empty(); }

  // The commands of the control socket.
  Reply StatusReply() const;
  Reply List() const;
  Reply Add(const std::vector<std::string>& paths);
  Reply Remove(const std::vector<std::string>& paths);
  Reply Check();
  Reply Fix();
  Reply Ignore();
  Reply Pause(int64_t seconds);  // 0: until resumed
  Reply Resume();
  Reply BackupNow(const std::vector<std::string>& paths);
  Reply SettingsCommand(const std::vector<std::string>& args);
  Reply Accept(const std::vector<std::string>& paths);
  Reply DeployBegin();
  Reply DeployEnd(int exitCode);
  bool DeployRunning() const { return Deploy_.has_value(); }
  // The log file's path when a log is kept, else empty.
  std::string LogPath() const;

  // For the metrics file.
  size_t Rows() const { return Data_.Files().Size(); }
  size_t Watches() const { return Tracker_.KernelWatches() + NewFiles_.Watches(); }
  std::time_t LastFullComparison() const { return Core_.LastFullComparison(); }
  bool Paused() const { return Core_.Paused; }
  const std::map<std::string, uint64_t>& AlertsTotal() const { return AlertsTotal_; }
  uint64_t Restores() const { return Restores_; }
  uint64_t RestoreFailures() const { return RestoreFailures_; }
  const DaemonSettings& OwnSettings() const { return Own_; }
  const std::string& StateFolder() const { return State_; }
  DaemonViews& Views() { return Views_; }

  void AlertRecorded(const std::string& path, const std::string& alert, bool repeat) override;
  void FixFinished(const FixReport& report) override;

 private:
  // The rows of the given files and of every file below the given folders.
  std::vector<size_t> RowsOf(const std::vector<std::string>& paths, std::vector<std::string>& unknown) const;
  // The chosen tree a path lies in, or empty.
  bool InChosenTree(const std::string& path) const;
  void HandleNewFile(const std::string& path, bool atStartup);
  // Walks the trees again (at start, and as often as every row is compared in full) and reports what
  // is new; tells when folders of the trees could not be watched.
  void WalkTrees(bool atStartup);
  std::vector<std::string> TakeTold();
  Reply RefuseRelative(const std::vector<std::string>& paths) const;

  std::string State_;
  GuardReporter& Reporter_;
  Clock Clock_;
  DaemonViews Views_;
  ConfigData Data_;
  ChangeTracker Tracker_;
  WatchListEditor Editor_;
  Checker Core_;
  DaemonSettings Own_;
  NewFileWatch NewFiles_;
  int TickCount_ = 0;
  std::time_t LastWalk_ = 0;      // of the trees, for new files
  size_t UnwatchedTold_ = 0;
  std::time_t PausedUntil_ = 0;  // 0: no end set
  bool StartupPassRunning_ = false;
  std::string StoppedSince_;  // words for the start-up pass's alerts
  // New files reported and not yet accepted or gone: path -> where it lies now (the quarantine or
  // the place itself).
  std::map<std::string, std::string> NewFound_;
  std::map<std::string, uint64_t> AlertsTotal_;
  uint64_t Restores_ = 0, RestoreFailures_ = 0;

  // A deploy: the state of every watched file and of every file of the chosen trees when it began.
  struct Seen {
    uint64_t Device = 0, Inode = 0;
    int64_t ChangeSeconds = 0, ChangeNanoseconds = 0, Size = 0;
    friend bool operator==(const Seen&, const Seen&) = default;
  };
  struct DeployState {
    std::map<std::string, Seen> Files;
    bool WasPaused = false;
  };
  std::optional<DeployState> Deploy_;
  // The files as they are; what could not be looked at (not gone: unreadable) goes to `unseen`.
  std::map<std::string, Seen> Snapshot(std::vector<Status>& unseen) const;
};

}  // namespace vostrelund
