#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/change_monitor.h"
#include "storage/watch_list.h"

namespace vostrelund {

// Which rows of the watch list may have changed since they were last compared, from the kernel's events
// on the folders of their paths (every level of them) and on the backup folder. A row whose folder cannot
// be watched, or lies on a file system where changes may come without an event, counts as changed for
// good; so does every row when events were lost, and when the list itself took another shape.
class ChangeTracker {
 public:
  ChangeTracker(const WatchList& list, std::string backupFolder);

  // Reads the events that came since the last call and marks the rows they concern. Follows the list: a
  // list of other rows is watched afresh, and all its rows count as changed.
  void Collect();
  bool Changed(size_t row) const { return row < Changed_.size() && (Changed_[row] || UnwatchedRow_[row]); }
  // The row was compared now: only a later event marks it again. A file with other names stays marked:
  // a write through a name in a folder nobody watches tells no watch of this one.
  void Settle(size_t row, bool otherNames = false);

  // Counts the times the rows were taken afresh: what is kept by row index is good while this stays.
  uint64_t Generation() const { return Generation_; }

  // What the watches cover, for the benchmarks and the tests.
  size_t Watches() const { return ByWatch_.size(); }
  size_t RowsWithoutEvents() const { return UnwatchedRows_; }

 private:
  struct Folder {
    std::string Path;
    bool RowFolder = false;  // watched files lie in it
    bool Backup = false;
    int Watch = -1;
  };

  void Follow();
  // Tries again the folders without a watch; works out anew which rows no event may tell of when a
  // watch came or went (recount), not at every collection.
  void Rewatch(bool recount);
  void Mark(size_t row);
  void MarkAll();
  void MarkTree(std::string_view prefix);
  void Handle(const ChangeMonitor::Event& event);

  const WatchList& List_;
  std::string BackupFolder_;
  ChangeMonitor Monitor_;
  bool Built_ = false;
  uint64_t Shape_ = 0;
  uint64_t Fingerprint_ = 0;
  bool NeedsRewatch_ = false;
  bool WatchLost_ = false;

  std::vector<std::string> RowFolders_;  // the folders that hold rows, sorted
  std::vector<uint32_t> FolderStart_;    // RowFolders_[f]'s rows are FolderRows_[FolderStart_[f]..[f+1])
  std::vector<uint32_t> FolderRows_;
  std::unordered_map<std::string, Folder>
      Folders_;  // every folder watched: row folders, their parents, Backup
  std::unordered_map<int, std::string> ByWatch_;
  std::vector<bool> Changed_;
  std::vector<bool> UnwatchedRow_;  // rows no event may tell of
  size_t UnwatchedRows_ = 0;
  uint64_t Generation_ = 0;
};

}  // namespace vostrelund
