#include "storage/watch_editor.h"

#include <utility>

#include "platform/file_system.h"
#include "storage/folder_walk.h"
#include "storage/messages.h"
#include "storage/shared_copies.h"

namespace vostrelund {

WatchListEditor::WatchListEditor(ConfigData& data) : Data_(data) {}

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
  if (KeepListed_ && !same.empty()) {
    // Its row and copy stay as they are: adding again must not take a damaged file for the good one.
    Report_.AlreadyWatched.push_back(path);
    return;
  }
  if (!source.IsOpen()) {
    for (const size_t row : same)
      list.BatchRemove(row);
    MoveSharedCopies(store, before, others, style);
    Report_.NotAdded.push_back(Status::FromError(path, source.Error()));
    return;
  }
  // The others take the names they have beside this file before its copy is written. Should one of their
  // copies refuse to move, this file cannot have a copy of its own: sharing one would restore one file
  // with the other's content.
  if (!MoveSharedCopies(store, before, with, style)) {
    Report_.Refused.push_back(path);
    return;
  }
  for (const size_t row : same)
    list.BatchRemove(row);
  const FileCopy copy = store.Write(source, GroupBackupName(path, with, style), buffer, true, path);
  if (copy.Status != CopyStatus::Copied) {
    // Told with the others at the end; the walk goes on, so that every file it could not add is named.
    MoveSharedCopies(store, with, others, style);
    Report_.NotCopied.push_back(Status::IoError(path, copy.Error));
    return;
  }
  // The fix writes only where the file's folders are now.
  Data_.RecordMounts(folder);
  list.BatchInsert({leaf, folder, SizeText(copy.Bytes), kNotCheckedHistory});
  Report_.Added.push_back(path);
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
    std::erase(Report_.Added, path);
    Report_.NotCopied.push_back(Status::IoError(path, failure.Error()));
  }
}

std::string AddReport::NotAddedText() const {
  if (NotAdded.size() + NotCopied.size() > 1) {
    std::vector<Status> all = NotAdded;
    for (const Status& failure : NotCopied)
      all.push_back(Status::Failed(failure.Path(), "Unable to create backup file: " + failure.Reason()));
    return FailureList("Error: These files and folders were not added:", all);
  }
  if (!NotAdded.empty())
    return UnreadableFilesText(NotAdded);
  if (!NotCopied.empty())
    return UncopiedFilesText(NotCopied);
  return "";
}

std::string AddReport::RefusedText() const {
  return Refused.empty() ? "" : ListedLines(kSharedCopyHeading, Refused);
}

AddReport WatchListEditor::AddFiles(const std::vector<std::string>& chosen) {
  WatchList& list = Data_.Files();
  if (list.InBatch())
    return {};  // asked for from inside another add's message box
  CopyBuffer buffer = MakeCopyBuffer();
  BackupStore store = Data_.OpenBackupStore();
  Report_ = {};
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
  return std::exchange(Report_, {});
}

AddReport WatchListEditor::AddFolderTree(const std::string& folder) {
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
      AddReport report;
      report.NotAdded = {Status::IoError(named, top.Error())};
      return report;
    }
    return {};
  }
  BackupStore store = Data_.OpenBackupStore();
  if (outermost) {
    Report_ = {};
    list.BeginBatch();
  }
  // Each level is opened inside the one above, never through a link: the walk stays in the tree whatever
  // the site holds, and paths longer than the system takes in one call are no obstacle. Whatever it could
  // not read is named in the one message at the end.
  const FolderTreeVisitor visitor{[&](const File& in, const std::string& name, const std::string& path) {
                                    AddFile(name, path, File::OpenForReadingAt(in, name), store, buffer);
                                  },
                                  [&](Status failure) { Report_.NotAdded.push_back(std::move(failure)); }};
  WalkFolderTree(std::move(top), real, list.Style().Separator, visitor, HeldLevels_);
  // The top the user chose: from there down, a link in a folder's place is the fix's to replace.
  Data_.ChosenTrees().Add(real);
  CommitCopies(store);
  if (!outermost)
    return {};
  list.EndBatch();
  Report_.TreeOpened = true;
  return std::exchange(Report_, {});
}

RemoveReport WatchListEditor::RemoveRows(const std::vector<size_t>& rows) {
  WatchList& list = Data_.Files();
  RemoveReport report;
  if (list.InBatch() || rows.empty())
    return report;
  for (const size_t row : rows)
    report.Removed.push_back(list.FullPath(row));
  BackupStore store = Data_.OpenBackupStore();
  const RowRemoval removal = vostrelund::RemoveRows(list, store, rows);
  // The list without the rows goes to the disk before their copies go: a list naming a row whose copy
  // is gone would report it missing ever after. A list that cannot be saved keeps the rows.
  report.ListSaved = Data_.SaveFileList();
  if (report.ListSaved.IsOk()) {
    report.Undeleted = DeleteCopies(store, removal);
  } else {
    UndoRemoval(list, store, removal);
    report.Removed.clear();
  }
  return report;
}

}  // namespace vostrelund
