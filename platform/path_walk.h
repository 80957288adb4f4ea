#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/file_system.h"

namespace vostrelund {

// The mount an open file lies on: a bind mount of the same file system counts as another mount, as the
// device number cannot tell. The unique id where the kernel gives one (never reused while it runs), else
// the plain one. nullopt with errno set when statx fails.
std::optional<uint64_t> MountIdOf(int fd);

// The mount each folder on the paths of the watched folders was on when recorded: one node per folder,
// shared by every path through it, so that the memory grows with the number of folders, not of rows.
class MountRecord {
 public:
  using Node = uint32_t;
  static constexpr Node kNoNode = std::numeric_limits<Node>::max();
  static constexpr Node kRootNode = 0;

  // Records the mount of every folder on an absolute path that is not recorded yet, from the root down,
  // reached without following a link. A folder that cannot be reached is left out, with those under it:
  // one that is missing now and made again later is expected on the mount of the folder holding it.
  void Record(const std::string& folder) { Record(folder, nullptr); }
  // Keeps what is recorded for these folders and forgets the rest; folders not recorded yet are recorded.
  void RecordOnly(const std::vector<std::string>& folders);
  void Clear();

  bool Empty() const { return Mounts_.empty(); }
  // The node of a folder inside a recorded folder, or kNoNode.
  Node Child(Node folder, std::string_view name) const;
  uint64_t MountOf(Node node) const { return Mounts_[node]; }
  size_t Size() const { return Mounts_.size(); }

 private:
  Node Add(Node parent, std::string_view name, uint64_t mount);
  void Record(const std::string& folder, const MountRecord* known);
  static std::string Key(Node parent, std::string_view name);

  std::vector<uint64_t> Mounts_;                 // by node; the root's is first
  std::unordered_map<std::string, Node> Nodes_;  // the parent's node and a name -> the node
};

// What a walk may do on its way.
enum WalkFlag : unsigned {
  kWalkFolder = 1u << 0,       // the last level must be a folder
  kWalkRegular = 1u << 1,      // the last level must be a regular file
  kWalkReadable = 1u << 2,     // a last folder is opened for reading its entries, not only for passing
  kWalkMakeMissing = 1u << 3,  // a missing folder is made, with the owner and group of the one holding it
  kWalkReplace = 1u << 4,      // a link or non-folder in a folder's place is replaced by a folder
};

struct PathWalk {
  unsigned Flags = kWalkFolder;
  // With kWalkReplace: only levels whose path, with its separator, is at least this long are replaced;
  // those above belong to no watched tree.
  size_t ReplaceableFrom = std::numeric_limits<size_t>::max();
  // Every level must be on the mount recorded for it (a level not recorded: on its holder's); a missing
  // folder is made only where the folder holding it is on its own. Refused with EXDEV.
  const MountRecord* Mounts = nullptr;
};

// Walks an absolute path from the root without ever following a symbolic link, at any level, the last
// included. Empty levels and "." are passed over; ".." is refused (EINVAL), as are relative paths: a row's
// path is a real path, and ".." could lead out of the tree. A path longer than the system takes in one
// call is walked one level at a time, holding one descriptor at a time. Returns the last level opened
// with O_PATH (a folder opened for reading with kWalkReadable), or the error of the level that stopped it:
// ELOOP for a link, EISDIR for a folder where a regular file must be, EINVAL for anything else that is
// not one.
File WalkPath(const std::string& path, const PathWalk& how);

// Opens an absolute path with `flags` in one call that follows no link at any level (openat2); -1 with
// errno set, E2BIG when one call cannot (a kernel without openat2, a path longer than one call takes).
int OpenInOneCall(const std::string& path, int flags);

}  // namespace vostrelund
