#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "storage/backup_store.h"
#include "storage/watch_list.h"

namespace vostrelund {

// Paths whose flat backup names are the same each keep their copy under their hashed name; a path alone
// with its flat name keeps it. When such a group gains or loses a path, the copies of the paths that stay
// move to the names the new group gives them.

// The name of a path's copy while the paths of `group` share its flat name.
std::string GroupBackupName(const std::string& path, const std::vector<std::string>& group,
                            const PathStyle& style);

// Moves the copies of the paths found in both groups from their names in `before` to their names in
// `after`. False when a copy could not be moved; those already moved are then moved back.
bool MoveSharedCopies(BackupStore& store, const std::vector<std::string>& before,
                      const std::vector<std::string>& after, const PathStyle& style);

// Rows taken off the list, with what their copies need: the rows' own copies are deleted only once a
// list without the rows is on the disk (a list that names a row whose copy is gone would report it
// missing for ever), and can be put back until then.
struct RowRemoval {
  std::vector<WatchedFile> Rows;    // as they were
  std::vector<std::string> Copies;  // the names of their copies
  // Groups of paths sharing a flat name, before and after the removal: their copies moved at once.
  std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> Moved;
  void Append(RowRemoval&& other);
};

// Removes rows from the list; the copies of rows that shared a flat name with a removed one take their
// new names at once. The removed rows' own copies stay until DeleteCopies.
RowRemoval RemoveRows(WatchList& list, BackupStore& store, const std::vector<size_t>& rows);
// Puts the rows back, and the shared copies under their old names.
void UndoRemoval(WatchList& list, BackupStore& store, const RowRemoval& removal);
// Deletes the removed rows' copies; a missing copy is no failure. Returns those that could not be deleted.
std::vector<Status> DeleteCopies(BackupStore& store, const RowRemoval& removal);

}  // namespace vostrelund
