#include "checker/alert_log.h"
#include "checker/checker.h"
#include "platform/file_system.h"
#include "storage/backup_store.h"
#include "storage/messages.h"

namespace vostrelund {

FixReport Checker::RunFix() {
  ProgressView& window = Views_.FixWindow;
  window.SetStatus("Initializing...");
  window.SetProgress(0);
  window.Show();
  window.Repaint();
  Views_.MainTimer.Stop();

  WatchList& list = Data_.Files();
  const char separator = list.Style().Separator;
  CopyBuffer buffer = MakeCopyBuffer();
  FixReport report;
  BackupStore store = Data_.OpenBackupStore();
  // Restores wait in a batch, to be made durable together; the rows since it was last finished are told
  // in their order, those that failed before a restore could start among them.
  RestoreBatch batch;
  struct Pending {
    std::string Path, Folder, Name;
    Status Failed;  // when no restore was started
    bool Restoring = false;
  };
  std::vector<Pending> pending;
  const auto settle = [&] {
    const std::vector<Status> outcomes = batch.Finish(buffer);
    size_t next = 0;
    for (const Pending& row : pending) {
      if (!row.Restoring) {
        report.Failed.push_back(row.Failed);
        continue;
      }
      if (const Status& restored = outcomes[next++]; !restored.IsOk()) {
        report.Failed.push_back(Status::IoError(row.Path, restored.Error()));
        continue;
      }
      report.Restored.push_back(row.Path);
      for (const size_t r : list.FindSameFile(row.Name, row.Folder))
        list.SetActionHistory(r, list.ActionHistory(r) + kFixedSuffix);
    }
    pending.clear();
  };
  const std::vector<AlertRow>& rows = Alerts_.Rows();  // nothing empties them before the next pass
  for (size_t i = 0; i < rows.size(); ++i) {
    window.SetProgress(static_cast<int>((100 * i + 100) / rows.size()));
    if (rows[i].Alert == kNoBackupAlert) {
      report.MissingBackup = true;
      continue;
    }
    const std::string& path = rows[i].Path;
    window.SetStatus(path);
    window.Repaint();
    const size_t cut = path.rfind(separator) + 1;
    const std::string folder = path.substr(0, cut);
    const std::string name = path.substr(cut);
    const std::string backupName = list.BackupNameOf(name, folder);
    File backup = store.Open(backupName);
    if (!backup.IsOpen()) {
      const Status why =
          Status::IoError(backupName, store.IsOpen() ? backup.Error() : store.Folder().Error());
      pending.push_back(
          {path, folder, name, Status::Failed(path, "its backup copy cannot be opened: " + why.Reason())});
      continue;
    }
    if (!IsFinishedCopy(backup)) {
      // A copy cut short by a crash never got its file's stamp: restoring it would tear the file.
      pending.push_back({path, folder, name, Status::Failed(path, "its backup copy is incomplete")});
      continue;
    }
    // A file deleted with its folders comes back with them; a link in the place of the file or of a folder
    // of its tree is replaced, never followed.
    batch.Add(std::move(backup), path, Data_.TreeTopLength(folder), Data_.Mounts(), buffer);
    pending.push_back({path, folder, name, Status::Ok(), true});
    if (batch.Full())
      settle();
  }
  settle();

  window.Close();
  Alerts_.Close();
  // A file with no backup copy is not fixed either: the status says so, as the log's warning does.
  Views_.Status.SetStatusText(
      kStatusPanel, report.FixedEverything() && !report.MissingBackup ? kFixedStatus : kNotAllFixedStatus);
  SaveList();
  Views_.Config.RefreshFileIcons();
  const Settings& settings = Data_.CurrentSettings();
  if (settings.UseLog) {
    // Each file left as it was is named, as its alert was.
    for (const Status& failure : report.Failed)
      AppendToLog(settings.LogPath, NotFixedLine(Clock_(), failure.Path(), failure.Reason()));
  }
  if (report.FixedEverything())
    LogOutcome(report.MissingBackup ? kFixedWithWarningLine : kFixedLine);
  else
    LogOutcome(report.MissingBackup ? kNotAllFixedWithWarningLine : kNotAllFixedLine);
  Views_.MainTimer.Start();
  if (!report.FixedEverything()) {
    // Told without waiting for anyone: the alerts of these files come again with the next pass, and the
    // guard must go on checking meanwhile.
    Views_.Reports.TellNotice(UnrestoredFilesText(report.Failed), kFixFailedCaption);
  }
  if (Observer_ != nullptr)
    Observer_->FixFinished(report);
  return report;
}

}  // namespace vostrelund
