#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "checker/rows_by_key.h"
#include "platform/change_monitor.h"
#include "platform/file_system.h"
#include "platform/write_monitor.h"
#include "storage/watch_list.h"

namespace vostrelund {

// Which rows of the watch list may have changed since they were last compared, from the kernel's events
// on the folders of their paths (every level of them), on the backup folder, and on the files themselves:
// a write through a second name, made, written and removed between two passes, changes no folder the
// guard watches. A row whose folder cannot be watched, or lies on a file system where changes may come
// without an event, counts as changed for good; so does every row when events were lost, and when the
// list itself took another shape.
class ChangeTracker {
 public:
  // How writes to the files themselves are seen. Best: whole file systems where the process may watch
  // them (root), else a watch on each file's inode while the user's limit of watches leaves room.
  // FileWatches: the latter only, as for a user who may not watch file systems.
  enum class Means { Best, FileWatches };

  ChangeTracker(const WatchList& list, std::string backupFolder, Means means = Means::Best);

  // Reads the events that came since the last call and marks the rows they concern. Follows the list: a
  // list of other rows is watched afresh, and all its rows count as changed.
  void Collect();
  bool Changed(size_t row) const { return row < Changed_.size() && (Changed_[row] || UnwatchedRow_[row]); }
  // Whether any row counts as changed: a pass at rest need not look at every row to learn there is none.
  bool AnyChanged() const { return ChangedCount_ > 0 || UnwatchedRows_ > 0; }
  // The row was compared now, with its file open (null when it could not be opened): only a later event
  // marks it again. A file with other names whose writes no event may tell of stays marked.
  void Settle(size_t row, const File* file);
  // The same for a file looked at by its name in an open folder, and not opened.
  void Settle(size_t row, const File& folder, const std::string& name, const FileStatus& looked);
  // The rows in the order of their folders' paths, each folder's rows in list order: a pass that takes
  // them in this order reaches each folder once for many rows. Good while the generation stays.
  uint32_t RowInFolderOrder(size_t at) const { return FolderRows_[at]; }

  // Counts the times the rows were taken afresh: what is kept by row index is good while this stays.
  uint64_t Generation() const { return Generation_; }

  // What the watches cover, for the benchmarks and the tests.
  size_t Watches() const { return FolderWatches_; }
  size_t FileWatches() const { return FileWatchCount_; }
  size_t KernelWatches() const { return Monitor_.KernelWatches(); }
  size_t RowsWithoutEvents() const { return UnwatchedRows_; }
  // Rows compared since the list took its shape whose writes through another name no event tells of.
  size_t RowsWithoutWriteEvents() const;
  bool WatchesFileSystems() const { return FileSystems_.has_value() && FileSystems_->Works(); }

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  // The folders watched form a tree from the root: every level of the rows' folders and the backup
  // folder, each kept by its own name under its parent, so that the memory grows with the tree, not with
  // the square of its depth.
  struct Node {
    uint32_t Parent = kNone;
    std::string Name;
    std::vector<uint32_t> Children;  // the smallest subtree first
    uint32_t Size = 1;               // nodes in its subtree
    uint32_t Folder = kNone;         // its number among the row folders when watched files lie in it
    uint32_t First = kNone;          // the row folders below it (itself included): [First, End)
    uint32_t End = 0;
    bool Backup = false;
    bool Remote = false;  // on a file system whose changes may come without an event
    bool Pending = true;  // it or a folder below it has no watch
    int Watch = -1;
  };

  void Follow();
  uint32_t AddNode(uint32_t parent, std::string_view name);
  uint32_t Child(uint32_t parent, std::string_view name) const;
  uint32_t NodeOfPath(std::string_view path, bool make);
  // Tries again the folders without a watch; works out anew which rows no event may tell of when a
  // watch came or went (recount), not at every collection.
  void Rewatch(bool recount);
  void DropWatches(uint32_t node);  // the watches of a folder and of every folder below it
  void Mark(size_t row);
  void Unmark(size_t row);
  void MarkAll();
  void MarkTree(uint32_t node);
  void Handle(const ChangeMonitor::Event& event);
  void SetFileWatch(size_t row, int watch);
  // Settles a row whose file is there: its key, or else a watch of its own, from these.
  template <typename KeyFn, typename WatchFn>
  void SettleFound(size_t row, const FileStatus& status, KeyFn&& keyOf, WatchFn&& watchOf);
  // Good while the list keeps the shape the tracker follows: it is followed anew before any event is read.
  const std::string& RowFolder(size_t f) const { return List_.FolderPath(FolderRows_[FolderStart_[f]]); }
  int WatchOf(size_t row) const { return RowWatch_.empty() ? -1 : RowWatch_[row]; }
  void SetKey(size_t row, uint64_t key);
  bool RoomForFileWatch() const;

  const WatchList& List_;
  std::string BackupFolder_;
  ChangeMonitor Monitor_;
  std::optional<FileSystemWrites> FileSystems_;
  std::optional<size_t> WatchLimit_;
  bool Built_ = false;
  uint64_t Shape_ = 0;
  uint64_t Fingerprint_ = 0;
  bool NeedsRewatch_ = false;
  bool WatchLost_ = false;

  // The folders that hold rows, numbered in the order of their paths; f's rows are
  // FolderRows_[FolderStart_[f]..[f+1]). A folder's path is read from the list, through its first row: the
  // tracker keeps no copy of a site's folder names.
  size_t RowFolders_ = 0;
  std::vector<uint32_t> FolderStart_;
  std::vector<uint32_t> FolderRows_;
  std::vector<Node> Nodes_;                           // Nodes_[0] is the root
  std::unordered_map<std::string, uint32_t> ByName_;  // a node by its parent's index and its name
  uint32_t BackupNode_ = kNone;
  std::unordered_map<int, uint32_t> WatchNode_;  // folder watches
  size_t FolderWatches_ = 0;
  std::vector<bool> Changed_;
  size_t ChangedCount_ = 0;         // rows marked in Changed_
  std::vector<bool> UnwatchedRow_;  // rows no event may tell of
  size_t UnwatchedRows_ = 0;
  // Events on the files themselves: a watch on the file's inode, or its key on a watched file system.
  // A million rows: the reverse indexes keep 4-byte row numbers, the keys stay in the arrays by row.
  std::vector<int> RowWatch_;  // empty until a file gets a watch of its own: none does where keys serve
  RowsByKey<int> FileWatchRows_{RowWatch_};
  size_t FileWatchCount_ = 0;  // file watches, each counted once however many rows share it
  std::vector<uint64_t> RowKey_;
  RowsByKey<uint64_t> KeyRows_{RowKey_};
  std::vector<bool> Uncovered_;  // compared, with other names, and no event on the file itself
  uint64_t Generation_ = 0;
};

}  // namespace vostrelund
