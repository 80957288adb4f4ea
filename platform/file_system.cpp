#include "platform/file_system.h"

#include "platform/path_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <random>
#include <string_view>
#include <tuple>
#include <utility>

namespace vostrelund {

bool OwnerMayRead(const FileStatus& status) {
  // The program never changes its user: asked once, not once a file.
  static const uid_t self = ::geteuid();
  return (status.Permissions & S_IRUSR) != 0 && status.Owner == self;
}

bool IsNoRoomError(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

FileStatus StatusOf(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_size),
          st.st_mtim.tv_sec,
          st.st_mtim.tv_nsec,
          static_cast<unsigned>(st.st_mode & 07777),
          static_cast<uint32_t>(st.st_uid),
          static_cast<uint32_t>(st.st_gid),
          static_cast<uint64_t>(st.st_nlink),
          static_cast<uint64_t>(st.st_blocks) * 512,
          static_cast<uint64_t>(st.st_dev),
          static_cast<uint64_t>(st.st_ino)};
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    Fd_ = other.Fd_;
    Error_ = other.Error_;
    Opened_ = other.Opened_;
    other.Fd_ = -1;
  }
  return *this;
}

namespace {

// O_NONBLOCK guards an open against FIFOs; reads of a regular file ignore it.
constexpr int kReadFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Enough to pass through a folder or to name entries in it, and it needs no right to read the folder.
constexpr int kPathFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

}  // namespace

File File::ReadableRegularFile(int fd) {
  File file = Adopt(fd);
  if (!file.IsOpen())
    return file;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    File failed;
    failed.Error_ = errno;
    return failed;
  }
  if (!S_ISREG(st.st_mode)) {
    File refused;
    refused.Error_ = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return refused;
  }
  file.Opened_ = StatusOf(st);
  return file;
}

File File::OpenForReading(const std::string& path) {
  return ReadableRegularFile(::open(path.c_str(), kReadFlags | O_NOFOLLOW));
}

File File::OpenInstalledFile(const std::string& path) {
  return ReadableRegularFile(::open(path.c_str(), kReadFlags));
}

namespace {

// The error number of a look that found something other than a regular file.
int NotRegularError(mode_t mode) {
  return S_ISDIR(mode) ? EISDIR : S_ISLNK(mode) ? ELOOP : EINVAL;
}

// A regular file of a watched tree, looked at first (`name` in `folder`, its own name not followed) and
// opened by `open` only when it is a regular file, without blocking and without taking a terminal. Only
// something put in its place between the look and the open could be opened otherwise, and it is closed at
// once. -1 with errno when it is not there as a regular file.
template <typename Open>
int OpenLookedAt(int folder, const char* name, struct stat& st, Open&& open) {
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return -1;
  if (!S_ISREG(st.st_mode))
    return (errno = NotRegularError(st.st_mode), -1);
  const int fd = open();
  if (fd < 0)
    return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int error = S_ISREG(st.st_mode) ? errno : NotRegularError(st.st_mode);
    ::close(fd);
    return (errno = error, -1);
  }
  return fd;
}

}  // namespace

File File::OpenForReadingNoLinks(const std::string& path) {
  // Opening the file by its path in one call (where the kernel takes openat2 and the path fits in one
  // call) costs half of reaching it and opening what was reached through /proc.
  struct stat st {};
  if (const int fd = OpenLookedAt(AT_FDCWD, path.c_str(), st,
                                  [&] { return OpenInOneCall(path, kReadFlags | O_NOFOLLOW); });
      fd >= 0) {
    File file = Adopt(fd);
    file.Opened_ = StatusOf(st);
    return file;
  }
  // The walk that tells why it could not (a link, a missing level, a FIFO), or that gets there after all.
  // Only a file without /proc needs its folder again: it is reached by the same walk.
  return OpenReached(
      WalkPath(path, {kWalkRegular}),
      [&](std::string& name) {
        const size_t slash = path.rfind('/');
        name = path.substr(slash + 1);
        return WalkPath(path.substr(0, slash + 1), {kWalkFolder});
      },
      true);
}

File File::ReachedRegularFile(File reached) {
  if (!reached.IsOpen())
    return reached;
  File refused;
  // The walk that reached it may have looked at it already, and made sure it is a regular file.
  const bool seen = reached.Opened_.Inode != 0;
  struct stat st {};
  if (!seen) {
    if (::fstat(reached.Fd_, &st) != 0) {
      refused.Error_ = errno;
      return refused;
    }
    if (!S_ISREG(st.st_mode)) {
      refused.Error_ = S_ISDIR(st.st_mode) ? EISDIR : S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
      return refused;
    }
  }
  // Only what could be opened for reading counts as there: the same rights as an open, ACLs included.
  if (!OwnerMayRead(seen ? reached.Opened_ : StatusOf(st)) &&
      ::syscall(SYS_faccessat2, reached.Fd_, "", R_OK, AT_EMPTY_PATH | AT_EACCESS) != 0) {
    if (errno != ENOSYS) {
      refused.Error_ = errno;
      return refused;
    }
    // A kernel without the call: an open through the descriptor tells.
    const std::string self = "/proc/self/fd/" + std::to_string(reached.Fd_);
    const File opened = Adopt(::open(self.c_str(), kReadFlags));
    if (!opened.IsOpen()) {
      refused.Error_ = opened.Error();
      return refused;
    }
  }
  if (!seen)
    reached.Opened_ = StatusOf(st);
  return reached;
}

File File::ReachNoLinks(const std::string& path) {
  return ReachedRegularFile(WalkPath(path, {kWalkRegular}));
}

bool IsOneLevelName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

File File::OpenForReadingIn(const File& folder, const std::string& name) {
  if (!IsOneLevelName(name)) {
    File refused;
    refused.Error_ = EINVAL;
    return refused;
  }
  struct stat st {};
  File file = Adopt(OpenLookedAt(folder.Fd_, name.c_str(), st, [&] {
    return ::openat(folder.Fd_, name.c_str(), kReadFlags | O_NOFOLLOW);
  }));
  if (file.IsOpen())
    file.Opened_ = StatusOf(st);
  return file;
}

std::optional<FileStatus> LookAtReadableFile(const File& folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder.Descriptor(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::nullopt;
  if (!S_ISREG(st.st_mode)) {
    errno = NotRegularError(st.st_mode);
    return std::nullopt;
  }
  const FileStatus status = StatusOf(st);
  if (OwnerMayRead(status) || ::syscall(SYS_faccessat2, folder.Descriptor(), name.c_str(), R_OK,
                                        AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0)
    return status;
  if (errno != ENOSYS)
    return std::nullopt;
  // A kernel without the call: an open tells.
  const File opened = File::OpenOwnFileAt(folder, name);
  return opened.IsOpen() ? std::optional<FileStatus>(opened.Opened()) : std::nullopt;
}

File File::OpenOwnFileAt(const File& folder, const std::string& name) {
  return ReadableRegularFile(::openat(folder.Fd_, name.c_str(), kReadFlags | O_NOFOLLOW));
}

File File::OpenForReadingAt(const File& folder, const std::string& name) {
  File reached = Adopt(::openat(folder.Fd_, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  return OpenReached(std::move(reached), [&](std::string& last) {
    last = name;
    return Adopt(::fcntl(folder.Fd_, F_DUPFD_CLOEXEC, 0));
  });
}

File File::OpenReached(File reached, const std::function<File(std::string&)>& folderOf, bool kindKnown) {
  if (!reached.IsOpen())
    return reached;
  const auto refused = [](int error) {
    File file;
    file.Error_ = error;
    return file;
  };
  // Nothing is opened but a regular file: opening a FIFO releases a writer blocked in open(), and opening
  // some devices does things.
  struct stat st {};
  const auto look = [&] {
    if (::fstat(reached.Fd_, &st) != 0)
      return errno;
    return S_ISREG(st.st_mode) ? 0 : S_ISDIR(st.st_mode) ? EISDIR : S_ISLNK(st.st_mode) ? ELOOP : EINVAL;
  };
  if (!kindKnown) {
    if (const int error = look())
      return refused(error);
  }
  // The very inode reached, opened through its descriptor: nothing can be put in its place meanwhile.
  const std::string self = "/proc/self/fd/" + std::to_string(reached.Fd_);
  int fd = ::open(self.c_str(), kReadFlags);
  bool byName = false;
  if (fd < 0 && errno == ENOENT) {
    // No /proc: the name once more, looked at before it is opened, and opened without blocking.
    if (kindKnown) {
      if (const int error = look())
        return refused(error);
    }
    std::string name;
    const File folder = folderOf(name);
    if (!folder.IsOpen())
      return refused(folder.Error());
    struct stat there {};
    if (::fstatat(folder.Fd_, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
      return refused(errno);
    if (!S_ISREG(there.st_mode))
      return refused(S_ISDIR(there.st_mode) ? EISDIR : S_ISLNK(there.st_mode) ? ELOOP : EINVAL);
    fd = ::openat(folder.Fd_, name.c_str(), kReadFlags | O_NOFOLLOW);
    byName = true;
  }
  File file = Adopt(fd);
  if (!file.IsOpen())
    return file;
  if (!byName && reached.Opened_.Inode != 0) {
    // The very inode the walk looked at a moment ago.
    file.Opened_ = reached.Opened_;
    return file;
  }
  struct stat opened {};
  if (::fstat(fd, &opened) != 0)
    return refused(errno);
  if (!S_ISREG(opened.st_mode) || (byName && (opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)))
    return refused(EAGAIN);  // changed under us: the next pass finds it again
  file.Opened_ = StatusOf(opened);
  return file;
}

File File::OpenFolderNoLinks(const std::string& path) {
  return WalkPath(path, {kWalkFolder | kWalkReadable});
}

namespace {

// The path without the separators that end it: a trailing '/' would make the system follow a link at the
// last level whatever the flags say.
std::string WithoutTrailingSeparators(const std::string& path) {
  std::string trimmed = path.empty() ? std::string(".") : path;
  while (trimmed.size() > 1 && trimmed.back() == '/')
    trimmed.pop_back();
  return trimmed;
}

}  // namespace

File File::OpenFolder(const std::string& path) {
  const std::string trimmed = WithoutTrailingSeparators(path);
  File folder = Adopt(::open(trimmed.c_str(), kFolderFlags | O_NOFOLLOW));
  // O_DIRECTORY meets a link first and calls it no folder; a link is said to be one, not a missing folder.
  struct stat st {};
  if (!folder.IsOpen() && folder.Error_ == ENOTDIR && ::lstat(trimmed.c_str(), &st) == 0 &&
      S_ISLNK(st.st_mode))
    folder.Error_ = ELOOP;
  return folder;
}

File File::OpenFolderAt(const File& folder, const std::string& name) {
  return Adopt(::openat(folder.Fd_, name.c_str(), kFolderFlags | O_NOFOLLOW));
}

File File::CreateForWriting(const std::string& path) {
  return Adopt(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666));
}

void File::Close() {
  if (Fd_ >= 0) {
    ::close(Fd_);
    Fd_ = -1;
  }
}

ssize_t File::ReadUntil(void* buffer, size_t size, uint64_t& offset, uint64_t end) {
  auto* out = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(Fd_, out + done, size - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      Error_ = errno;
      return -1;
    }
    if (n == 0)
      break;
    done += static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
    if (offset == end)
      break;
  }
  return static_cast<ssize_t>(done);
}

ssize_t File::ReadChunk(void* buffer, size_t size, uint64_t& offset) {
  return ReadUntil(buffer, size, offset, Opened_.Size);
}

ssize_t File::ReadFull(void* buffer, size_t size) {
  uint64_t offset = 0;
  return ReadUntil(buffer, size, offset, UINT64_MAX);
}

bool File::WriteAll(const void* data, size_t size) {
  const auto* in = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(Fd_, in, size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      Error_ = errno;
      return false;
    }
    if (n == 0) {
      Error_ = ENOSPC;
      return false;
    }
    in += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::optional<FileStatus> File::Status() const {
  struct stat st {};
  if (::fstat(Fd_, &st) != 0)
    return std::nullopt;
  return StatusOf(st);
}

bool File::SetPermissions(unsigned mode) {
  return ::fchmod(Fd_, static_cast<mode_t>(mode)) == 0;
}

bool File::SetOwner(uint32_t owner, uint32_t group) {
  return ::fchown(Fd_, static_cast<uid_t>(owner), static_cast<gid_t>(group)) == 0;
}

std::optional<DosDateTime> File::ModificationStamp() const {
  const auto status = Status();
  if (!status)
    return std::nullopt;
  return DosDateTimeFromUnix(status->ModifiedSeconds);
}

bool File::Rewind() {
  return ::lseek(Fd_, 0, SEEK_SET) == 0;
}

bool File::Truncate() {
  return ::ftruncate(Fd_, 0) == 0;
}

bool File::SetModificationStamp(DosDateTime stamp) {
  const std::time_t t = UnixFromDosDateTime(stamp);
  if (t == static_cast<std::time_t>(-1))
    return false;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time is not the copy's business
  times[1].tv_sec = t;
  times[1].tv_nsec = 0;
  return ::futimens(Fd_, times) == 0;
}

bool File::SyncData() {
  if (::fdatasync(Fd_) == 0)
    return true;
  Error_ = errno;
  return false;
}

namespace {
constexpr std::string_view kTempPrefix = ".vostrelund-";
constexpr std::string_view kTempSuffix = ".tmp";
constexpr size_t kTempRandomLength = 10;
constexpr char kTempLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
}  // namespace

bool IsTemporaryName(std::string_view name) {
  if (name.size() != kTempPrefix.size() + kTempRandomLength + kTempSuffix.size() ||
      name.compare(0, kTempPrefix.size(), kTempPrefix) != 0 ||
      name.compare(name.size() - kTempSuffix.size(), kTempSuffix.size(), kTempSuffix) != 0) {
    return false;
  }
  const std::string_view random(name.data() + kTempPrefix.size(), kTempRandomLength);
  return random.find_first_not_of(kTempLetters) == std::string_view::npos;
}

bool ReplacementFile::TargetIsLink() {
  struct stat st {};
  if (::fstatat(Folder_.Descriptor(), Name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    Error_ = ELOOP;
    return true;
  }
  return false;
}

bool ReplacementFile::Create(const std::string& target, unsigned mode) {
  Discard();
  const size_t slash = target.rfind('/');
  Folder_ =
      File::Adopt(::open(slash == std::string::npos ? "." : target.substr(0, slash + 1).c_str(), kPathFlags));
  Name_ = slash == std::string::npos ? target : target.substr(slash + 1);
  RefusesLink_ = true;
  if (!Folder_.IsOpen()) {
    Error_ = Folder_.Error();
    return false;
  }
  // A link in the place of a state file is somebody's trap, not the user's file: it is told, never
  // silently replaced.
  if (TargetIsLink())
    return false;
  return CreateIn(Folder_.Descriptor(), mode);
}

bool ReplacementFile::Create(const File& folder, const std::string& name) {
  Discard();
  RefusesLink_ = false;
  Folder_ = File::Adopt(::fcntl(folder.Descriptor(), F_DUPFD_CLOEXEC, 0));
  Name_ = name;
  if (!Folder_.IsOpen()) {
    Error_ = Folder_.Error();
    return false;
  }
  return CreateIn(Folder_.Descriptor(), 0600);
}

bool ReplacementFile::CreateIn(int folderFd, unsigned mode) {
  static thread_local std::minstd_rand random(static_cast<unsigned>(::getpid()) ^ std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name(kTempPrefix);
    for (size_t i = 0; i < kTempRandomLength; ++i)
      name += kTempLetters[random() % (sizeof(kTempLetters) - 1)];
    name += kTempSuffix;
    // O_EXCL never follows a link at the name, whoever else can write the folder.
    const int fd =
        ::openat(folderFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                 static_cast<mode_t>(mode));
    if (fd >= 0) {
      Stream_ = File::Adopt(fd);
      TempName_ = std::move(name);
      Error_ = 0;
      return true;
    }
    if (errno != EEXIST) {
      Error_ = errno;
      return false;
    }
  }
  Error_ = EEXIST;
  return false;
}

bool ReplacementFile::Commit(bool flush) {
  if (!Stream_.IsOpen())
    return false;
  if (flush && !Stream_.SyncData()) {
    Error_ = Stream_.Error();
    Discard();
    return false;
  }
  // close() can report a deferred write error (NFS, quota): such a file is not committed.
  const int closed = ::close(Stream_.Release());
  const int folder = Folder_.Descriptor();
  // Checked again just before the rename: a link may have been put there while the file was written.
  const bool link = closed == 0 && RefusesLink_ && TargetIsLink();
  if (closed != 0 || link || ::renameat(folder, TempName_.c_str(), folder, Name_.c_str()) != 0) {
    Error_ = link ? ELOOP : errno;
    ::unlinkat(folder, TempName_.c_str(), 0);
    TempName_.clear();
    return false;
  }
  TempName_.clear();
  return true;
}

std::string ReplacementFile::Detach() {
  if (!Stream_.IsOpen())
    return std::string();
  if (::close(Stream_.Release()) != 0) {
    Error_ = errno;
    Discard();
    return std::string();
  }
  return std::exchange(TempName_, std::string());
}

void ReplacementFile::Discard() {
  Stream_.Close();
  if (!TempName_.empty()) {
    ::unlinkat(Folder_.Descriptor(), TempName_.c_str(), 0);
    TempName_.clear();
  }
}

namespace {

EntryKind KindOf(int dirFd, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG:
      return EntryKind::File;
    case DT_DIR:
      return EntryKind::Folder;
    case DT_UNKNOWN:
      break;
    default:
      return EntryKind::Other;  // links, FIFOs, sockets, devices
  }
  struct stat self {};
  if (::fstatat(dirFd, entry.d_name, &self, AT_SYMLINK_NOFOLLOW) != 0)
    return EntryKind::Unknown;  // errno says why
  if (S_ISREG(self.st_mode))
    return EntryKind::File;
  return S_ISDIR(self.st_mode) ? EntryKind::Folder : EntryKind::Other;
}

}  // namespace

FolderReader::FolderReader(const File& folder, std::string path) : Path_(std::move(path)) {
  if (!folder.IsOpen()) {
    Result_ = Status::FromError(Path_, folder.Error());
    return;
  }
  // A description of its own: a descriptor shared with the caller would share its reading position.
  Fd_ = ::openat(folder.Descriptor(), ".", kFolderFlags);
  if (Fd_ < 0) {
    Result_ = Status::FromError(Path_, errno);
    return;
  }
  Dir_ = ::fdopendir(Fd_);
  if (Dir_ == nullptr) {
    Result_ = Status::IoError(Path_, errno);
    ::close(Fd_);
    Fd_ = -1;
  }
}

FolderReader::~FolderReader() {
  if (Dir_ != nullptr)
    ::closedir(static_cast<DIR*>(Dir_));
}

bool FolderReader::Next() {
  Entry_ = nullptr;
  while (Dir_ != nullptr) {
    // readdir says nothing of the end of a folder and of a failure to read it but errno.
    errno = 0;
    const dirent* entry = ::readdir(static_cast<DIR*>(Dir_));
    if (entry == nullptr) {
      if (errno != 0)
        Result_ = Status::IoError(Path_, errno);
      ::closedir(static_cast<DIR*>(Dir_));
      Dir_ = nullptr;
      Fd_ = -1;
      return false;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      Entry_ = entry;
      return true;
    }
  }
  return false;
}

std::string_view FolderReader::Name() const {
  return Entry_ == nullptr ? std::string_view() : static_cast<const dirent*>(Entry_)->d_name;
}

EntryKind FolderReader::Kind(int& error) const {
  error = 0;
  if (Entry_ == nullptr) {
    error = EINVAL;
    return EntryKind::Unknown;
  }
  const EntryKind kind = KindOf(Fd_, *static_cast<const dirent*>(Entry_));
  if (kind == EntryKind::Unknown)
    error = errno;
  return kind;
}

Status ReadFolder(const File& folder, const std::string& path, std::vector<FolderEntry>& entries) {
  entries.clear();
  FolderReader reader(folder, path);
  while (reader.Next()) {
    FolderEntry read{std::string(reader.Name()), EntryKind::Unknown, 0};
    read.Kind = reader.Kind(read.Error);
    if (read.Kind == EntryKind::Unknown && read.Error == ENOENT)
      continue;  // gone since the folder was read: it was never there for us
    entries.push_back(std::move(read));
  }
  if (!reader.Result().IsOk())
    entries.clear();
  return reader.Result();
}

Status ReadFolder(const std::string& folder, std::vector<FolderEntry>& entries) {
  return ReadFolder(File::OpenFolderNoLinks(folder), folder, entries);
}

size_t RemoveTemporaryFiles(const File& folder) {
  // Entry by entry: the backup folder holds a copy for every row, and only a few names are ours to remove.
  size_t removed = 0;
  FolderReader reader(folder, std::string());
  while (reader.Next()) {
    if (!IsTemporaryName(reader.Name()))
      continue;
    int error = 0;
    if (reader.Kind(error) == EntryKind::File &&
        ::unlinkat(folder.Descriptor(), std::string(reader.Name()).c_str(), 0) == 0)
      ++removed;
  }
  return removed;
}

bool MayChangeOwners() {
  return ::geteuid() == 0;
}

std::string RealFolderPath(const std::string& folder) {
  char* real = ::realpath(folder.empty() ? "." : folder.c_str(), nullptr);
  if (real == nullptr)
    return std::string();
  std::string path(real);
  std::free(real);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return std::string();
  if (path.empty() || path.back() != '/')
    path += '/';
  return path;
}

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return std::nullopt;
  return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                      static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                      static_cast<int64_t>(st.st_mtim.tv_nsec)};
}

std::string ExecutablePath() {
  std::string path(PATH_MAX, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n <= 0)
    return std::string();
  path.resize(static_cast<size_t>(n));
  return path;
}

std::string CurrentFolder() {
  std::string path(PATH_MAX, '\0');
  if (::getcwd(path.data(), path.size()) == nullptr)
    return std::string();
  path.resize(std::char_traits<char>::length(path.c_str()));
  return path;
}

std::string HomeFolder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
    return pw->pw_dir;
  return "/";
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool DeleteFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0;
}

bool CreateFolders(const std::string& path, unsigned mode) {
  // The last level is looked at as it is: a link there is no folder of ours, whatever it points to.
  const std::string trimmed = WithoutTrailingSeparators(path);
  struct stat st {};
  if (::lstat(trimmed.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode);
  std::string partial;
  partial.reserve(trimmed.size());
  for (size_t i = 0; i <= trimmed.size(); ++i) {
    if (i == trimmed.size() || (trimmed[i] == '/' && i > 0)) {
      const mode_t folderMode = static_cast<mode_t>(i == trimmed.size() ? mode : 0777);
      // mkdir never follows a link at the name it makes.
      if (::mkdir(partial.c_str(), folderMode) != 0 && errno != EEXIST)
        return false;
    }
    if (i < trimmed.size())
      partial += trimmed[i];
  }
  return ::lstat(trimmed.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Status WriteWholeFile(const std::string& path, std::string_view bytes, unsigned mode) {
  ReplacementFile file;
  if (!file.Create(path, mode))
    return Status::IoError(path, file.Error());
  if (!file.Stream().WriteAll(bytes.data(), bytes.size()))
    return Status::IoError(path, file.Stream().Error());
  if (!file.Commit(true))
    return Status::IoError(path, file.Error());
  return Status::Ok();
}

}  // namespace vostrelund
