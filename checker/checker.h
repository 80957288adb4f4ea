#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "checker/alert_dialog.h"
#include "checker/read_ahead.h"
#include "checker/row_comparison.h"
#include "checker/views.h"
#include "platform/file_system.h"
#include "storage/backup_store.h"
#include "storage/config_data.h"
#include "storage/messages.h"

namespace vostrelund {

// The windows the checking and repair operations drive.
struct CheckerViews {
  StatusView& Status;
  ReportView& Reports;
  QuestionPolicy& Questions;
  ConfigWindowView& Config;
  TimerView& MainTimer;
  MainWindowView& Main;
  ProgressView& CheckWindow;
  ProgressView& BackupWindow;
  ProgressView& FixWindow;
  AlertDialogView& Alert;
};

// The clock that stamps log lines.
using Clock = std::function<std::time_t()>;
// Milliseconds from any fixed point, never going back: the pace of the full comparisons.
using Stopwatch = std::function<int64_t()>;

class ChangeTracker;

// What a fix did with the alert rows: the files it restored, and those it could not, each with the reason.
struct FixReport {
  std::vector<std::string> Restored;  // full paths
  std::vector<Status> Failed;         // by full path
  bool MissingBackup = false;         // rows with no backup copy were passed over
  bool FixedEverything() const { return Failed.empty(); }
};

// What Backup now does with a watched file that is gone.
enum class MissingFiles {
  Ask,      // the front end's policy decides, file by file, in list order
  KeepRow,  // the row and its copy stay, and the report names the file
};

// What Backup now did with each file.
struct BackupReport {
  std::vector<std::string> Copied;   // full paths whose present state is now their copy
  std::vector<std::string> Missing;  // gone, and kept on the list
  std::vector<std::string> Removed;  // gone, and removed from the list with their copies
  std::vector<Status> Unread;        // there but not to be read: they keep their old copies
  std::vector<Status> Failed;        // copies that could not be made: the run stopped there
  std::vector<Status> Undeleted;     // old copies of removed rows that could not be removed
  Status ListSaved;                  // not Ok: the list could not be saved
  bool Ran = false;                  // false when another operation held the list
  bool CopiedEverything() const {
    return Ran && Missing.empty() && Unread.empty() && Failed.empty() && Undeleted.empty() &&
           ListSaved.IsOk();
  }
};

// What the core did, for a front end that reports it elsewhere too (the daemon's journal, metrics and
// alert command). Called after the log has been written.
class CheckerObserver {
 public:
  virtual ~CheckerObserver() = default;
  // An alert of a row; `repeat` when the row already carried that alert (the log then writes nothing).
  virtual void AlertRecorded(const std::string& path, const std::string& alert, bool repeat) = 0;
  virtual void FixFinished(const FixReport& report) = 0;
};

// Every row is compared in full at least this often, whatever the change events say: a safety net for
// changes no event reports (writes through a shared memory mapping, another machine's writes).
inline constexpr int64_t kFullComparisonPeriod = 600'000;  // ms
// What a timer pass may spend after its end on removing old backup copies that new ones replaced.
inline constexpr int kDiscardBudgetMs = 20;

inline constexpr char kConfigCaption[] = "Tessaryne Vostrelund ver 1.0 - Configuration";

// Checking and repair, the operations of the hidden main window: the check pass, alert recording, the
// fix, backup now, the timer tick, pause and stop.
class Checker : public DataListener {
 public:
  Checker(
      ConfigData& data, CheckerViews views, Clock clock = [] { return std::time(nullptr); });

  bool CheckRunning = false;     // a check pass is under way
  bool CheckCancelled = false;   // the running pass stops before its next row
  bool Paused = false;           // timer ticks are ignored
  uint32_t TimerTicks = 300000;  // ticks counted since the last timer-driven pass; the first tick checks

  AlertDialog& Alerts() { return Alerts_; }
  const AlertDialog& Alerts() const { return Alerts_; }
  ConfigData& Data() { return Data_; }
  const CheckerViews& Views() const { return Views_; }

  // Compares every watched file with its backup copy; every mismatch becomes an alert. A pass the user
  // asks for compares every file.
  void RunCheckPass(bool compareDates, bool compareData, bool reportMissingBackup, bool showProgressWindow);
  // The change events, from when they are given: a timer-driven pass then takes the last verdict of a
  // row that has not changed since it was compared with the same arguments.
  void SetChangeTracker(ChangeTracker* tracker) { Tracker_ = tracker; }
  void SetStopwatch(Stopwatch stopwatch) { Stopwatch_ = std::move(stopwatch); }
  void SetObserver(CheckerObserver* observer) { Observer_ = observer; }
  // When the last pass ended, and when every row had last been compared in full; 0 for never.
  std::time_t LastPass() const { return LastPass_; }
  std::time_t LastFullComparison() const { return LastFull_; }
  void RecordAlert(const std::string& alert, size_t row);
  // Restores the files of the alert dialog's rows from their backup copies. Only what was restored is
  // marked fixed; the status, the log's outcome line and a notice naming each file not restored follow
  // from the report.
  FixReport RunFix();
  // Makes the present state of every watched file its new backup copy; with `rows`, of those rows only
  // (ascending).
  BackupReport RunBackupNow(MissingFiles missing = MissingFiles::Ask,
                            const std::vector<size_t>* rows = nullptr);
  // The one-second tick of the main timer.
  void MainTimerTimer();
  void SetPaused(bool paused);
  void StopAndExit();

  void SettingsLoaded() override;
  void SettingsSaved() override;
  void FileCountChanged(size_t count) override;

  // Saves the list or the settings and tells a failure; true when saved.
  bool SaveList();
  bool SaveSettings();

  // Appends an outcome line when the user keeps a log and the log file exists; never creates it.
  void LogOutcome(const char* line);

 private:
  using Verdict = RowVerdict;
  // Compares a row on this thread, by its name in `folder` when the pass holds its folder open, else by its
  // path; what was reached of the file stays in `reached` for the tracker.
  Verdict Compare(size_t row, const std::string& path, const File* folder, const BackupStore& store,
                  bool compareDates, bool compareData, ReachedFile& reached);
  void SetVerdict(size_t row, Verdict verdict);
  // What a row's verdict does: an alert, the missing-backup status, or "Checked (OK)".
  void Apply(Verdict verdict, size_t row, bool reportMissingBackup);
  void RunPass(bool compareDates, bool compareData, bool reportMissingBackup, bool showProgressWindow,
               bool fromTimer);

  ConfigData& Data_;
  CheckerViews Views_;
  Clock Clock_;
  AlertDialog Alerts_;
  ComparisonBuffers Buffers_;  // content comparison on this thread, 65535 bytes each while a pass runs
  std::unique_ptr<ReadAhead> ReadAhead_;  // made for the first pass that compares many rows

  // The last verdict of every row, good for the arguments and the rows it was taken with.
  ChangeTracker* Tracker_ = nullptr;
  Stopwatch Stopwatch_;
  std::vector<Verdict> Verdicts_;
  size_t Unsettled_ = 0;  // rows of Verdicts_ not Equal
  // The list's revision when a pass left every row found equal saying "Checked (OK)": while it stays, a
  // timer pass need look only at the rows that are not equal, have changed or are due in full.
  uint64_t SettledRevision_ = 0;
  bool Settled_ = false;
  uint8_t VerdictArguments_ = 0;
  uint64_t VerdictGeneration_ = 0;
  // Where the full comparisons stand: the next row in the order of their folders, and how many rows are
  // due; the rows due in the running pass.
  size_t FullCursor_ = 0;
  std::vector<bool> Due_;
  double FullDue_ = 0;
  int64_t LastTimerPass_ = -1;
  size_t SweptSinceFull_ = 0;  // rows compared in full by timer passes since every row last was
  std::time_t LastPass_ = 0, LastFull_ = 0;
  CheckerObserver* Observer_ = nullptr;
};

}  // namespace vostrelund
