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

// Removes rows together with their backup copies (a copy that is missing or cannot be deleted is passed
// over); the copies of rows that shared a flat name with a removed one take their new names.
void RemoveRowsWithCopies(WatchList& list, BackupStore& store, const std::vector<size_t>& rows);

}  // namespace vostrelund
