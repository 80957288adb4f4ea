#include "storage/watch_editor.h"

#include "platform/file_system.h"
#include "storage/folder_walk.h"
#include "storage/messages.h"
#include "storage/shared_copies.h"

namespace vostrelund {

WatchListEditor::WatchListEditor(ConfigData& data, DialogView& dialogs, TimerView& mainTimer,
                                 ConfigWindowView& window)
    : Data_(data), Dialogs_(dialogs), MainTimer_(mainTimer), Window_(window) {}

void WatchListEditor::AddFile(const std::string& leaf, const std::string& folder, File source,
                              BackupStore& store, CopyBuffer& buffer) {
  WatchList& list = Data_.Files();
  const PathStyle& style = list.Style();
  const std::string path = folder + leaf;
  // The paths whose copies share this file's flat name, as they lie now; the file's own row among them
  // when it is listed. Without it they are the others; with it, the group this file joins.
  const std::vector<std::string> before = list.PathsWithPlainName(leaf, folder);
  std::vector<std::string> others;
  for (const std::string& other : before) {
    const size_t cut = other.rfind(style.Separator) + 1;
    if (other.compare(0, cut, folder) != 0 || cut != folder.size() ||
        !SameLeafName(style, std::string_view(other).substr(cut), leaf)) {
      others.push_back(other);
    }
  }
  std::vector<std::string> with = others;
  with.push_back(path);

  const std::vector<size_t> same = list.FindSameFile(leaf, folder);
  if (!source.IsOpen()) {
    for (const size_t row : same)
      list.BatchRemove(row);
    MoveSharedCopies(store, before, others, style);
    NotAdded_.push_back(Status::FromError(path, source.Error()));
    return;
  }
  // The others take the names they have beside this file before its copy is written. Should one of their
  // copies refuse to move, this file cannot have a copy of its own: sharing one would restore one file
  // with the other's content.
  if (!MoveSharedCopies(store, before, with, style)) {
    Refused_.push_back(path);
    return;
  }
  for (const size_t row : same)
    list.BatchRemove(row);
  const FileCopy copy = store.Write(source, GroupBackupName(path, with, style), buffer, true, path);
  if (copy.Status != CopyStatus::Copied) {
    // Told with the others at the end; the walk goes on, so that every file it could not add is named.
    MoveSharedCopies(store, with, others, style);
    NotCopied_.push_back(Status::IoError(path, copy.Error));
    return;
  }
  // The fix writes only where the file's folders are now.
  Data_.RecordMounts(folder);
  list.BatchInsert({leaf, folder, SizeText(copy.Bytes), kNotCheckedHistory});
}

void WatchListEditor::CommitCopies(BackupStore& store) {
  const std::vector<Status> failed = store.Commit();
  WatchList& list = Data_.Files();
  for (const Status& failure : failed) {
    const std::string& path = failure.Path();
    const size_t cut = path.rfind(list.Style().Separator) + 1;
    const std::string leaf = path.substr(cut);
    const std::string folder = path.substr(0, cut);
    std::vector<std::string> before = list.PathsWithPlainName(leaf, folder);
    list.BatchCancel(leaf, folder);
    std::vector<std::string> after = before;
    std::erase(after, path);
    MoveSharedCopies(store, before, after, list.Style());
    NotCopied_.push_back(Status::IoError(path, failure.Error()));
  }
}

void WatchListEditor::ReportNotAdded(const std::string& caption) {
  std::string text;
  if (NotAdded_.size() + NotCopied_.size() > 1) {
    std::vector<Status> all = NotAdded_;
    for (const Status& failure : NotCopied_)
      all.push_back(Status::Failed(failure.Path(), "Unable to create backup file: " + failure.Reason()));
    text = FailureList("Error: These files and folders were not added:", all);
  } else if (!NotAdded_.empty()) {
    text = UnreadableFilesText(NotAdded_);
  } else if (!NotCopied_.empty()) {
    text = UncopiedFilesText(NotCopied_);
  }
  NotAdded_.clear();
  NotCopied_.clear();
  if (!text.empty())
    Dialogs_.ShowError(text, caption);
}

void WatchListEditor::ReportRefused(const std::string& caption) {
  if (Refused_.empty())
    return;
  const std::string text = ListedLines(
      "Error: These files would share a backup copy with another watched file and were not added:", Refused_);
  Refused_.clear();
  Dialogs_.ShowError(text, caption);
}

void WatchListEditor::SpeedButton1Click() {
  if (Data_.Files().InBatch())
    return;  // asked for from inside another add's message box
  CopyBuffer buffer = MakeCopyBuffer();
  MainTimer_.Stop();
  const std::vector<std::string> chosen = Dialogs_.ChooseFiles("Add file(s)", "All files (*.*)|*.*");
  WatchList& list = Data_.Files();
  BackupStore store = Data_.OpenBackupStore();
  Refused_.clear();
  NotAdded_.clear();
  NotCopied_.clear();
  list.BeginBatch();
  for (const std::string& path : chosen) {
    const size_t cut = path.rfind(list.Style().Separator) + 1;  // npos + 1 == 0: no folder at all
    const std::string leaf = path.substr(cut);
    // The row keeps the real folder; the file itself must not be a link, or a link in the site could
    // hand the guard any file of the machine to copy out and to write back there.
    const std::string folder = RealFolderPath(path.substr(0, cut));
    File source = folder.empty() ? File::Adopt(-1) : File::OpenForReadingNoLinks(folder + leaf);
    AddFile(leaf, folder.empty() ? path.substr(0, cut) : folder, std::move(source), store, buffer);
  }
  CommitCopies(store);
  list.EndBatch();
  ReportNotAdded(kAddFilesCaption);
  ReportRefused(kAddFilesCaption);
  MainTimer_.Start();
  Window_.RefreshFileIcons();
  Data_.SaveFileList();
}

void WatchListEditor::Addfolderstructure1Click() {
  if (Data_.Files().InBatch())
    return;
  MainTimer_.Stop();
  Window_.SetEnabled(false);
  Window_.SetBusyCursor(true);
  const std::string folder = Dialogs_.ChooseFolder("Add folder structure");
  if (!folder.empty())
    AddFolderTree(folder);
  // Saved like Add file(s): a reload of the list (every showing of the configuration window) must not
  // drop the rows just added.
  Data_.SaveFileList();
  MainTimer_.Start();
  Window_.SetEnabled(true);
  Window_.SetBusyCursor(false);
}

void WatchListEditor::AddFolderTree(const std::string& folder) {
  CopyBuffer buffer = MakeCopyBuffer();
  WatchList& list = Data_.Files();
  const bool outermost = !list.InBatch();
  const std::string real = RealFolderPath(folder);
  // Adopting no descriptor keeps the error of the path that could not be resolved.
  File top = real.empty() ? File::Adopt(-1) : File::OpenFolderNoLinks(real);
  if (!top.IsOpen()) {
    if (outermost) {
      std::string named = folder;
      if (named.empty() || named.back() != list.Style().Separator)
        named += list.Style().Separator;
      NotAdded_ = {Status::IoError(named, top.Error())};
      ReportNotAdded(kAddFoldersCaption);
    }
    return;
  }
  BackupStore store = Data_.OpenBackupStore();
  if (outermost) {
    Refused_.clear();
    NotAdded_.clear();
    list.BeginBatch();
  }
  // Each level is opened inside the one above, never through a link: the walk stays in the tree whatever
  // the site holds, and paths longer than the system takes in one call are no obstacle. Whatever it could
  // not read is named in the one message at the end.
  const FolderTreeVisitor visitor{[&](const File& in, const std::string& name, const std::string& path) {
                                    AddFile(name, path, File::OpenForReadingAt(in, name), store, buffer);
                                  },
                                  [&](Status failure) { NotAdded_.push_back(std::move(failure)); }};
  WalkFolderTree(std::move(top), real, list.Style().Separator, visitor, HeldLevels_);
  // The top the user chose: from there down, a link in a folder's place is the fix's to replace.
  Data_.ChosenTrees().Add(real);
  CommitCopies(store);
  if (outermost) {
    list.EndBatch();
    ReportNotAdded(kAddFoldersCaption);
    ReportRefused(kAddFoldersCaption);
    Window_.RefreshFileIcons();
  }
}

void WatchListEditor::Deletefile1Click() {
  WatchList& list = Data_.Files();
  if (list.InBatch())
    return;
  const std::vector<size_t> selected = Window_.SelectedRows();
  MainTimer_.Stop();
  if (selected.empty()) {
    Data_.SaveFileList();
    MainTimer_.Start();
    return;
  }
  if (!Dialogs_.AskYesNo(
          "Are you sure you want to remove backup and disabling keeping of this/these file(s)?",
          "Remove from list", MessageIcon::Question, false)) {
    MainTimer_.Start();
    return;
  }
  BackupStore store = Data_.OpenBackupStore();
  const RowRemoval removal = RemoveRows(list, store, selected);
  // The list without the rows goes to the disk before their copies go: a list naming a row whose copy
  // is gone would report it missing ever after. A list that cannot be saved keeps the rows.
  if (Data_.SaveFileList()) {
    if (const std::vector<Status> failed = DeleteCopies(store, removal); !failed.empty())
      Dialogs_.ShowError(FailureList("Error: Unable to remove these backup copies:", failed), kRemoveCaption);
  } else {
    UndoRemoval(list, store, removal);
  }
  Window_.RefreshFileIcons();
  MainTimer_.Start();
}

}  // namespace vostrelund
