#include "platform/write_monitor.h"

#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_system.h"

namespace vostrelund {

namespace {

// Data written, or the stamp, mode or count of names changed: what may make a file differ from its copy.
constexpr uint64_t kWrites = FAN_MODIFY | FAN_ATTRIB;
// About a million events a pass.
constexpr int kMostReads = 512;

template <typename Fsid>
uint64_t FsidValue(const Fsid& fsid) {
  uint64_t value = 0;
  static_assert(sizeof fsid == sizeof value);
  std::memcpy(&value, &fsid, sizeof value);
  return value;
}

// FNV-1a over the device and the handle: the handle alone is unique only on its own file system.
uint64_t KeyFrom(uint64_t device, int type, const unsigned char* bytes, size_t size) {
  uint64_t h = 0xcbf29ce484222325ull;
  const auto mix = [&h](const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n; ++i) {
      h ^= p[i];
      h *= 0x100000001b3ull;
    }
  };
  mix(&device, sizeof device);
  mix(&type, sizeof type);
  mix(bytes, size);
  return h;
}

}  // namespace

FileSystemWrites::FileSystemWrites() {
  // An unlimited queue: between two passes a busy file system may write more files than the default
  // queue holds, and a lost event costs a comparison of every file. Events of one file fold into one.
  Fd_ = ::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_FID | FAN_UNLIMITED_QUEUE | FAN_NONBLOCK | FAN_CLOEXEC,
                        O_RDONLY | O_LARGEFILE | O_CLOEXEC);
}

FileSystemWrites::~FileSystemWrites() {
  if (Fd_ >= 0)
    ::close(Fd_);
}

bool FileSystemWrites::Cover(const File& folder) {
  if (Fd_ < 0 || !folder.IsOpen())
    return false;
  struct stat st {};
  struct statfs fs {};
  if (::fstat(folder.Descriptor(), &st) != 0 || ::fstatfs(folder.Descriptor(), &fs) != 0)
    return false;
  const uint64_t fsid = FsidValue(fs.f_fsid);
  if (fsid == 0)
    return false;  // events could not say which file system they come from
  // Marking again a file system already marked changes nothing; one unmounted and mounted again is new.
  if (::fanotify_mark(Fd_, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kWrites, folder.Descriptor(), nullptr) != 0) {
    // Its files are no longer known by key: their own watches must tell of them.
    FsidOfDevice_.erase(static_cast<uint64_t>(st.st_dev));
    return false;
  }
  DeviceOfFsid_[fsid] = static_cast<uint64_t>(st.st_dev);
  FsidOfDevice_[static_cast<uint64_t>(st.st_dev)] = fsid;
  return true;
}

std::optional<uint64_t> FileSystemWrites::KeyOf(const File& file) const {
  if (Fd_ < 0 || !file.IsOpen())
    return std::nullopt;
  // The device as the file was opened, where that is known: it cannot change while the file is open.
  uint64_t device = file.Opened().Device;
  if (file.Opened().Inode == 0) {
    struct stat st {};
    if (::fstat(file.Descriptor(), &st) != 0)
      return std::nullopt;
    device = static_cast<uint64_t>(st.st_dev);
  }
  return KeyAt(file.Descriptor(), "", AT_EMPTY_PATH, device);
}

std::optional<uint64_t> FileSystemWrites::KeyOf(const File& folder, const std::string& name,
                                                uint64_t device) const {
  if (Fd_ < 0 || !folder.IsOpen())
    return std::nullopt;
  // Another file put at the name since it was looked at is told by its folder's watch.
  return KeyAt(folder.Descriptor(), name.c_str(), 0, device);
}

std::optional<uint64_t> FileSystemWrites::KeyAt(int at, const char* name, int flags, uint64_t device) const {
  if (FsidOfDevice_.count(device) == 0)
    return std::nullopt;
  struct {
    file_handle Header;
    unsigned char Bytes[MAX_HANDLE_SZ];
  } handle{};
  handle.Header.handle_bytes = MAX_HANDLE_SZ;
  int mount = 0;
  if (::name_to_handle_at(at, name, &handle.Header, &mount, flags) != 0)
    return std::nullopt;
  return KeyFrom(device, handle.Header.handle_type, handle.Header.f_handle, handle.Header.handle_bytes);
}

std::vector<uint64_t> FileSystemWrites::Drain(bool& lost) {
  std::vector<uint64_t> keys;
  if (Fd_ < 0)
    return keys;
  alignas(fanotify_event_metadata) char buffer[64 * 1024];
  // Writers faster than this loop (or one that writes because it was read: a tracer of the guard) would
  // keep it reading for ever. What is left after this many reads counts as lost: every row is compared.
  for (int reads = 0;; ++reads) {
    if (reads == kMostReads) {
      lost = true;
      break;
    }
    ssize_t n = ::read(Fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(event, n);
         event = FAN_EVENT_NEXT(event, n)) {
      if ((event->mask & FAN_Q_OVERFLOW) != 0) {
        lost = true;
        continue;
      }
      const char* at = reinterpret_cast<const char*>(event) + event->metadata_len;
      const char* end = reinterpret_cast<const char*>(event) + event->event_len;
      while (at + sizeof(fanotify_event_info_header) <= end) {
        fanotify_event_info_header header;
        std::memcpy(&header, at, sizeof header);
        if (header.len < sizeof header || at + header.len > end)
          break;
        if (header.info_type == FAN_EVENT_INFO_TYPE_FID &&
            header.len >= sizeof(fanotify_event_info_fid) + sizeof(file_handle)) {
          fanotify_event_info_fid info;
          std::memcpy(&info, at, sizeof info);
          file_handle handle;
          std::memcpy(&handle, at + sizeof info, sizeof handle);
          const auto device = DeviceOfFsid_.find(FsidValue(info.fsid));
          const size_t room = header.len - sizeof info - sizeof handle;
          if (device != DeviceOfFsid_.end() && handle.handle_bytes <= room) {
            keys.push_back(KeyFrom(device->second, handle.handle_type,
                                   reinterpret_cast<const unsigned char*>(at + sizeof info + sizeof handle),
                                   handle.handle_bytes));
          }
        }
        at += header.len;
      }
    }
  }
  return keys;
}

}  // namespace vostrelund
