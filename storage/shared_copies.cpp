/*
 * Keeps the names of backup copies in step as groups of paths that share one flat backup name gain
 * or lose members. GroupBackupName picks a path's copy name from whether its group has more than
 * one path. MoveSharedCopies renames the copies of paths present in both groups, rolling back on a
 * failed rename. RemoveRows records the rows, their copy names and each affected group's before
 * and after members. UndoRemoval replays those moves backwards and reinserts the rows, and
 * DeleteCopies deletes the copies afterwards.
 */
#include "storage/shared_copies.h"

#include <algorithm>
#include <map>

namespace vostrelund {

std::string GroupBackupName(const std::string& path, const std::vector<std::string>& group,
                            const PathStyle& style) {
  // A group of one keeps the flat name; any larger group gives each path its own name.
  return BackupFileName(path, group.size() > 1, style);
}

bool MoveSharedCopies(BackupStore& store, const std::vector<std::string>& before,
                      const std::vector<std::string>& after, const PathStyle& style) {
  std::vector<std::pair<std::string, std::string>> moved;
  for (const std::string& path : before) {
    // A path that left the group has no copy to move.
    if (std::find(after.begin(), after.end(), path) == after.end())
      continue;
    const std::string from = GroupBackupName(path, before, style);
    const std::string to = GroupBackupName(path, after, style);
    if (from == to)
      continue;
    if (!store.Rename(from, to)) {
      // Renames already made are undone newest first, leaving every copy under its name in before.
      for (auto undo = moved.rbegin(); undo != moved.rend(); ++undo)
        store.Rename(undo->second, undo->first);
      return false;
    }
    moved.emplace_back(from, to);
  }
  return true;
}

void RowRemoval::Append(RowRemoval&& other) {
  for (auto& row : other.Rows)
    Rows.push_back(std::move(row));
  for (auto& copy : other.Copies)
    Copies.push_back(std::move(copy));
  for (auto& moved : other.Moved)
    Moved.push_back(std::move(moved));
}

RowRemoval RemoveRows(WatchList& list, BackupStore& store, const std::vector<size_t>& rows) {
  RowRemoval removal;
  // The groups as they stand before the removal, by flat name; a path alone needs nothing moved.
  std::map<std::string, std::vector<std::string>> groups;
  std::vector<std::string> removed;
  for (const size_t row : rows) {
    const std::string path = list.FullPath(row);
    // Read before list.RemoveRows, so the group still contains the paths being removed.
    std::vector<std::string> group = list.PathsWithPlainName(list.LeafName(row), list.FolderPath(row));
    if (group.size() > 1) {
      std::string flat = path;
      MakeBackupName(flat, list.Style());
      // emplace keeps the first entry for a flat name, so two removed rows from one group yield a
      // single entry.
      groups.emplace(std::move(flat), std::move(group));
    }
    removal.Rows.push_back(list.Row(row));
    removal.Copies.push_back(list.BackupName(row));
    removed.push_back(path);
  }
  list.RemoveRows(rows);
  // Sorted so that binary_search can test membership.
  std::sort(removed.begin(), removed.end());
  for (auto& [flat, before] : groups) {
    std::vector<std::string> after;
    for (const std::string& path : before) {
      if (!std::binary_search(removed.begin(), removed.end(), path))
        after.push_back(path);
    }
    // From {a,b,c}, removing a leaves {b,c}, and no name changes. Removing a and b leaves {c},
    // whose copy moves to its flat name.
    MoveSharedCopies(store, before, after, list.Style());
    removal.Moved.emplace_back(std::move(before), std::move(after));
  }
  return removal;
}

void UndoRemoval(WatchList& list, BackupStore& store, const RowRemoval& removal) {
  // Walked in reverse, so the moves are undone in the opposite order from the one RemoveRows used.
  for (auto moved = removal.Moved.rbegin(); moved != removal.Moved.rend(); ++moved)
    MoveSharedCopies(store, moved->second, moved->first, list.Style());
  // Merged in one pass, as an add does: many rows put back one by one would each move the rest.
  list.BeginBatch();
  for (const WatchedFile& row : removal.Rows)
    list.BatchInsert(row);
  list.EndBatch();
}

std::vector<Status> DeleteCopies(BackupStore& store, const RowRemoval& removal) {
  std::vector<Status> failed;
  for (const std::string& name : removal.Copies) {
    // A failure does not stop the loop; each failed deletion is collected.
    if (Status removed = store.Remove(name); !removed.IsOk())
      failed.push_back(std::move(removed));
  }
  return failed;
}

}  // namespace vostrelund
