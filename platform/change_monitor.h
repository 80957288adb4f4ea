#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vostrelund {

// The kernel's file events (inotify) for a set of folders: what happened to their entries and to the
// folders themselves since the monitor was last asked. Nothing here blocks.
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
  // A watch on a folder, reached without following a symbolic link; -1 when it cannot be set (the folder is
  // gone or is a link, the user's limit of watches is reached).
  int Watch(const std::string& folder, Depth depth);
  void Unwatch(int watch);

  struct Event {
    int Watch = -1;
    std::string Name;         // the entry concerned; empty for the folder itself
    bool Overflow = false;    // events were lost: anything may have changed
    bool FolderGone = false;  // the watched folder itself was removed, renamed or unmounted
  };
  // Everything that has happened since the last call.
  std::vector<Event> Drain();

 private:
  int Fd_ = -1;
};

// Whether changes to a folder's files may happen where this machine's kernel does not see them, so that
// no event tells of them: network and user-space file systems.
bool EventsMayBeMissing(const std::string& folder);

}  // namespace vostrelund
