#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/file_system.h"
#include "platform/status.h"

namespace vostrelund {

// What a walk of a folder tree hands over.
struct FolderTreeVisitor {
  // A regular file, as its folder's listing gave it: the open folder, the file's name and the folder's
  // path, ending with the separator.
  std::function<void(const File& folder, const std::string& name, const std::string& path)> OnFile;
  // A file or folder that could not be read, or a folder replaced while the walk was in it, by name. What
  // lies below it is not walked.
  std::function<void(Status failure)> OnFailure;
};

// Open folders the walk keeps at most, whatever the depth of the tree.
inline constexpr size_t kHeldFolderLevels = 64;

// Walks the tree below `top` (open, named `path`, which ends with `separator`) depth first, every level
// opened inside the one above and never through a symbolic link: a linked folder is passed over. The walk
// keeps at most `heldLevels` folders open (two at least); a level it let go of is opened again by name
// from the deepest one it holds, level by level, and must be the very folder it was (device and inode),
// or it is told as replaced and not walked further. Memory grows with the size of the tree, not with the
// square of its depth: one path, grown and cut as the walk goes down and up.
void WalkFolderTree(File top, const std::string& path, char separator, const FolderTreeVisitor& visitor,
                    size_t heldLevels = kHeldFolderLevels);

}  // namespace vostrelund
