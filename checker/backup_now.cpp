#include <deque>
#include <optional>
#include <thread>
#include <unordered_set>

#include "checker/checker.h"
#include "platform/file_system.h"
#include "storage/backup_store.h"
#include "storage/copy_pipeline.h"
#include "storage/messages.h"
#include "storage/shared_copies.h"

namespace vostrelund {

namespace {
// Enough copies in the pipeline to keep its workers busy; few enough that the open files stay few.
constexpr size_t kCopiesAhead = 64;
}  // namespace

BackupReport Checker::RunBackupNow(MissingFiles missing, const std::vector<size_t>* rows) {
  BackupReport report;
  WatchList& list = Data_.Files();
  if (list.InBatch())
    return report;  // asked for from inside an add operation's message box
  report.Ran = true;
  ProgressView& window = Views_.BackupWindow;
  window.SetProgress(0);
  window.SetStatus("Initializing...");
  window.Show();
  window.Repaint();
  Views_.MainTimer.Stop();

  // The rows to copy, in list order: every row, or the ones asked for. A row removed on the way moves
  // those after it up by one.
  std::vector<size_t> targets;
  if (rows != nullptr)
    targets = *rows;
  const auto count = [&] { return rows != nullptr ? targets.size() : list.Size(); };
  const auto rowAt = [&](size_t k) { return rows != nullptr ? targets[k] : k; };

  CopyBuffer buffer = MakeCopyBuffer();
  BackupStore store = Data_.OpenBackupStore();
  // Rows answered Yes: their copies go only once a list without them is on the disk.
  RowRemoval removed;
  // A copy that cannot be made ends the run. The copies made before it are good and keep their rows'
  // new texts, but the list is not saved.
  const auto fail = [&](const std::vector<Status>& failed) {
    report.Failed = failed;
    Views_.Reports.TellFailure(UncopiedFilesText(failed), kBackupFailedCaption);
    window.Close();
    Views_.MainTimer.Start();
    if (!removed.Rows.empty())
      Views_.Config.RefreshFileIcons();
  };
  // The copies are written by worker threads a few files ahead of the rows: each row still takes its
  // copy's outcome in its turn, exactly as if it had written it, and nothing after a row that fails is
  // kept.
  std::optional<CopyPipeline> pipeline(std::in_place, store,
                                       CopyPipeline::WorkersFor(std::thread::hardware_concurrency()));
  std::deque<size_t> pending;  // the rows whose copies are in the pipeline, oldest first
  // Takes the oldest row's copy; false when it could not be made, which ends the run.
  std::vector<Status> failed;
  struct Taken {
    size_t Row;
    std::string Size, History;
  };
  std::vector<Taken> taken;  // the rows given their new texts, with the texts they had
  const auto takeOldest = [&] {
    CopyPipeline::Done done = pipeline->TakeOldest();
    const size_t row = pending.front();
    pending.pop_front();
    const FileCopy copy = done.Copy.Result().Status == CopyStatus::Copied
                              ? store.Accept(std::move(done.Copy), done.Source, buffer)
                              : done.Copy.Result();
    if (copy.Status != CopyStatus::Copied) {
      failed.push_back(Status::IoError(list.FullPath(row), copy.Error));
      return false;
    }
    taken.push_back({row, list.SizeText(row), list.ActionHistory(row)});
    list.SetSizeText(row, SizeText(copy.Bytes));
    list.SetActionHistory(row, kBackupOkHistory);
    report.Copied.push_back(list.FullPath(row));
    return true;
  };
  // Copies that did not reach the disk after all: their rows say again what they said, so that no later
  // save of the list calls an old copy "Backup (OK)".
  // One look-up per row: a batch whose sync failed may hold every copy of a large list.
  const auto untake = [&](const std::vector<Status>& uncommitted) {
    if (uncommitted.empty())
      return;
    std::unordered_set<std::string> gone;
    for (const Status& failure : uncommitted)
      gone.insert(failure.Path());
    std::erase_if(report.Copied, [&](const std::string& path) { return gone.count(path) != 0; });
    for (const Taken& t : taken) {
      if (t.Row < list.Size() && gone.count(list.FullPath(t.Row)) != 0) {
        list.SetSizeText(t.Row, t.Size);
        list.SetActionHistory(t.Row, t.History);
      }
    }
  };
  // A failed or short copy: the old backup copy stays as it was, and so do those of the rows after it.
  const auto stop = [&] {
    pipeline.reset();
    const std::vector<Status> uncommitted = store.Commit();
    untake(uncommitted);
    failed.insert(failed.end(), uncommitted.begin(), uncommitted.end());
    fail(failed);
    return report;
  };
  for (size_t k = 0; k < count();) {
    const size_t i = rowAt(k);
    window.SetProgress(static_cast<int>((100 * k + 100) / count()));
    const std::string path = list.FullPath(i);
    window.SetStatus(path);
    window.Repaint();
    File source = File::OpenForReadingNoLinks(path);
    if (const Status opened = source.IsOpen() ? Status::Ok() : Status::FromError(path, source.Error());
        opened.IsIoError()) {
      // There, but not to be read (a disk error, no rights, a link in its place): never taken for a
      // missing file, which the question would remove with its copy.
      report.Unread.push_back(opened);
      ++k;
      continue;
    }
    if (!source.IsOpen()) {
      if (missing == MissingFiles::KeepRow) {
        report.Missing.push_back(path);
        ++k;
        continue;
      }
      // The rows before it are settled first: the question may remove this row and move other copies.
      while (!pending.empty()) {
        if (!takeOldest())
          return stop();
      }
      if (Views_.Questions.RemoveMissingFile(path)) {
        removed.Append(RemoveRows(list, store, {i}));  // the next row moves into place i
        report.Removed.push_back(path);
        if (rows != nullptr) {
          targets.erase(targets.begin() + static_cast<std::ptrdiff_t>(k));
          for (size_t& later : targets)
            later -= later > i ? 1 : 0;
        }
      } else {
        ++k;
      }
      continue;
    }
    pipeline->Submit(std::move(source), list.BackupName(i), path);
    pending.push_back(i);
    ++k;
    // Taken half a pipeline at a time: the workers then seldom wait for the rows, nor the rows for them.
    if (pending.size() >= kCopiesAhead) {
      while (pending.size() > kCopiesAhead / 2) {
        if (!takeOldest())
          return stop();
      }
    }
  }
  while (!pending.empty()) {
    if (!takeOldest())
      return stop();
  }
  pipeline.reset();
  // Every copy on the disk, under its name, before the list that calls them good.
  if (const std::vector<Status> uncommitted = store.Commit(); !uncommitted.empty()) {
    untake(uncommitted);
    fail(uncommitted);
    return report;
  }

  report.ListSaved = Data_.SaveFileList();
  if (report.ListSaved.IsOk())
    report.Undeleted = DeleteCopies(store, removed);
  else
    Views_.Reports.TellFailure(ListUnsavedText(report.ListSaved), kFatalErrorCaption);
  // One message for what the run could not do.
  std::string text;
  if (!report.Unread.empty())
    text = FailureList(kUnreadKeptHeading, report.Unread);
  if (!report.Undeleted.empty())
    text += (text.empty() ? "" : "\n\n") + FailureList(kUndeletedCopiesHeading, report.Undeleted);
  if (!report.Missing.empty())
    text += (text.empty() ? "" : "\n\n") + ListedLines(kMissingKeptHeading, report.Missing);
  if (!text.empty())
    Views_.Reports.TellFailure(text, kBackupFailedCaption);
  Views_.MainTimer.Start();
  window.Close();
  // Not all is backed up when some files could not be read.
  if (report.Unread.empty() && report.Missing.empty())
    Views_.Status.SetStatusText(kStatusPanel, kOkStatus);
  if (!removed.Rows.empty())
    Views_.Config.RefreshFileIcons();
  return report;
}

}  // namespace vostrelund
