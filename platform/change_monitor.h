#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vostrelund {

class File;

// The kernel's file events (inotify) for a set of folders and files: what happened to their entries and to
// themselves since the monitor was last asked. Nothing here blocks.
class ChangeMonitor {
 public:
  ChangeMonitor();
  ~ChangeMonitor();
  ChangeMonitor(const ChangeMonitor&) = delete;
  ChangeMonitor& operator=(const ChangeMonitor&) = delete;

  // False when the kernel gives no events at all (no inotify, the user's limit of instances).
  bool Works() const { return Fd_ >= 0; }

  // What a watch reports: every change to the folder's entries (a folder that holds watched files or
  // backup copies), or only entries that come, go or are renamed (a folder above them).
  enum class Depth { Contents, Structure };
  // A watch on an open folder; -1 when it cannot be set (the user's limit of watches is reached, a folder
  // the guard may not read). The watch is set on what was opened, never on a path looked up again.
  int Watch(const File& folder, Depth depth);
  // A watch on an open file's own inode: it reports writes made through any of the file's names, in any
  // folder. -1 when it cannot be set.
  int WatchFile(const File& file);
  // The same for the file at `name` in an open folder, not followed when it is a link.
  int WatchFile(const File& folder, const std::string& name);
  void Unwatch(int watch);

  struct Event {
    int Watch = -1;
    std::string Name;         // the entry concerned; empty for the folder or file itself
    bool Overflow = false;    // events were lost: anything may have changed
    bool SelfGone = false;    // the watched folder or file itself was removed, renamed or unmounted
    bool EntryMoved = false;  // the entry came, went or was renamed (not only written)
  };
  // Everything that has happened since the last call.
  std::vector<Event> Drain();

  // The watches the kernel holds for this monitor, counted from what it says of the instance.
  size_t KernelWatches() const;
  // How many watches one user may hold on this machine; nullopt when it cannot be read.
  static std::optional<size_t> WatchLimit();

 private:
  int Fd_ = -1;
};

// Whether changes to a folder's files may happen where this machine's kernel does not see them, so that
// no event tells of them: network and user-space file systems.
bool EventsMayBeMissing(const std::string& folder);
bool EventsMayBeMissing(const File& folder);

}  // namespace vostrelund
