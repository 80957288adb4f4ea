/*
 * Reports guard events to the journal, to stderr when stderr is not already the journal, and to an
 * alert command taken from the guard's settings. Without an attached guard, Report skips the
 * command and WriteMetrics does nothing. Report sets the change flag; WriteMetrics clears it and
 * writes the guard's counters to a file in the configured folder. Told and Reap report failures at
 * error priority, escaped with EncodeBytes.
 */
#include "daemon/daemon_reporter.h"

#include <sys/stat.h>
#include <systemd/sd-journal.h>

#include <cstdio>
#include <cstdlib>

#include "daemon/control_protocol.h"
#include "daemon/server_guard.h"

namespace vostrelund {

DaemonReporter::DaemonReporter() {
  // systemd says in JOURNAL_STREAM which stream of ours it connected to the journal: what goes there
  // need not be sent twice.
  if (const char* stream = std::getenv("JOURNAL_STREAM")) {
    struct stat st {};
    unsigned long long device = 0, inode = 0;
    // JOURNAL_STREAM holds device:inode; stderr (fd 2) counts as the journal only when both
    // numbers match its fstat.
    if (std::sscanf(stream, "%llu:%llu", &device, &inode) == 2 && ::fstat(2, &st) == 0)
      StderrIsJournal_ = st.st_dev == device && st.st_ino == inode;
  }
}

void DaemonReporter::Line(int priority, const std::string& text) {
  if (!StderrIsJournal_)
    std::fprintf(stderr, "<%d>%s\n", priority, text.c_str());
}

AlertCommand& DaemonReporter::Command() {
  const std::string wanted = Guard_ != nullptr ? Guard_->OwnSettings().AlertCommand : "";
  // The command object is rebuilt whenever the alert-command setting differs from the one it was
  // built with, so a new setting takes effect at the next event.
  if (!Command_ || wanted != CommandText_) {
    Command_ = std::make_unique<AlertCommand>(wanted);
    CommandText_ = wanted;
  }
  return *Command_;
}

void DaemonReporter::Report(const GuardEvent& event) {
  Changed_ = true;
  if (const Status sent = Journal_.Send(event); !sent.IsOk())
    std::fprintf(stderr, "<4>vostrelundd: the journal did not take an event: %s\n", sent.ToString().c_str());
  Line(PriorityOf(event.Kind), event.Message);
  if (Guard_ != nullptr) {
    // Only a command that did not run is told here; failures of commands that ended are collected
    // later by Reap.
    if (const Status ran = Command().Run(event); !ran.IsOk())
      Told("Alert command", "it did not run: " + ran.ToString());
  }
}

void DaemonReporter::Told(const std::string& caption, const std::string& text) {
  // The text is escaped, so control bytes reach neither the journal nor a terminal raw.
  const std::string message = caption + ": " + EncodeBytes(text);
  sd_journal_send("MESSAGE=%s", message.c_str(), "PRIORITY=3", "SYSLOG_IDENTIFIER=vostrelundd", nullptr);
  Line(3, message);
}

void DaemonReporter::Reap() {
  if (!Command_)
    return;
  for (const Status& failure : Command_->Reap())
    Told("Alert command", failure.ToString());
}

void DaemonReporter::WriteMetrics() {
  if (Guard_ == nullptr)
    return;
  // The flag is cleared before the folder check, so it does not stay set when no folder is
  // configured.
  Changed_ = false;
  const std::string& folder = Guard_->OwnSettings().MetricsFolder;
  if (folder.empty())
    return;
  Metrics metrics;
  metrics.WatchedFiles = Guard_->Rows();
  metrics.Watches = Guard_->Watches();
  metrics.AlertsTotal = Guard_->AlertsTotal();
  metrics.Restores = Guard_->Restores();
  metrics.RestoreFailures = Guard_->RestoreFailures();
  metrics.LastFullComparison = Guard_->LastFullComparison();
  metrics.Paused = Guard_->Paused();
  const Status written = WriteMetricsFile(folder, metrics);
  const std::string failure = written.IsOk() ? "" : written.ToString();
  // A failure is told only when it differs from the last one; a success stores an empty failure,
  // so the next failure is told again.
  if (failure != MetricsFailure_ && !failure.empty())
    Told("Metrics file not written", failure);
  MetricsFailure_ = failure;
}

}  // namespace vostrelund
