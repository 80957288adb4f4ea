#include "storage/watch_editor.h"

#include <deque>
#include <optional>
#include <thread>
#include <utility>

#include "platform/file_system.h"
#include "storage/copy_pipeline.h"
#include "storage/folder_walk.h"
#include "storage/messages.h"
#include "storage/shared_copies.h"

namespace vostrelund {

namespace {

// Files waiting their turn, most of them with copies in the pipeline: enough to keep its workers busy,
// few enough that the open files stay few.
constexpr size_t kFilesAhead = 64;

// Of the paths sharing a file's flat name, those of other files.
std::vector<std::string> OtherPaths(const std::vector<std::string>& sharing, const std::string& leaf,
                                    const std::string& folder, const PathStyle& style) {
  std::vector<std::string> others;
  for (const std::string& other : sharing) {
    const size_t cut = other.rfind(style.Separator) + 1;
    if (other.compare(0, cut, folder) != 0 || cut != folder.size() ||
        !SameLeafName(style, std::string_view(other).substr(cut), leaf)) {
      others.push_back(other);
    }
  }
  return others;
}

}  // namespace

struct WatchListEditor::AddQueue {
  struct Waiting {
    std::string Leaf, Folder;
    File Source;       // a file that takes its copy in its turn
    std::string Name;  // the name its copy is written ahead under; empty when it is not
    Status Failure;    // a file or folder the walk could not read
    bool IsFailure = false;
  };
  AddQueue(BackupStore& store, CopyBuffer& buffer, bool ahead) : Store(store), Buffer(buffer) {
    if (ahead)
      Pipeline.emplace(store, CopyPipeline::WorkersFor(std::thread::hardware_concurrency()));
  }
  BackupStore& Store;
  CopyBuffer& Buffer;
  std::optional<CopyPipeline> Pipeline;  // none: each file is added as it comes
  std::deque<Waiting> Files;             // oldest first
};

WatchListEditor::WatchListEditor(ConfigData& data) : Data_(data) {}

void WatchListEditor::Enqueue(AddQueue& queue, const std::string& leaf, const std::string& folder,
                              File source) {
  if (!queue.Pipeline) {
    AddFile(leaf, folder, std::move(source), queue.Store, queue.Buffer);
    return;
  }
  const WatchList& list = Data_.Files();
  AddQueue::Waiting waiting{leaf, folder, File(), std::string(), Status::Ok(), false};
  // Only a copy whose name is known now is written ahead: a file alone with its flat name, and not one
  // that stays as it is listed. The files before it may still change that; the copy is then written
  // again in its turn.
  if (source.IsOpen() && !(KeepListed_ && !list.FindSameFile(leaf, folder).empty()) &&
      OtherPaths(list.PathsWithPlainName(leaf, folder), leaf, folder, list.Style()).empty()) {
    const std::string path = folder + leaf;
    waiting.Name = GroupBackupName(path, {path}, list.Style());
    queue.Pipeline->Submit(std::move(source), waiting.Name, path);
  } else {
    waiting.Source = std::move(source);
  }
  queue.Files.push_back(std::move(waiting));
  // Taken half a queue at a time: the workers then seldom wait for the rows, nor the rows for them.
  if (queue.Files.size() >= kFilesAhead)
    TakeQueued(queue, kFilesAhead / 2);
}

void WatchListEditor::EnqueueFailure(AddQueue& queue, Status failure) {
  if (!queue.Pipeline) {
    Report_.NotAdded.push_back(std::move(failure));
    return;
  }
  queue.Files.push_back({std::string(), std::string(), File(), std::string(), std::move(failure), true});
}

void WatchListEditor::TakeQueued(AddQueue& queue, size_t left) {
  while (queue.Files.size() > left) {
    AddQueue::Waiting waiting = std::move(queue.Files.front());
    queue.Files.pop_front();
    if (waiting.IsFailure) {
      Report_.NotAdded.push_back(std::move(waiting.Failure));
    } else if (waiting.Name.empty()) {
      AddFile(waiting.Leaf, waiting.Folder, std::move(waiting.Source), queue.Store, queue.Buffer);
    } else {
      CopyPipeline::Done done = queue.Pipeline->TakeOldest();
      AddFile(waiting.Leaf, waiting.Folder, std::move(done.Source), queue.Store, queue.Buffer, &done.Copy,
              waiting.Name);
    }
  }
}

void WatchListEditor::AddFile(const std::string& leaf, const std::string& folder, File source,
                              BackupStore& store, CopyBuffer& buffer, PreparedCopy* prepared,
                              const std::string& preparedName) {
  WatchList& list = Data_.Files();
  const PathStyle& style = list.Style();
  const std::string path = folder + leaf;
  // The paths whose copies share this file's flat name, as they lie now; the file's own row among them
  // when it is listed. Without it they are the others; with it, the group this file joins.
  const std::vector<std::string> before = list.PathsWithPlainName(leaf, folder);
  const std::vector<std::string> others = OtherPaths(before, leaf, folder, style);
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
  const std::string name = GroupBackupName(path, with, style);
  FileCopy copy;
  if (prepared != nullptr && preparedName == name) {
    copy = store.Accept(std::move(*prepared), source, buffer);
  } else if (prepared != nullptr) {
    // Written ahead under a name the files before it have changed since: its own is written now.
    *prepared = PreparedCopy();
    copy = source.Rewind() ? store.Write(source, name, buffer, true, path)
                           : FileCopy{CopyStatus::CopyFailed, 0, errno};
  } else {
    copy = store.Write(source, name, buffer, true, path);
  }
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
  {
    // One file is copied as it comes; several are copied ahead on the pipeline's workers.
    AddQueue queue(store, buffer, chosen.size() > 1);
    for (const std::string& path : chosen) {
      const size_t cut = path.rfind(list.Style().Separator) + 1;  // npos + 1 == 0: no folder at all
      const std::string leaf = path.substr(cut);
      // The row keeps the real folder; the file itself must not be a link, or a link in the site could
      // hand the guard any file of the machine to copy out and to write back there.
      const std::string folder = RealFolderPath(path.substr(0, cut));
      File source = folder.empty() ? File::Adopt(-1) : File::OpenForReadingNoLinks(folder + leaf);
      Enqueue(queue, leaf, folder.empty() ? path.substr(0, cut) : folder, std::move(source));
    }
    TakeQueued(queue, 0);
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
  // The files' copies are written ahead on the pipeline's workers while the walk goes on; the rows and
  // the failures still come in the order the walk met them.
  {
    AddQueue queue(store, buffer, true);
    const FolderTreeVisitor visitor{[&](const File& in, const std::string& name, const std::string& path) {
                                      Enqueue(queue, name, path, File::OpenForReadingAt(in, name));
                                    },
                                    [&](Status failure) { EnqueueFailure(queue, std::move(failure)); }};
    WalkFolderTree(std::move(top), real, list.Style().Separator, visitor, HeldLevels_);
    TakeQueued(queue, 0);
  }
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
