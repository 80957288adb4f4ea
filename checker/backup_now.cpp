#include <deque>
#include <optional>
#include <thread>

#include "checker/checker.h"
#include "platform/file_system.h"
#include "storage/backup_store.h"
#include "storage/copy_pipeline.h"
#include "storage/shared_copies.h"

namespace vostrelund {

namespace {
// Enough copies in the pipeline to keep its workers busy; few enough that the open files stay few.
constexpr size_t kCopiesAhead = 64;
}  // namespace

void Checker::RunBackupNow() {
  WatchList& list = Data_.Files();
  if (list.InBatch())
    return;  // asked for from inside an add operation's message box
  ProgressView& window = Views_.BackupWindow;
  window.SetProgress(0);
  window.SetStatus("Initializing...");
  window.Show();
  window.Repaint();
  Views_.MainTimer.Stop();

  CopyBuffer buffer = MakeCopyBuffer();
  BackupStore store = Data_.OpenBackupStore();
  bool removed = false;
  // A copy that cannot be made ends the run. The copies made before it are good and keep their rows'
  // new texts, but the list is not saved.
  const auto fail = [&] {
    Views_.Dialogs.ShowError("Error: Unable to create backup file", "Backup failed");
    window.Close();
    Views_.MainTimer.Start();
    if (removed)
      Views_.Config.RefreshFileIcons();
  };
  // The copies are written by worker threads a few files ahead of the rows: each row still takes its
  // copy's outcome in its turn, exactly as if it had written it, and nothing after a row that fails is
  // kept.
  std::optional<CopyPipeline> pipeline(std::in_place, store,
                                       CopyPipeline::WorkersFor(std::thread::hardware_concurrency()));
  std::deque<size_t> pending;  // the rows whose copies are in the pipeline, oldest first
  // Takes the oldest row's copy; false when it could not be made, which ends the run.
  const auto takeOldest = [&] {
    CopyPipeline::Done done = pipeline->TakeOldest();
    const size_t row = pending.front();
    pending.pop_front();
    const FileCopy copy = done.Copy.Result().Status == CopyStatus::Copied
                              ? store.Accept(std::move(done.Copy), done.Source, buffer)
                              : done.Copy.Result();
    if (copy.Status != CopyStatus::Copied)
      return false;
    list.SetSizeText(row, SizeText(copy.Bytes));
    list.SetActionHistory(row, "Backup (OK)");
    return true;
  };
  // A failed or short copy: the old backup copy stays as it was, and so do those of the rows after it.
  const auto stop = [&] {
    pipeline.reset();
    store.Commit();
    fail();
  };
  for (size_t i = 0; i < list.Size();) {
    window.SetProgress(static_cast<int>((100 * i + 100) / list.Size()));
    const std::string path = list.FullPath(i);
    window.SetStatus(path);
    window.Repaint();
    File source = File::OpenForReadingNoLinks(path);
    if (!source.IsOpen()) {
      // The rows before it are settled first: the question may remove this row and move other copies.
      while (!pending.empty()) {
        if (!takeOldest())
          return stop();
      }
      if (Views_.Dialogs.AskYesNo(
              "Original file " + path + " does not exist, remove it from backup list now?", "Backup failed",
              MessageIcon::Error, true)) {
        RemoveRowsWithCopies(list, store, {i});  // the next row moves into place i
        removed = true;
      } else {
        ++i;
      }
      continue;
    }
    pipeline->Submit(std::move(source), list.BackupName(i));
    pending.push_back(i);
    ++i;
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
  if (!store.Commit().empty()) {
    fail();
    return;
  }

  Data_.SaveFileList();
  Views_.MainTimer.Start();
  window.Close();
  Views_.Status.SetStatusText(kStatusPanel, " Status: [OK]");
  if (removed)
    Views_.Config.RefreshFileIcons();
}

}  // namespace vostrelund
