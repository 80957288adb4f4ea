#include "platform/change_monitor.h"

#include <sys/inotify.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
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
}  // namespace

int ChangeMonitor::Watch(const std::string& folder, Depth depth) {
  if (Fd_ < 0)
    return -1;
  // The folder as reached without a link; the watch is set on what was opened, not on the path again.
  const File opened = File::OpenFolderNoLinks(folder);
  if (!opened.IsOpen())
    return -1;
  const std::string self = "/proc/self/fd/" + std::to_string(opened.Descriptor());
  return ::inotify_add_watch(Fd_, self.c_str(), depth == Depth::Contents ? kContents : kStructure);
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
  for (;;) {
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
      event.FolderGone = (header.mask & kGone) != 0;
      if (header.len > 0)
        event.Name =
            std::string(buffer + at + sizeof header, ::strnlen(buffer + at + sizeof header, header.len));
      events.push_back(std::move(event));
      at += static_cast<ssize_t>(sizeof header + header.len);
    }
  }
  return events;
}

bool EventsMayBeMissing(const std::string& folder) {
  struct statfs fs {};
  if (::statfs(folder.c_str(), &fs) != 0)
    return true;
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

}  // namespace vostrelund
