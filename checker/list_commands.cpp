/*
 * Runs the configuration window's list commands around the editor: each returns at once while the
 * list is in a batch, holds the main timer while the list changes, tells failures through the
 * report view and starts the timer again. Add file(s) and Add folder structure save the list
 * themselves afterwards; Remove leaves the save to the editor and only tells its outcome.
 * AddFolder calls BeginAddFolder itself, so the window stays disabled until its end.
 */
#include "checker/list_commands.h"

#include "storage/messages.h"

namespace vostrelund {

WatchListCommands::WatchListCommands(ConfigData& data, WatchListEditor& editor, ReportView& reports,
                                     QuestionPolicy& questions, TimerView& mainTimer,
                                     ConfigWindowView& window)
    : Data_(data),
      Editor_(editor),
      Reports_(reports),
      Questions_(questions),
      MainTimer_(mainTimer),
      Window_(window) {}

// A failed save is told as a fatal error, but callers go on with their steps either way.
bool WatchListCommands::SaveList() {
  const Status saved = Data_.SaveFileList();
  if (!saved.IsOk())
    Reports_.TellFailure(ListUnsavedText(saved), kFatalErrorCaption);
  return saved.IsOk();
}

void WatchListCommands::AddFiles(const std::vector<std::string>& chosen) {
  if (Data_.Files().InBatch())
    return;  // asked for from inside another add's message box
  MainTimer_.Stop();
  const AddReport report = Editor_.AddFiles(chosen);
  // Rows not added and rows refused are told in separate boxes, each only when its text is
  // non-empty.
  if (const std::string text = report.NotAddedText(); !text.empty())
    Reports_.TellFailure(text, kAddFilesCaption);
  if (const std::string text = report.RefusedText(); !text.empty())
    Reports_.TellFailure(text, kAddFilesCaption);
  MainTimer_.Start();
  Window_.RefreshFileIcons();
  SaveList();
}

void WatchListCommands::BeginAddFolder() {
  MainTimer_.Stop();
  Window_.SetEnabled(false);
  Window_.SetBusyCursor(true);
}

void WatchListCommands::AddFolder(const std::string& chosen) {
  if (Data_.Files().InBatch())
    return;
  BeginAddFolder();
  // An empty path means the chooser was cancelled: the list is still saved and the window
  // released.
  if (!chosen.empty()) {
    const AddReport report = Editor_.AddFolderTree(chosen);
    if (const std::string text = report.NotAddedText(); !text.empty())
      Reports_.TellFailure(text, kAddFoldersCaption);
    if (const std::string text = report.RefusedText(); !text.empty())
      Reports_.TellFailure(text, kAddFoldersCaption);
    if (report.TreeOpened)
      Window_.RefreshFileIcons();
  }
  // Saved like Add file(s): a reload of the list (every showing of the configuration window) must not
  // drop the rows just added.
  SaveList();
  MainTimer_.Start();
  Window_.SetEnabled(true);
  Window_.SetBusyCursor(false);
}

void WatchListCommands::RemoveSelected() {
  if (Data_.Files().InBatch())
    return;
  const std::vector<size_t> selected = Window_.SelectedRows();
  MainTimer_.Stop();
  // With no selection no question is asked, but the list is still saved.
  if (selected.empty()) {
    SaveList();
    MainTimer_.Start();
    return;
  }
  if (!Questions_.ConfirmRemove()) {
    MainTimer_.Start();
    return;
  }
  const RemoveReport report = Editor_.RemoveRows(selected);
  // A failed save hides the undeleted copies: only one failure is told.
  if (!report.ListSaved.IsOk())
    Reports_.TellFailure(ListUnsavedText(report.ListSaved), kFatalErrorCaption);
  else if (!report.Undeleted.empty())
    Reports_.TellFailure(FailureList(kUndeletedCopiesHeading, report.Undeleted), kRemoveCaption);
  Window_.RefreshFileIcons();
  MainTimer_.Start();
}

}  // namespace vostrelund
