#include "platform/change_monitor.h"

#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/file_system.h"

namespace vostrelund {

ChangeMonitor::ChangeMonitor() : Fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

ChangeMonitor::~ChangeMonitor() {
  if (Fd_ >= 0)
    ::close(Fd_);
}

namespace {
constexpr uint32_t kGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;
constexpr uint32_t kStructure = IN_ATTRIB | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Writes through a shared memory mapping give no event: the periodic full comparison finds those.
constexpr uint32_t kContents = kStructure | IN_MODIFY | IN_CLOSE_WRITE;
// A file's own inode: its data, its stamp and its count of names, whichever name they come through.
constexpr uint32_t kFile = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr uint32_t kEntryMoved = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;

int AddWatch(int instance, const File& opened, uint32_t mask) {
  if (instance < 0 || !opened.IsOpen())
    return -1;
  const std::string self = "/proc/self/fd/" + std::to_string(opened.Descriptor());
  return ::inotify_add_watch(instance, self.c_str(), mask);
}
}  // namespace

int ChangeMonitor::Watch(const File& folder, Depth depth) {
  return AddWatch(Fd_, folder, (depth == Depth::Contents ? kContents : kStructure));
}

int ChangeMonitor::WatchFile(const File& file) {
  return AddWatch(Fd_, file, kFile);
}

int ChangeMonitor::WatchFile(const File& folder, const std::string& name) {
  if (Fd_ < 0 || !folder.IsOpen())
    return -1;
  const std::string self = "/proc/self/fd/" + std::to_string(folder.Descriptor()) + "/" + name;
  return ::inotify_add_watch(Fd_, self.c_str(), kFile | IN_DONT_FOLLOW);
}

void ChangeMonitor::Unwatch(int watch) {
  if (Fd_ >= 0 && watch >= 0)
    ::inotify_rm_watch(Fd_, watch);
}

std::vector<ChangeMonitor::Event> ChangeMonitor::Drain() {
  std::vector<Event> events;
  if (Fd_ < 0)
    return events;
  alignas(inotify_event) char buffer[64 * 1024];
  // A writer in a watched folder faster than this loop would keep it reading for ever: what is left after
  // this many reads counts as lost, as when the kernel's queue overflows.
  constexpr int kMostReads = 512;
  for (int reads = 0;; ++reads) {
    if (reads == kMostReads) {
      Event lost;
      lost.Overflow = true;
      events.push_back(std::move(lost));
      break;
    }
    const ssize_t n = ::read(Fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      inotify_event header;
      std::memcpy(&header, buffer + at, sizeof header);
      Event event;
      event.Watch = header.wd;
      event.Overflow = (header.mask & IN_Q_OVERFLOW) != 0;
      event.SelfGone = (header.mask & kGone) != 0;
      event.EntryMoved = (header.mask & kEntryMoved) != 0;
      if (header.len > 0)
        event.Name =
            std::string(buffer + at + sizeof header, ::strnlen(buffer + at + sizeof header, header.len));
      events.push_back(std::move(event));
      at += static_cast<ssize_t>(sizeof header + header.len);
    }
  }
  return events;
}

size_t ChangeMonitor::KernelWatches() const {
  if (Fd_ < 0)
    return 0;
  const std::string info = "/proc/self/fdinfo/" + std::to_string(Fd_);
  FILE* in = std::fopen(info.c_str(), "re");
  if (in == nullptr)
    return 0;
  size_t watches = 0;
  char line[512];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    if (std::strncmp(line, "inotify wd:", 11) == 0)
      ++watches;
  }
  std::fclose(in);
  return watches;
}

std::optional<size_t> ChangeMonitor::WatchLimit() {
  FILE* in = std::fopen("/proc/sys/fs/inotify/max_user_watches", "re");
  if (in == nullptr)
    return std::nullopt;
  unsigned long limit = 0;
  const bool read = std::fscanf(in, "%lu", &limit) == 1;
  std::fclose(in);
  return read ? std::optional<size_t>(limit) : std::nullopt;
}

namespace {

bool MayMissEvents(const struct statfs& fs) {
  // Another machine writes there as well, or a process of its own serves the files.
  static constexpr unsigned long kRemote[] = {
      0x6969,      // NFS
      0x517B,      // SMB
      0xFF534D42,  // CIFS
      0xFE534D42,  // SMB2
      0x65735546,  // FUSE
      0x73757245,  // Coda
      0x5346414F,  // AFS
      0x6B414653,  // kAFS
      0x00C36400,  // Ceph
      0x01021997,  // 9P
      0x7461636F,  // OCFS2
      0x01161970,  // GFS2
      0x47504653,  // GPFS
      0x0BD00BD0,  // Lustre
  };
  for (const unsigned long type : kRemote) {
    if (static_cast<unsigned long>(fs.f_type) == type)
      return true;
  }
  return false;
}

}  // namespace

bool EventsMayBeMissing(const std::string& folder) {
  struct statfs fs {};
  return ::statfs(folder.c_str(), &fs) != 0 || MayMissEvents(fs);
}

bool EventsMayBeMissing(const File& folder) {
  struct statfs fs {};
  return ::fstatfs(folder.Descriptor(), &fs) != 0 || MayMissEvents(fs);
}

}  // namespace vostrelund
