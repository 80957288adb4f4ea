#include "platform/path_walk.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <tuple>
#include <utility>

namespace vostrelund {

namespace {

// Older headers than the kernel lack it; a kernel that does not know it answers with the plain id.
constexpr unsigned kMountIdUnique = 0x00004000U;

// Enough to pass through a folder or to name entries in it, and it needs no right to read the folder.
constexpr int kPassFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kReadFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Reaches a file of any kind without opening it: nothing a FIFO or a device does on open happens.
constexpr int kReachFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// Whether the kernel takes openat2; a seccomp filter may refuse it as if it did not. The copy workers ask
// it while another thread may learn the answer.
std::atomic<bool> Openat2Works = true;

struct Level {
  std::string_view Name;
  size_t End;  // where the level's name ends in the path
};

// The levels of an absolute path; `trailing` when the path ends in a folder's place ("a/", "a/.").
int SplitLevels(std::string_view path, std::vector<Level>& levels, bool& trailing) {
  levels.clear();
  trailing = true;
  if (path.empty() || path[0] != '/')
    return EINVAL;
  size_t at = 0;
  while (at < path.size()) {
    while (at < path.size() && path[at] == '/')
      ++at;
    if (at >= path.size())
      break;
    size_t end = path.find('/', at);
    if (end == std::string_view::npos)
      end = path.size();
    const std::string_view name = path.substr(at, end - at);
    at = end;
    trailing = name == "." || end < path.size();
    if (name == ".")
      continue;
    if (name == "..")
      return EINVAL;
    levels.push_back({name, end});
  }
  return 0;
}

File Failed(int error) {
  errno = error;
  return File::Adopt(-1);
}

// Why the last level may not stand as it is, or 0.
int KindError(mode_t mode, unsigned flags) {
  if (S_ISLNK(mode))
    return ELOOP;
  if ((flags & kWalkRegular) != 0 && !S_ISREG(mode))
    return S_ISDIR(mode) ? EISDIR : EINVAL;
  if ((flags & kWalkFolder) != 0 && !S_ISDIR(mode))
    return ENOTDIR;
  return 0;
}

// Looks at what a walk reached; what it saw stays with the file for whoever asks next.
int CheckKind(File& reached, unsigned flags) {
  struct stat st {};
  if (::fstat(reached.Descriptor(), &st) != 0)
    return errno;
  if (const int error = KindError(st.st_mode, flags))
    return error;
  reached.RememberOpened(StatusOf(st));
  return 0;
}

// The mount a level is expected on as a walk goes down: its own recorded one, else its holder's.
struct MountTrail {
  const MountRecord* Record = nullptr;
  MountRecord::Node Node = MountRecord::kNoNode;
  std::optional<uint64_t> Expected;

  explicit MountTrail(const MountRecord* record) : Record(record) {
    if (Record != nullptr && !Record->Empty()) {
      Node = MountRecord::kRootNode;
      Expected = Record->MountOf(Node);
    }
  }
  MountTrail Enter(std::string_view name) const {
    MountTrail child = *this;
    if (Node != MountRecord::kNoNode)
      child.Node = Record->Child(Node, name);
    if (child.Node != MountRecord::kNoNode)
      child.Expected = Record->MountOf(child.Node);
    return child;
  }
  // 0 when the open level is where it is expected; EXDEV when it is not, or nothing is known of it.
  int Check(const File& level) const {
    if (Record == nullptr)
      return 0;
    if (!Expected)
      return EXDEV;
    const std::optional<uint64_t> mount = MountIdOf(level.Descriptor());
    if (!mount)
      return errno;
    return *mount == *Expected ? 0 : EXDEV;
  }
};

// Makes a folder in an open folder and reaches it, giving it the owner and group of the folder that holds
// it: a folder of the site that comes back should not come back as the guard's.
int MakeFolderAt(const File& holder, const std::string& name, int openFlags) {
  const bool made = ::mkdirat(holder.Descriptor(), name.c_str(), 0777) == 0;
  if (!made && errno != EEXIST)
    return -1;
  const int fd = ::openat(holder.Descriptor(), name.c_str(), openFlags);
  // Only a folder of our own making changes hands: one that appeared meanwhile is someone else's.
  if (fd >= 0 && made && MayChangeOwners()) {
    struct stat st {};
    if (::fstat(holder.Descriptor(), &st) == 0)
      std::ignore =
          ::fchownat(fd, "", st.st_uid, st.st_gid, AT_EMPTY_PATH);  // silently, as every owner change
  }
  return fd;
}

// One call for the rest of the path: no link followed, and with a mount record no mount crossed, as every
// level it passes is expected on the mount of `from`. -1 with errno when the slow walk must answer.
int FastOpen(int from, std::string_view rest, int flags, bool sameMount) {
  if (!Openat2Works.load(std::memory_order_relaxed) || rest.size() >= PATH_MAX)
    return (errno = E2BIG, -1);
  const std::string relative(rest);
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | (sameMount ? RESOLVE_NO_XDEV : 0);
  const int fd = static_cast<int>(::syscall(SYS_openat2, from, relative.c_str(), &how, sizeof how));
  if (fd < 0 && errno == ENOSYS)
    Openat2Works.store(false, std::memory_order_relaxed);
  return fd;
}

// Failures of the one call that the walk level by level may not meet.
bool WalkMayDoBetter(int error, unsigned flags) {
  if ((flags & (kWalkMakeMissing | kWalkReplace)) != 0)
    return true;
  // ENOTDIR does not say at which level, nor whether a link stood there.
  return error == ENOSYS || error == EPERM || error == E2BIG || error == EXDEV || error == EAGAIN ||
         error == ENOTDIR;
}

// A folder's open answers ENOTDIR for a link in its place when it is opened O_PATH: a link is told as one.
int FolderOpenError(int at, const std::string& name, int error) {
  struct stat st {};
  if (error == ENOTDIR && ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return ELOOP;
  return error;
}

}  // namespace

std::optional<uint64_t> MountIdOf(int fd) {
  struct statx st {};
  if (::statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_MNT_ID | kMountIdUnique, &st) != 0)
    return std::nullopt;
  if ((st.stx_mask & (STATX_MNT_ID | kMountIdUnique)) == 0) {
    errno = EOPNOTSUPP;
    return std::nullopt;
  }
  return st.stx_mnt_id;
}

int OpenInOneCall(const std::string& path, int flags) {
  const int fd = FastOpen(AT_FDCWD, path, flags, false);
  if (fd < 0 && errno == ENOSYS)
    errno = E2BIG;
  return fd;
}

File WalkPath(const std::string& path, const PathWalk& how) {
  std::vector<Level> levels;
  bool trailing = false;
  if (const int error = SplitLevels(path, levels, trailing))
    return Failed(error);
  const unsigned flags = how.Flags;
  // A path that ends in a folder's place names a folder: where a regular file must be, it is refused.
  const bool fileLast = (flags & kWalkRegular) != 0 && !trailing;
  const int folderFlags = (flags & kWalkReadable) != 0 ? kReadFolderFlags : kPassFlags;
  const int lastFlags = fileLast ? kReachFlags : folderFlags;
  // A folder last was opened as one; a file last was only reached, and is looked at now.
  const auto finish = [&](File reached) {
    if (fileLast) {
      if (const int error = CheckKind(reached, flags))
        return Failed(error);
    } else if ((flags & kWalkRegular) != 0) {
      return Failed(EISDIR);
    }
    return reached;
  };

  // Where one call may take over: without a record, from the root; with one, below the deepest folder
  // recorded on another mount than the folder holding it, as no mount is expected beneath it.
  size_t fastFrom = 0;
  if (how.Mounts != nullptr && !how.Mounts->Empty()) {
    MountRecord::Node node = MountRecord::kRootNode;
    for (size_t i = 0; i < levels.size(); ++i) {
      const MountRecord::Node child = how.Mounts->Child(node, levels[i].Name);
      if (child == MountRecord::kNoNode)
        break;
      if (how.Mounts->MountOf(child) != how.Mounts->MountOf(node))
        fastFrom = i + 1;
      node = child;
    }
  } else if (how.Mounts == nullptr && (flags & (kWalkMakeMissing | kWalkReplace)) == 0) {
    const int fd = FastOpen(AT_FDCWD, path, lastFlags, false);
    if (fd >= 0)
      return finish(File::Adopt(fd));
    if (!WalkMayDoBetter(errno, flags))
      return Failed(errno);
    fastFrom = levels.size();  // tried already
  }

  File at = File::Adopt(::open("/", levels.empty() ? lastFlags & ~O_NOFOLLOW : kPassFlags));
  MountTrail trail(how.Mounts);
  if (!at.IsOpen())
    return at;
  if (const int error = trail.Check(at))
    return Failed(error);
  for (size_t i = 0; i < levels.size(); ++i) {
    if (i == fastFrom && how.Mounts != nullptr) {
      const size_t start = i == 0 ? 0 : levels[i - 1].End;
      const std::string_view rest = std::string_view(path).substr(start);
      const int fd = FastOpen(at.Descriptor(), rest.substr(rest.find_first_not_of('/')), lastFlags, true);
      if (fd >= 0) {
        File reached = File::Adopt(fd);
        // Every level passed is on the mount of the one it started from, which is where it is expected.
        if (const int error = trail.Check(reached))
          return Failed(error);
        return finish(std::move(reached));
      }
      if (!WalkMayDoBetter(errno, flags))
        return Failed(errno);
    }
    const bool last = i + 1 == levels.size();
    const std::string name(levels[i].Name);
    const MountTrail child = trail.Enter(name);
    const int openFlags = last ? lastFlags : kPassFlags;
    int fd = ::openat(at.Descriptor(), name.c_str(), openFlags);
    if (fd < 0) {
      const bool folderHere = !last || !fileLast;
      const int error = folderHere ? FolderOpenError(at.Descriptor(), name, errno) : errno;
      // This level belongs to the tree when the path up to and including it reaches the tree's top.
      const bool inTree = levels[i].End + 1 >= how.ReplaceableFrom;
      const bool replace =
          folderHere && (error == ENOTDIR || error == ELOOP) && inTree && (flags & kWalkReplace) != 0;
      const bool make = folderHere && ((error == ENOENT && (flags & kWalkMakeMissing) != 0) || replace);
      errno = error;
      if (make && how.Mounts != nullptr && child.Expected != trail.Expected) {
        // It was recorded on a mount of its own: a folder made here would not be on it.
        errno = EXDEV;
      } else if (replace) {
        // A link or a file where the folder was: damage, replaced by the folder. unlinkat never follows
        // the link it removes.
        if (::unlinkat(at.Descriptor(), name.c_str(), 0) == 0 || errno == ENOENT)
          fd = MakeFolderAt(at, name, openFlags);
      } else if (make) {
        fd = MakeFolderAt(at, name, openFlags);
      }
      if (fd < 0)
        return Failed(errno);
    }
    File next = File::Adopt(fd);
    if (const int error = child.Check(next))
      return Failed(error);
    at = std::move(next);
    trail = child;
  }
  return finish(std::move(at));
}

std::string MountRecord::Key(Node parent, std::string_view name) {
  std::string key(sizeof parent, '\0');
  std::memcpy(key.data(), &parent, sizeof parent);
  key.append(name);
  return key;
}

MountRecord::Node MountRecord::Child(Node folder, std::string_view name) const {
  const auto found = Nodes_.find(Key(folder, name));
  return found == Nodes_.end() ? kNoNode : found->second;
}

MountRecord::Node MountRecord::Add(Node parent, std::string_view name, uint64_t mount) {
  const Node node = static_cast<Node>(Mounts_.size());
  Mounts_.push_back(mount);
  Nodes_.emplace(Key(parent, name), node);
  return node;
}

void MountRecord::Clear() {
  Mounts_.clear();
  Nodes_.clear();
}

void MountRecord::RecordOnly(const std::vector<std::string>& folders) {
  MountRecord kept;
  for (const std::string& folder : folders)
    kept.Record(folder, this);
  *this = std::move(kept);
}

void MountRecord::Record(const std::string& folder, const MountRecord* known) {
  std::vector<Level> levels;
  bool trailing = false;
  if (SplitLevels(folder, levels, trailing) != 0)
    return;
  if (Mounts_.empty()) {
    if (known != nullptr && !known->Empty()) {
      Mounts_.push_back(known->MountOf(kRootNode));
    } else {
      const File root = File::Adopt(::open("/", kPassFlags & ~O_NOFOLLOW));
      const std::optional<uint64_t> mount = root.IsOpen() ? MountIdOf(root.Descriptor()) : std::nullopt;
      if (!mount)
        return;
      Mounts_.push_back(*mount);
    }
  }
  // What is recorded already, here or in the record kept from before, stays as it was.
  Node node = kRootNode;
  Node knownNode = known != nullptr && !known->Empty() ? kRootNode : kNoNode;
  size_t i = 0;
  for (; i < levels.size(); ++i) {
    if (knownNode != kNoNode)
      knownNode = known->Child(knownNode, levels[i].Name);
    if (const Node child = Child(node, levels[i].Name); child != kNoNode) {
      node = child;
    } else if (knownNode != kNoNode) {
      node = Add(node, levels[i].Name, known->MountOf(knownNode));
    } else {
      break;
    }
  }
  if (i == levels.size())
    return;
  // The rest is learnt from the folders themselves, each reached inside the one above.
  File at = WalkPath(i == 0 ? std::string("/") : folder.substr(0, levels[i - 1].End), PathWalk{});
  for (; i < levels.size() && at.IsOpen(); ++i) {
    const std::string name(levels[i].Name);
    File next = File::Adopt(::openat(at.Descriptor(), name.c_str(), kPassFlags));
    const std::optional<uint64_t> mount = next.IsOpen() ? MountIdOf(next.Descriptor()) : std::nullopt;
    if (!mount)
      return;
    node = Add(node, levels[i].Name, *mount);
    at = std::move(next);
  }
}

}  // namespace vostrelund
