#include <algorithm>
#include <chrono>
#include <cstring>

#include "checker/alert_log.h"
#include "checker/change_tracker.h"
#include "checker/checker.h"
#include "platform/descriptor_limit.h"
#include "platform/file_system.h"
#include "platform/path_walk.h"

namespace vostrelund {

namespace {
// Fewer rows than this are compared on the pass's own thread: waking the readers would cost more.
constexpr size_t kReadAheadFrom = 8;
// Folders a pass holds open for its rows due in full, at most: few of the process's descriptors.
constexpr size_t kMostDueFolders = 256;
constexpr size_t kDueFoldersShare = 8;  // of the descriptors the process may open

// The folders of a pass's rows due in full, each reached once, without links, for the pass: their rows are
// looked at by name there instead of each being walked to from the root. Only a folder with more than one
// such row is worth it.
class DueFolders {
 public:
  // `due`: the rows due in full, in the order of their folders.
  DueFolders(const WatchList& list, const std::vector<uint32_t>& due) : List_(list) {
    const size_t most = due.empty() ? 0 : DescriptorShare(kDueFoldersShare, kMostDueFolders);
    for (size_t at = 0; at < due.size() && Folders_.size() < most;) {
      size_t end = at + 1;
      while (end < due.size() && list.FolderKey(due[end]) == list.FolderKey(due[at]))
        ++end;
      if (end - at > 1) {
        for (size_t k = at; k < end; ++k)
          Slots_.emplace_back(due[k], static_cast<uint32_t>(Folders_.size()));
        Folders_.emplace_back();
      }
      at = end;
    }
    std::sort(Slots_.begin(), Slots_.end());
    Tried_.assign(Folders_.size(), false);
  }

  // The row's folder, open; null when it has none (the row is then compared by its path).
  const File* Of(size_t row) {
    const auto found =
        std::lower_bound(Slots_.begin(), Slots_.end(), std::make_pair(static_cast<uint32_t>(row), 0u));
    if (found == Slots_.end() || found->first != row)
      return nullptr;
    File& folder = Folders_[found->second];
    if (!Tried_[found->second]) {
      Tried_[found->second] = true;
      folder = WalkPath(List_.FolderPath(row), {kWalkFolder});
    }
    return folder.IsOpen() ? &folder : nullptr;
  }

 private:
  const WatchList& List_;
  std::vector<std::pair<uint32_t, uint32_t>> Slots_;  // (row, folder), by row
  std::vector<File> Folders_;
  std::vector<bool> Tried_;
};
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

void Checker::RunCheckPass(bool compareDates, bool compareData, bool reportMissingBackup,
                           bool showProgressWindow) {
  RunPass(compareDates, compareData, reportMissingBackup, showProgressWindow, false);
}

Checker::Verdict Checker::Compare(size_t row, const std::string& path, const File* folder,
                                  const BackupStore& store, bool compareDates, bool compareData,
                                  ReachedFile& reached) {
  const std::string backupName = Data_.Files().BackupName(row);
  if (folder != nullptr) {
    if (const std::optional<Verdict> verdict =
            CompareRowIn(*folder, Data_.Files().LeafName(row), store, backupName, compareDates, compareData,
                         Buffers_, reached))
      return *verdict;
  }
  return CompareRow(path, store, backupName, compareDates, compareData, Buffers_, reached.Opened);
}

void Checker::SetVerdict(size_t row, Verdict verdict) {
  Verdict& was = Verdicts_[row];
  if (was != Verdict::Equal && verdict == Verdict::Equal)
    --Unsettled_;
  else if (was == Verdict::Equal && verdict != Verdict::Equal)
    ++Unsettled_;
  was = verdict;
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
  const uint64_t shape = list.Shape();
  const uint8_t arguments = static_cast<uint8_t>((compareDates ? 1 : 0) | (compareData ? 2 : 0));
  if (Tracker_ != nullptr) {
    // A first pass sets a watch on every folder, one after another: they are fetched from the disk first,
    // many at once.
    if ((Verdicts_.size() != count || VerdictGeneration_ != Tracker_->Generation()) &&
        count >= kReadAheadFrom) {
      if (ReadAhead_ == nullptr)
        ReadAhead_ = std::make_unique<ReadAhead>();
      ReadAhead_->Warm(list.Folders());
    }
    Tracker_->Collect();
  }
  const bool known = Tracker_ != nullptr && Verdicts_.size() == count && VerdictArguments_ == arguments &&
                     VerdictGeneration_ == Tracker_->Generation();
  // A pass the user asks for compares every file; the timer's takes what is known.
  bool trust = fromTimer && known;
  // The verdicts of this pass are kept when they are of the kind kept, or when a timer pass starts anew.
  bool keep = Tracker_ != nullptr && (known || fromTimer);
  if (keep && !known) {
    Verdicts_.assign(count, Verdict::Unknown);
    Unsettled_ = count;
    Settled_ = false;
    VerdictArguments_ = arguments;
    VerdictGeneration_ = Tracker_->Generation();
  }
  // The rows due for a full comparison whatever the events say, spread over the passes so that each row
  // comes round within the period. They are taken folder by folder, so that a pass reaches few folders.
  size_t fullFirst = 0, fullCount = 0;
  std::vector<uint32_t> due;  // in the order of their folders
  if (trust) {
    const int64_t now = Stopwatch_ ? Stopwatch_() : 0;
    if (LastTimerPass_ >= 0 && now > LastTimerPass_)
      FullDue_ +=
          static_cast<double>(count) * static_cast<double>(now - LastTimerPass_) / kFullComparisonPeriod;
    FullDue_ = std::min(FullDue_, static_cast<double>(count));
    fullFirst = FullCursor_ % count;
    fullCount = static_cast<size_t>(FullDue_);
    if (Due_.size() != count)
      Due_.assign(count, false);
    due.reserve(fullCount);
    for (size_t k = 0; k < fullCount; ++k) {
      const size_t at = fullFirst + k;
      due.push_back(Tracker_->RowInFolderOrder(at < count ? at : at - count));
      Due_[due.back()] = true;
    }
  }
  if (fromTimer)
    LastTimerPass_ = Stopwatch_ ? Stopwatch_() : 0;
  const auto dueInFull = [&](size_t row) { return row < Due_.size() && Due_[row]; };
  DueFolders dueFolders(list, due);
  // Only while the rows keep the shape the pass began with.
  const auto folderOf = [&](size_t row) { return trust && dueInFull(row) ? dueFolders.Of(row) : nullptr; };
  // A row whose last verdict stands: nothing changed it since, and it is not due in full.
  const auto trusted = [&](size_t row) {
    return trust && Verdicts_[row] != Verdict::Unknown && !Tracker_->Changed(row) && !dueInFull(row);
  };
  // Rows whose pass changes nothing (an unchanged file found equal before, its history already saying
  // so) are passed over when nobody watches the check window: the pass does to the rest what it always did.
  const auto quiet = [&](size_t row) {
    return trusted(row) && Verdicts_[row] == Verdict::Equal && list.ActionHistory(row) == kCheckedOkHistory;
  };
  // At rest most rows are quiet, and the last pass left every row found equal saying so: the pass then
  // looks only at the rows that are not equal, changed or are due in full, not at every row.
  std::vector<uint32_t> some;
  const bool onlySome = trust && !showProgressWindow && Settled_ && SettledRevision_ == list.Revision();
  if (onlySome) {
    if (Unsettled_ > 0 || Tracker_->AnyChanged()) {
      for (size_t i = 0; i < count; ++i) {
        if (Verdicts_[i] != Verdict::Equal || Tracker_->Changed(i) || dueInFull(i))
          some.push_back(static_cast<uint32_t>(i));
      }
    } else {
      some = due;
      std::sort(some.begin(), some.end());
    }
  }
  const auto end = [&] { return onlySome ? some.size() : list.Size(); };
  const auto rowAt = [&](size_t at) -> size_t { return onlySome ? some[at] : at; };

  // The rows to compare are read ahead of the loop, many at once, in the order the loop takes them.
  bool ahead = false;
  if ((onlySome ? some.size() : count) >= kReadAheadFrom) {
    if (ReadAhead_ == nullptr)
      ReadAhead_ = std::make_unique<ReadAhead>();
    if (ReadAhead_->Works()) {
      ReadAhead_->Begin(store, compareDates, compareData, !onlySome);
      ahead = true;
    }
  }
  size_t fed = 0;  // the position in the loop's order up to which rows were asked for
  const auto feed = [&] {
    while (ahead && ReadAhead_->InHand() < ReadAhead::kAhead && fed < end()) {
      const size_t row = rowAt(fed++);
      if (!trusted(row)) {
        const File* folder = folderOf(row);
        ReadAhead_->Submit(row, list.FullPath(row), list.BackupName(row), folder,
                           folder != nullptr ? list.LeafName(row) : std::string());
      }
    }
  };
  const auto stopReading = [&] {
    if (ahead)
      ReadAhead_->End();
    ahead = false;
  };

  size_t fullDone = 0;
  for (size_t at = 0; at < end() && !CheckCancelled; ++at) {
    if (list.Shape() != shape) {
      // Rows came or went under the pass (inside a message box's event loop): what was read ahead, and
      // what is kept by row index, no longer fits them. The next pass compares every row.
      stopReading();
      if (onlySome)
        break;
      trust = keep = false;
    }
    const size_t i = rowAt(at);
    if (!showProgressWindow && quiet(i))
      continue;
    const std::string path = list.FullPath(i);
    window.SetStatus(path);
    window.SetProgress(static_cast<int>((100 * i + 100) / list.Size()));
    window.Repaint();
    Verdict verdict = Verdict::Unknown;
    if (trusted(i)) {
      verdict = Verdicts_[i];
    } else {
      ReachedFile reached;
      bool read = false;
      if (ahead) {
        feed();
        ReadAhead::Outcome done = ReadAhead_->TakeOldest();
        // What was read ahead stands only while the file is still as it was read: a write since then is
        // read again now, as the row's turn has come. A file only looked at, not held open, is looked at
        // again.
        const File& opened = done.Reached.Opened;
        if (done.Row == i && done.Path == path && done.Verdict != Verdict::Unknown &&
            (!done.Ahead || (!done.Reached.Looked && (!opened.IsOpen() || UnchangedSinceOpened(opened))))) {
          verdict = done.Verdict;
          reached = std::move(done.Reached);
          read = true;
        } else if (done.Row != i) {
          stopReading();
        }
      }
      const File* folder = folderOf(i);
      if (!read)
        verdict = Compare(i, path, folder, store, compareDates, compareData, reached);
      if (keep) {
        SetVerdict(i, verdict);
        if (reached.Looked && folder != nullptr)
          Tracker_->Settle(i, *folder, list.LeafName(i), *reached.Looked);
        else
          Tracker_->Settle(i, &reached.Opened);
      }
      if (trust && dueInFull(i))
        ++fullDone;
    }
    Apply(verdict, i, reportMissingBackup);
  }
  stopReading();
  // Every row found equal now says so, unless the pass stopped early or the rows moved under it.
  Settled_ = keep && !CheckCancelled && list.Shape() == shape;
  SettledRevision_ = list.Revision();
  for (const uint32_t row : due)
    Due_[row] = false;
  if (trust) {
    // The rows due were compared in list order, not in their own: only a pass that compared them all
    // moves on.
    if (fullDone == fullCount) {
      FullCursor_ = (fullFirst + fullCount) % count;
      FullDue_ -= static_cast<double>(fullCount);
      SweptSinceFull_ += fullCount;
      if (SweptSinceFull_ >= count) {
        SweptSinceFull_ = 0;
        LastFull_ = Clock_();
      }
    }
  } else if (!CheckCancelled && list.Shape() == shape) {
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
