#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/status.h"

namespace vostrelund {

// What the server guard tells the world about: the journal, the alert command and the metrics file.
enum class GuardEventKind {
  AlertRaised,
  FileRestored,
  RestoreFailed,
  NewFile,
  CopiesAccepted,
  GuardStarted,
  GuardStopped
};

// One event. Path, Alert and Reason are bytes (a file name need not be UTF-8); empty ones are left out.
struct GuardEvent {
  GuardEventKind Kind = GuardEventKind::AlertRaised;
  std::string Message;  // for people
  std::string Path;     // the watched file it concerns
  std::string Alert;    // the kind of alert, as the core names it
  std::string Reason;   // why a fix failed, or what differed
};

// The journal's MESSAGE_ID of each kind (32 hex digits), fixed once: `journalctl MESSAGE_ID=...` finds
// every event of a kind across releases.
const char* MessageIdOf(GuardEventKind kind);
// The syslog priority of each kind: an alert and a new file are warnings (4), a failed fix an error (3);
// a restore and accepted copies are notices (5): routine for the guard, yet each one means the site was
// changed, and `journalctl -p notice` must show them all; start and stop are information (6), as systemd
// already tells them in its own words.
int PriorityOf(GuardEventKind kind);

// The system journal, through libsystemd's native protocol: every field is sent as bytes, so a file name
// with a newline or a byte that is not UTF-8 arrives as it is.
class Journal {
 public:
  // A journal that cannot take the event is told in the Status, and nothing else happens: the daemon
  // also writes every event to stderr, which systemd collects. With no journal at all (no socket),
  // libsystemd drops the event and reports success.
  Status Send(const GuardEvent& event);
};

// What the metrics file says.
struct Metrics {
  uint64_t WatchedFiles = 0, Watches = 0;
  std::map<std::string, uint64_t> AlertsTotal;  // by kind of alert
  uint64_t Restores = 0, RestoreFailures = 0;
  int64_t LastFullComparison = 0;  // unix seconds; 0 = never
  bool Paused = false;
};

inline constexpr char kMetricsFileName[] = "vostrelund.prom";

// The metrics in Prometheus' text exposition format.
std::string FormatMetrics(const Metrics& metrics);
// Writes the metrics to `vostrelund.prom` in `folder`, as node_exporter's textfile collector reads it:
// under a temporary name first (which does not end in .prom, so the collector never reads half a file),
// then renamed over the old one, mode 0644 as the collector runs as another user. The folder is the
// administrator's: it must be an absolute path and exist (it is never created); it may be a link, as
// root chose it, but a link at the file's own name is refused, never written through.
Status WriteMetricsFile(const std::string& folder, const Metrics& metrics);

// Runs the administrator's command for each alert and each fix, through `/bin/sh -c`, with the facts in
// its environment: VOSTRELUND_EVENT (alert, restored, restore-failed, new-file), VOSTRELUND_PATH,
// VOSTRELUND_ALERT, VOSTRELUND_REASON and VOSTRELUND_HOST, beside a safe PATH and nothing else of the
// guard's environment. The guard never waits for it: the command starts with stdin from /dev/null, in
// "/", with no descriptor of the guard's open, and Reap collects it later. A slow command holds back the
// next ones, never the guard: at most `maxRunning` run at once, `maxQueued` more wait, and any beyond
// those are dropped and told.
class AlertCommand {
 public:
  explicit AlertCommand(std::string command, size_t maxRunning = 8, size_t maxQueued = 64,
                        std::string shell = "/bin/sh");
  ~AlertCommand() = default;  // commands still running are left to finish on their own
  AlertCommand(const AlertCommand&) = delete;
  AlertCommand& operator=(const AlertCommand&) = delete;

  // Starts the command for an event, or queues it. The kinds the command is not for (accepted copies,
  // start, stop) and an empty command do nothing. Fails when the command cannot start (no process, no
  // shell) or is dropped.
  Status Run(const GuardEvent& event);
  // Collects the commands that ended, without waiting, and starts the queued ones in their place. Each
  // command that exited with a status other than 0, was killed, or could not start is one Status.
  std::vector<Status> Reap();

  size_t Running() const { return Running_.size(); }
  size_t Queued() const { return Queue_.size(); }
  uint64_t Dropped() const { return Dropped_; }

 private:
  struct Job {
    std::string Event;
    std::string Path, Alert, Reason;
  };
  Status Start(const Job& job);

  std::string Command_;
  std::string Shell_;
  std::string Host_;
  size_t MaxRunning_;
  size_t MaxQueued_;
  std::vector<pid_t> Running_;
  std::deque<Job> Queue_;
  uint64_t Dropped_ = 0;
};

}  // namespace vostrelund
