#pragma once

#include <memory>
#include <string>

#include "daemon/guard_events.h"
#include "daemon/reporting.h"

namespace vostrelund {

class ServerGuard;

// The daemon's reporting: every event to the journal with its fields (and to stderr when stderr is not
// the journal already), to the administrator's command, and into the counters of the metrics file.
class DaemonReporter : public GuardReporter {
 public:
  DaemonReporter();
  void Attach(const ServerGuard& guard) { Guard_ = &guard; }
  void Report(const GuardEvent& event) override;
  // A failure the core told (a list that could not be saved, a copy that could not be made).
  void Told(const std::string& caption, const std::string& text);
  // Writes the metrics file when the settings name a folder; a failure is told once until it works again.
  void WriteMetrics();
  bool MetricsChanged() const { return Changed_; }
  // Collects the alert commands that ended, and tells those that failed.
  void Reap();

 private:
  void Line(int priority, const std::string& text);
  AlertCommand& Command();

  const ServerGuard* Guard_ = nullptr;
  Journal Journal_;
  std::unique_ptr<AlertCommand> Command_;
  std::string CommandText_;
  bool StderrIsJournal_ = false;
  bool Changed_ = false;
  std::string MetricsFailure_;
};

}  // namespace vostrelund
