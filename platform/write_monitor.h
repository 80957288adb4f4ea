#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace vostrelund {

class File;

// Writes to any file of whole file systems (fanotify, which needs the right to administer the machine):
// a write through a name in a folder nobody watches, a second name made, written and removed between two
// passes, is told as a write through the file's own name is. Files are known by a key made of their file
// system and the kernel's handle of the file, the same for every name of it.
class FileSystemWrites {
 public:
  FileSystemWrites();
  ~FileSystemWrites();
  FileSystemWrites(const FileSystemWrites&) = delete;
  FileSystemWrites& operator=(const FileSystemWrites&) = delete;

  // False when the process may not watch whole file systems (it is not root, or the kernel refuses).
  bool Works() const { return Fd_ >= 0; }

  // Watches the file system that holds an open folder, once; false when it cannot be watched (a file
  // system without handles of its own). Asked again after a file system was unmounted, it watches anew.
  bool Cover(const File& folder);
  // The key of an open file on a watched file system; nullopt for a file on another one.
  std::optional<uint64_t> KeyOf(const File& file) const;
  // The key of the file at `name` in an open folder (not followed when it is a link), looked at on
  // `device`.
  std::optional<uint64_t> KeyOf(const File& folder, const std::string& name, uint64_t device) const;

  // The keys of the files written, or whose stamp or names changed, since the last call (the guard's own
  // copies among them: their keys are no row's); `lost` is set when the kernel dropped events (anything may
  // have changed).
  std::vector<uint64_t> Drain(bool& lost);

 private:
  // The key of what `name` names from `at` (name_to_handle_at's arguments) on `device`.
  std::optional<uint64_t> KeyAt(int at, const char* name, int flags, uint64_t device) const;
  int Fd_ = -1;
  std::unordered_map<uint64_t, uint64_t> DeviceOfFsid_;  // the file systems watched
  std::unordered_map<uint64_t, uint64_t> FsidOfDevice_;
};

}  // namespace vostrelund
