#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/change_monitor.h"
#include "platform/write_monitor.h"
#include "storage/watch_list.h"

namespace vostrelund {

class File;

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

  // Counts the times the rows were taken afresh: what is kept by row index is good while this stays.
  uint64_t Generation() const { return Generation_; }

  // What the watches cover, for the benchmarks and the tests.
  size_t Watches() const { return FolderWatches_; }
  size_t FileWatches() const { return FileWatchCount_.size(); }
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
    uint32_t Folder = kNone;         // its index in RowFolders_ when watched files lie in it
    uint32_t First = kNone;          // the row folders below it (itself included): RowFolders_[First, End)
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

  std::vector<std::string> RowFolders_;  // the folders that hold rows, sorted
  std::vector<uint32_t> FolderStart_;    // RowFolders_[f]'s rows are FolderRows_[FolderStart_[f]..[f+1])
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
  std::vector<int> RowWatch_;
  std::unordered_multimap<int, uint32_t> FileWatchRows_;
  std::unordered_map<int, uint32_t> FileWatchCount_;  // rows per file watch
  std::vector<uint64_t> RowKey_;
  std::unordered_multimap<uint64_t, uint32_t> KeyRows_;
  std::vector<bool> Uncovered_;  // compared, with other names, and no event on the file itself
  uint64_t Generation_ = 0;
};

}  // namespace vostrelund
