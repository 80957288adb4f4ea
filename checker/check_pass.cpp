#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "checker/alert_log.h"
#include "checker/change_tracker.h"
#include "checker/checker.h"
#include "platform/file_system.h"
#include "platform/sparse_files.h"

namespace vostrelund {

namespace {
constexpr size_t kChunk = 65535;
}  // namespace

Checker::Checker(ConfigData& data, CheckerViews views, Clock clock)
    : Data_(data), Views_(views), Clock_(std::move(clock)), Alerts_(*this, views.Alert), Stopwatch_([] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
      }) {
  Views_.Status.SetStatusText(kStatusPanel, kUncheckedStatus);
  Data_.SetListener(this);
}

Checker::Verdict Checker::CompareStamps(const File& file, const File& backup) const {
  // The stamps as the files were opened.
  const std::time_t a = file.Opened().ModifiedSeconds;
  const std::time_t b = backup.Opened().ModifiedSeconds;
  if (a == b)
    return Verdict::Equal;  // the same second packs the same
  return DosDateTimeFromUnix(a) == DosDateTimeFromUnix(b) ? Verdict::Equal : Verdict::DateMismatch;
}

Checker::Verdict Checker::CompareContents(File& file, File& backup) {
  if (BufferA_.size() < kChunk) {
    BufferA_.resize(kChunk);
    BufferB_.resize(kChunk);
  }
  // Stretches that are holes in both need no reading: a sparse file of a terabyte would otherwise be read
  // whole at every full comparison. What that finds is what the byte loop would: a difference, a file
  // that cannot be read, or equal bytes up to where the loop goes on (to the end of both, as ever).
  const FileStatus& a = file.Opened();
  const FileStatus& b = backup.Opened();
  if (a.Size == b.Size && a.Size > kChunk && (a.AllocatedBytes < a.Size || b.AllocatedBytes < b.Size)) {
    const HoleAwareComparison compared = CompareSkippingHoles(file.Descriptor(), backup.Descriptor(), a.Size,
                                                              BufferA_.data(), BufferB_.data(), kChunk);
    switch (compared.Result) {
      case HoleAwareComparison::Different:
        return Verdict::DataChanged;
      case HoleAwareComparison::FirstUnreadable:
        return Verdict::FileMissing;
      case HoleAwareComparison::SecondUnreadable:
        return Verdict::BackupMissing;
      case HoleAwareComparison::Equal:
      case HoleAwareComparison::Undecided:
        break;
    }
    const off_t from = static_cast<off_t>(compared.Offset);
    if (::lseek(file.Descriptor(), from, SEEK_SET) != from)
      return Verdict::FileMissing;
    if (::lseek(backup.Descriptor(), from, SEEK_SET) != from)
      return Verdict::BackupMissing;
  }
  for (;;) {
    // A file that cannot be read to its end is one that cannot be read, never one found equal: the
    // watched file's alert is the one of a file that cannot be opened, the copy's that of a missing copy.
    const ssize_t a = file.ReadFull(BufferA_.data(), kChunk);
    if (a < 0)
      return Verdict::FileMissing;
    const ssize_t b = backup.ReadFull(BufferB_.data(), kChunk);
    if (b < 0)
      return Verdict::BackupMissing;
    if (a != b)
      return Verdict::SizeMismatch;
    if (std::memcmp(BufferA_.data(), BufferB_.data(), static_cast<size_t>(a)) != 0)
      return Verdict::DataChanged;
    if (static_cast<size_t>(a) < kChunk)
      return Verdict::Equal;
  }
}

void Checker::RunCheckPass(bool compareDates, bool compareData, bool reportMissingBackup,
                           bool showProgressWindow) {
  RunPass(compareDates, compareData, reportMissingBackup, showProgressWindow, false);
}

Checker::Verdict Checker::Compare(size_t row, const std::string& path, const BackupStore& store,
                                  bool compareDates, bool compareData, File& file) {
  // A link anywhere on the file's path is damage, reported as a file that cannot be opened: the pass
  // never reads through one.
  file = File::OpenForReadingNoLinks(path);
  if (!file.IsOpen())
    return Verdict::FileMissing;
  File backup = store.Open(Data_.Files().BackupName(row));
  if (!backup.IsOpen())
    return Verdict::BackupMissing;
  Verdict verdict = compareDates ? CompareStamps(file, backup) : Verdict::Equal;
  if (verdict == Verdict::Equal && compareData)
    verdict = CompareContents(file, backup);
  return verdict;
}

void Checker::Apply(Verdict verdict, size_t row, bool reportMissingBackup) {
  WatchList& list = Data_.Files();
  StatusView& status = Views_.Status;
  switch (verdict) {
    case Verdict::FileMissing:
      RecordAlert(kMissingAlert, row);
      break;
    case Verdict::BackupMissing:
      // Reported once; a later text in the row's history re-arms it.
      if (list.ActionHistory(row) != kNoBackupAlert) {
        RecordAlert(kNoBackupAlert, row);
        status.SetStatusText(kStatusPanel, kNoBackupStatus);
        if (reportMissingBackup)
          Views_.Reports.TellFailure(kNoBackupFileText, kNoBackupFileCaption);
      } else {
        status.SetStatusText(kStatusPanel, kNoBackupStatus);
      }
      break;
    case Verdict::DateMismatch:
      RecordAlert(kDateAlert, row);
      break;
    case Verdict::SizeMismatch:
      RecordAlert(kSizeAlert, row);
      break;
    case Verdict::DataChanged:
      RecordAlert(kDataAlert, row);
      break;
    case Verdict::Unknown:
      break;  // nothing was compared: nothing to say of the row
    case Verdict::Equal:
      if (list.ActionHistory(row) != kCheckedOkHistory)
        list.SetActionHistory(row, kCheckedOkHistory);
      break;
  }
}

void Checker::RunPass(bool compareDates, bool compareData, bool reportMissingBackup, bool showProgressWindow,
                      bool fromTimer) {
  if (CheckRunning)
    return;  // one pass at a time, whatever event arrives inside its message box
  StatusView& status = Views_.Status;
  status.SetStatusText(kStatusPanel, kOkStatus);
  WatchList& list = Data_.Files();
  if ((!compareDates && !compareData) || list.Empty())
    return;

  CheckRunning = true;
  Views_.MainTimer.Stop();
  status.SetStatusText(kActivityPanel, " Checking in progress...");
  Views_.Config.Repaint();
  ProgressView& window = Views_.CheckWindow;
  window.SetProgress(0);
  window.SetStatus("Initializing checker engine...");
  if (showProgressWindow) {
    window.Show();
    window.Repaint();
  }
  Alerts_.PrepareForPass(Data_.CurrentSettings().AutoFix);
  const BackupStore store = Data_.OpenBackupStore();

  // What is known of the rows from the last passes, and what the change events say since.
  const size_t count = list.Size();
  const uint8_t arguments = static_cast<uint8_t>((compareDates ? 1 : 0) | (compareData ? 2 : 0));
  if (Tracker_ != nullptr)
    Tracker_->Collect();
  const bool known = Tracker_ != nullptr && Verdicts_.size() == count && VerdictArguments_ == arguments &&
                     VerdictGeneration_ == Tracker_->Generation();
  // A pass the user asks for compares every file; the timer's takes what is known.
  const bool trust = fromTimer && known;
  // The verdicts of this pass are kept when they are of the kind kept, or when a timer pass starts anew.
  const bool keep = Tracker_ != nullptr && (known || fromTimer);
  if (keep && !known) {
    Verdicts_.assign(count, Verdict::Unknown);
    VerdictArguments_ = arguments;
    VerdictGeneration_ = Tracker_->Generation();
  }
  // The rows due for a full comparison whatever the events say, spread over the passes so that each row
  // comes round within the period.
  size_t fullFirst = 0, fullCount = 0;
  if (trust) {
    const int64_t now = Stopwatch_ ? Stopwatch_() : 0;
    if (LastTimerPass_ >= 0 && now > LastTimerPass_)
      FullDue_ +=
          static_cast<double>(count) * static_cast<double>(now - LastTimerPass_) / kFullComparisonPeriod;
    FullDue_ = std::min(FullDue_, static_cast<double>(count));
    fullFirst = FullCursor_ % count;
    fullCount = static_cast<size_t>(FullDue_);
  }
  if (fromTimer)
    LastTimerPass_ = Stopwatch_ ? Stopwatch_() : 0;
  // The slice [fullFirst, fullFirst + fullCount) wraps round the end of the list; no division per row.
  const size_t fullEnd = fullFirst + fullCount;
  const auto dueInFull = [&](size_t row) {
    return (row >= fullFirst && row < fullEnd) || (fullEnd > count && row < fullEnd - count);
  };
  // Rows whose pass changes nothing (an unchanged file found equal before, its history already saying
  // so) are passed over when nobody watches the check window: the pass does to the rest what it always did.
  const auto quiet = [&](size_t row) {
    return trust && Verdicts_[row] == Verdict::Equal && !Tracker_->Changed(row) && !dueInFull(row) &&
           list.ActionHistory(row) == kCheckedOkHistory;
  };

  size_t fullDone = 0;
  for (size_t i = 0; i < list.Size() && !CheckCancelled; ++i) {
    if (!showProgressWindow && quiet(i))
      continue;
    const std::string path = list.FullPath(i);
    window.SetStatus(path);
    window.SetProgress(static_cast<int>((100 * i + 100) / list.Size()));
    window.Repaint();
    Verdict verdict = Verdict::Unknown;
    if (trust && Verdicts_[i] != Verdict::Unknown && !Tracker_->Changed(i) && !dueInFull(i)) {
      verdict = Verdicts_[i];
    } else {
      File file;
      verdict = Compare(i, path, store, compareDates, compareData, file);
      if (keep) {
        Verdicts_[i] = verdict;
        Tracker_->Settle(i, &file);
      }
      if (trust && dueInFull(i))
        ++fullDone;
    }
    Apply(verdict, i, reportMissingBackup);
  }
  if (trust) {
    FullCursor_ = (fullFirst + fullDone) % count;
    FullDue_ -= static_cast<double>(fullDone);
    SweptSinceFull_ += fullDone;
    if (SweptSinceFull_ >= count) {
      SweptSinceFull_ = 0;
      LastFull_ = Clock_();
    }
  } else if (!CheckCancelled) {
    // Every row was compared.
    SweptSinceFull_ = 0;
    LastFull_ = Clock_();
  }
  LastPass_ = Clock_();

  SaveList();
  window.Close();
  CheckCancelled = false;
  CheckRunning = false;
  status.SetStatusText(kActivityPanel, "");
  Views_.Config.Repaint();  // the rows' new histories
  Alerts_.CheckPassEnded();
  if (!Alerts_.IsVisible())
    Views_.MainTimer.Start();
}

void Checker::RecordAlert(const std::string& alert, size_t row) {
  WatchList& list = Data_.Files();
  Alerts_.Show();
  Alerts_.StartTimer();
  const std::string path = list.FullPath(row);
  Alerts_.AddRow(path, alert);
  const Settings& settings = Data_.CurrentSettings();
  const bool repeat = list.ActionHistory(row) == alert;
  // A repeat of the row's last alert is logged only when the log is gone.
  if (settings.UseLog && (!repeat || !FileExists(settings.LogPath))) {
    AppendToLog(settings.LogPath, AlertLine(Clock_(), path, alert));
  }
  list.SetActionHistory(row, alert);
  if (Observer_ != nullptr)
    Observer_->AlertRecorded(path, alert, repeat);
  Views_.Status.SetStatusText(kStatusPanel, kAlertStatus);
  Views_.Config.SetEnabled(false);
}

void Checker::LogOutcome(const char* line) {
  const Settings& settings = Data_.CurrentSettings();
  if (settings.UseLog && FileExists(settings.LogPath))
    AppendToLog(settings.LogPath, line);
}

}  // namespace vostrelund
