#include "storage/backup_store.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <utility>

#include "platform/descriptor_limit.h"
#include "platform/sparse_files.h"
#include "storage/sha256.h"

namespace vostrelund {

void MakeBackupName(std::string& path, const PathStyle& style) {
  for (char& c : path) {
    if (c == ':') {
      c = '~';
    } else if (style.BackupFlattened.find(c) != std::string_view::npos) {
      c = '_';
    }
  }
}

namespace {
constexpr size_t kHashDigits = 32;
constexpr size_t kHashedPrefixLength = kMaxFileNameLength - 1 - kHashDigits;

bool IsUtf8Continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}
}  // namespace

std::string HashedBackupName(const std::string& fullPath, const PathStyle& style) {
  std::string plain = fullPath;
  MakeBackupName(plain, style);
  size_t start = plain.find('_');
  start = start == std::string::npos ? 0 : plain.find_first_not_of('_', start);
  if (start == std::string::npos)
    start = plain.size();
  size_t length = std::min(plain.size() - start, kHashedPrefixLength);
  // A character cut in two would make the name unreadable.
  while (length > 0 && start + length < plain.size() && IsUtf8Continuation(plain[start + length]))
    --length;
  std::string name = plain.substr(start, length);
  name += '~';
  static constexpr char kHex[] = "0123456789abcdef";
  const std::array<uint8_t, 32> digest = Sha256(fullPath);
  for (size_t i = 0; i < kHashDigits / 2; ++i) {
    name += kHex[digest[i] >> 4];
    name += kHex[digest[i] & 15];
  }
  return name;
}

std::string BackupFileName(const std::string& fullPath, bool shared, const PathStyle& style) {
  std::string plain = fullPath;
  MakeBackupName(plain, style);
  if (!shared && plain.size() <= kMaxFileNameLength)
    return plain;
  return HashedBackupName(fullPath, style);
}

std::string SizeText(uint64_t bytes) {
  const uint64_t kilobytes = bytes / 1024;
  return std::to_string(kilobytes == 0 ? 0 : kilobytes + 1) + " KB";
}

namespace {

// Gives a finished copy its file's owner, permissions and stamp: 0 or the error number of the call that
// failed. The owner first: changing it may clear permission bits. A restored page stays the web server's,
// a restored script stays executable; a set-id bit never passes. The stamp goes on last: writing any byte
// after it would move it again.
int SetCopyDetails(const FileStatus& of, File& target, CopyPurpose purpose) {
  const std::optional<FileStatus> now = target.Status();
  if (!now)
    return errno;
  // What the system refuses for want of rights, rather than fails at.
  const auto refused = [](int error) { return error == EPERM || error == EINVAL; };
  if (MayChangeOwners() && (now->Owner != of.Owner || now->Group != of.Group) &&
      !target.SetOwner(of.Owner, of.Group)) {
    // A file system that keeps owners of its own (a share, a user namespace) refuses any other; a backup
    // copy stands without it, a restored file written anew may not.
    if (purpose == CopyPurpose::Restore || !refused(errno))
      return errno;
  }
  const unsigned mode = of.Permissions & kCopyPermissionMask;
  // A file written in its own place may keep the site's rwx bits (never a set-id or sticky bit: those
  // went before its bytes were written).
  if (now->Permissions != mode && !target.SetPermissions(mode) &&
      (purpose != CopyPurpose::RestoreInPlace || !refused(errno)))
    return errno;
  if (!target.SetModificationStamp(DosDateTimeFromUnix(of.ModifiedSeconds)))
    return errno != 0 ? errno : EINVAL;
  return 0;
}

// The room a copy leaves free on the backup folder's file system: a twentieth of it. The guard's disk
// must still take what is written after the copies (the list and the settings, each written whole beside
// the old one; the log) and whatever else the system keeps there, and a site that can make its files as
// large as it likes (a sparse file, a file that grows) must never be able to fill it. A twentieth is the
// share file systems keep back for root by default for that same reason; the guard often runs as root,
// which that share does not hold back, so it keeps its own on top of what others may use (f_bavail). It
// holds whether or not the backup folder shares the site's file system: a copy fills the guard's disk
// either way.
constexpr uint64_t kReserveShare = 20;
// A copy in progress looks at the reserve again each time it has written this much.
constexpr uint64_t kReserveCheckBytes = uint64_t{16} << 20;

// The blocks of `fd`'s file system free above its reserve, and the size of a block: 0, or the error
// number of the call that failed.
int RoomAboveReserve(int fd, uint64_t& blocks, uint64_t& unit) {
  struct statvfs fs {};
  if (::fstatvfs(fd, &fs) != 0)
    return errno;
  unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  const uint64_t reserve = static_cast<uint64_t>(fs.f_blocks) / kReserveShare;
  const uint64_t available = static_cast<uint64_t>(fs.f_bavail);
  blocks = available > reserve ? available - reserve : 0;
  return 0;
}

// The blocks `bytes` take, and one more.
uint64_t BlocksFor(uint64_t bytes, uint64_t unit) {
  return (unit == 0 ? 0 : bytes / unit + (bytes % unit != 0)) + 1;
}

// Whether writing `need` more bytes (and a block) on `fd`'s file system would cut into its reserve:
// ENOSPC, 0 when not, or the error number of the call that failed.
int CutsIntoReserve(int fd, uint64_t need) {
  uint64_t room = 0, unit = 0;
  if (const int error = RoomAboveReserve(fd, room, unit))
    return error;
  return BlocksFor(need, unit) <= room ? 0 : ENOSPC;
}

// What the kernel copies in one go at most: a backup copy looks at the reserve between two.
constexpr size_t kKernelCopyChunk = kReserveCheckBytes;

// Errors by which the kernel declines to copy between two files that reading and writing can copy: no
// such call, file systems it will not copy across, files it will not copy this way.
bool RefusedByKernel(int error) {
  return error == EXDEV || error == ENOSYS || error == EOPNOTSUPP || error == EINVAL;
}

// Copies `want` bytes at `at` of one file to the same offset of the other in the kernel, which clones
// them where the file system can: the count copied, less only where a call copied nothing; or -1 with
// errno set, whatever was copied before (the caller copies the stretch again another way, or gives up).
ssize_t KernelCopyAt(int in, int out, size_t want, uint64_t at) {
  return RepeatUntilDone(want, [&](size_t done) {
    loff_t from = static_cast<loff_t>(at + done);
    loff_t to = from;
    return ::copy_file_range(in, &from, out, &to, want - done, 0);
  });
}

}  // namespace

CopyResult CopyWithTimestamp(File& source, File& target, CopyBuffer& buffer, CopyPurpose purpose) {
  CopyResult result;
  // What the source was opened with, when it was opened here: a moment ago, and the length copied is held
  // against its length at the end all the same.
  const std::optional<FileStatus> before =
      source.Opened().Inode != 0 ? std::optional<FileStatus>(source.Opened()) : source.Status();
  if (!before) {
    result.Error = errno;
    return result;
  }
  // Only the stretches of data are copied, each byte at its own offset in a new file: the holes between
  // them stay holes, and a site's sparse file of any length takes no more room as a copy than it does on
  // the site. Where the file has none, nothing is asked about them.
  const uint64_t size = before->Size;
  const bool holes = before->AllocatedBytes < size;
  char* const bytes = buffer.Bytes.data();
  const int in = source.Descriptor();
  const int out = target.Descriptor();
  // The kernel copies the stretches it was told of without the bytes passing through the buffer; what
  // it refuses, and whatever lies past the length the source said it had, goes through the buffer.
  bool kernel = buffer.KernelCopies;
  uint64_t length = 0;   // the copy's length: where the source ended
  uint64_t written = 0;  // where the last byte written ends
  uint64_t checked = 0;  // bytes written when the reserve was last looked at
  for (uint64_t at = 0;;) {
    DataSegment segment{at, size};
    if (holes) {
      if (const int error = NextDataSegment(in, at, size, segment)) {
        result.Error = error;
        return result;
      }
    }
    // The data that runs to the end is read on until the source ends, as it may hold more than it said.
    const bool last = segment.End >= size;
    bool ended = false;
    for (at = segment.Begin; last || at < segment.End;) {
      size_t want = 0;
      ssize_t n = 0;
      if (kernel && at < segment.End) {
        want = static_cast<size_t>(std::min<uint64_t>(kKernelCopyChunk, segment.End - at));
        n = KernelCopyAt(in, out, want, at);
        if (n < 0) {
          if (RefusedByKernel(errno)) {
            kernel = false;
            continue;
          }
          // Which side failed the kernel does not say; no room can only be the copy's.
          result.Error = errno;
          result.WriteFailed = IsNoRoomError(errno);
          return result;
        }
        // Nothing copied before the end: a source cut short, or a file system that copies nothing this
        // way. The buffer tells the two apart.
        if (static_cast<size_t>(n) < want)
          kernel = false;
      } else {
        want =
            last ? kCopyChunkSize : static_cast<size_t>(std::min<uint64_t>(kCopyChunkSize, segment.End - at));
        n = ReadAt(in, bytes, want, at);
        if (n < 0) {
          result.Error = errno;
          return result;
        }
        if (n > 0) {
          if (const int error = WriteAt(out, bytes, static_cast<size_t>(n), at)) {
            result.Error = error;
            result.WriteFailed = true;
            return result;
          }
        }
        if (static_cast<size_t>(n) < want)
          ended = true;
      }
      if (n > 0) {
        written = at + static_cast<uint64_t>(n);
        result.Bytes += static_cast<uint64_t>(n);
      }
      at += static_cast<uint64_t>(n);
      if (purpose == CopyPurpose::Backup && result.Bytes - checked >= kReserveCheckBytes) {
        // A source that grows while it is copied, or copies written beside this one, are held to the
        // reserve too.
        checked = result.Bytes;
        if (const int error = CutsIntoReserve(out, 0)) {
          result.Error = error;
          result.WriteFailed = true;
          return result;
        }
      }
      if (ended)
        break;
    }
    if (last || ended) {
      length = at;
      break;
    }
  }
  // A hole at the end is the copy's length, not a byte written.
  if (written < length && ::ftruncate(out, static_cast<off_t>(length)) != 0) {
    result.Error = errno;
    result.WriteFailed = true;
    return result;
  }
  result.Bytes = length;
  // A source that changed length while it was read gives no trustworthy copy.
  const std::optional<FileStatus> status = source.Status();
  if (!status) {
    result.Error = errno;
    return result;
  }
  if (status->Size != length) {
    result.Error = EAGAIN;  // it changed under the copy: another try may find it still
    return result;
  }
  result.Error = SetCopyDetails(*status, target, purpose);
  result.Complete = result.Error == 0;
  return result;
}

namespace {
// A batch is large enough that its sync costs little per copy, and small enough that the copies still
// waiting when the last file is written are made durable and named soon.
constexpr size_t kBatchCopies = 8192;
constexpr uint64_t kBatchBytes = uint64_t{128} << 20;

// The room above the reserve is looked at again after this long, whatever the copies took meanwhile:
// others write on that disk too.
constexpr std::chrono::milliseconds kReserveLookInterval{100};

// How a file without a name is given one.
enum LinkWay : int {
  kLinkUnknown,       // not tried yet
  kLinkByDescriptor,  // linkat with AT_EMPTY_PATH
  kLinkThroughProc,   // linkat of /proc/self/fd/N
  kLinkNone,          // neither: copies take temporary names
};

// Links an open file that has no name at `name` in `folder`: 0, or the error number of the call.
int LinkUnnamed(int fd, int folder, const char* name, int way) {
  if (way == kLinkByDescriptor)
    return ::linkat(fd, "", folder, name, AT_EMPTY_PATH) == 0 ? 0 : errno;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), folder, name, AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
}

// How a file without a name can be linked in `folder`. Tried at ".", which links nothing: the call says
// EEXIST only once it reached the file, which AT_EMPTY_PATH does only for a process the kernel lets (one
// that may read any folder, or the file's own opener on newer kernels), and /proc only where it is
// mounted.
int FindLinkWay(int fd, int folder) {
  for (const int way : {kLinkByDescriptor, kLinkThroughProc}) {
    if (LinkUnnamed(fd, folder, ".", way) == EEXIST)
      return way;
  }
  return kLinkNone;
}

// A fresh name of the program's temporary files (see IsTemporaryName).
std::string FreshTemporaryName() {
  static thread_local std::minstd_rand random(static_cast<unsigned>(::getpid()) ^ std::random_device{}());
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".vostrelund-";
  for (int i = 0; i < 10; ++i)
    name += kLetters[random() % (sizeof(kLetters) - 1)];
  return name + ".tmp";
}

// Gives a durable copy without a name its name, and closes it: 0, or why it has none. A close that fails
// makes it no copy, as for any other file of the program's.
int NameUnnamed(File& copy, int folder, const std::string& name, int way) {
  int error = LinkUnnamed(copy.Descriptor(), folder, name.c_str(), way);
  if (error != EEXIST) {
    if (::close(copy.Release()) != 0 && error == 0) {
      error = errno;
      ::unlinkat(folder, name.c_str(), 0);
    }
    return error;
  }
  // Something took the name since the copy was written (a copy moved there, another copy of that name):
  // the copy goes in by a temporary name and a rename, which replaces what is there whole, as any copy
  // that replaces another does.
  std::string temp;
  for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
    temp = FreshTemporaryName();
    error = IsTemporaryName(temp) ? LinkUnnamed(copy.Descriptor(), folder, temp.c_str(), way) : EINVAL;
  }
  const int closed = ::close(copy.Release()) == 0 ? 0 : errno;
  if (error != 0)
    return error;
  if (closed == 0 && ::renameat(folder, temp.c_str(), folder, name.c_str()) == 0)
    return 0;
  error = closed != 0 ? closed : errno;
  ::unlinkat(folder, temp.c_str(), 0);
  return error;
}

// How many copies without names a batch may hold open: a quarter of the descriptors the process may
// open, as two batches may wait at once and the walk and the copies in hand take their own.
size_t UnnamedPerBatch() {
  return DescriptorShare(4, kBatchCopies);
}
}  // namespace

struct BackupStore::Shared {
  std::atomic<int> LinkWay{kLinkUnknown};
  // The room above the reserve, less what the copies since the last look claimed: a look per copy
  // would cost the copy of a small page a call of its own.
  std::mutex RoomMutex;
  bool RoomKnown = false;
  uint64_t Room = 0;     // blocks
  uint64_t Unit = 0;     // bytes in a block
  uint64_t Claimed = 0;  // bytes claimed since the last look
  std::chrono::steady_clock::time_point LookedAt;
};

// A link in the backup folder's place is not followed (ELOOP): every copy would go where it points. Each
// copy that cannot be written then names the reason.
BackupStore::BackupStore(const std::string& folder)
    : Path_(folder),
      Folder_(File::OpenFolder(folder)),
      UnnamedPerBatch_(UnnamedPerBatch()),
      Shared_(std::make_unique<Shared>()) {}

BackupStore::BackupStore(BackupStore&&) noexcept = default;

int BackupStore::ClaimRoom(uint64_t need) const {
  Shared& shared = *Shared_;
  const std::lock_guard lock(shared.RoomMutex);
  const auto now = std::chrono::steady_clock::now();
  // Looked at again once the claims since the last look are worth a look of their own (they may have
  // taken less than claimed), once others may have written for a while, and before any refusal: no copy
  // is refused on old figures.
  if (!shared.RoomKnown || shared.Claimed >= kReserveCheckBytes ||
      now - shared.LookedAt >= kReserveLookInterval || BlocksFor(need, shared.Unit) > shared.Room) {
    shared.RoomKnown = false;
    if (const int error = RoomAboveReserve(Folder_.Descriptor(), shared.Room, shared.Unit))
      return error;
    shared.RoomKnown = true;
    shared.Claimed = 0;
    shared.LookedAt = now;
  }
  const uint64_t blocks = BlocksFor(need, shared.Unit);
  if (blocks > shared.Room)
    return ENOSPC;
  shared.Room -= blocks;
  shared.Claimed += need;
  return 0;
}

File BackupStore::CreateUnnamed(unsigned mode) const {
  std::atomic<int>& way = Shared_->LinkWay;
  if (way.load() == kLinkNone)
    return File();
  File file = File::Adopt(
      ::openat(Folder_.Descriptor(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode)));
  if (!file.IsOpen()) {
    // The ways a file system or a kernel says it makes no file without a name. Any other failure is this
    // copy's: it tries a temporary name, which tells the reason.
    if (file.Error() == EOPNOTSUPP || file.Error() == EISDIR || file.Error() == EINVAL)
      way.store(kLinkNone);
    return file;
  }
  if (way.load() == kLinkUnknown)
    way.store(FindLinkWay(file.Descriptor(), Folder_.Descriptor()));
  if (way.load() == kLinkNone)
    file.Close();
  return file;
}

File BackupStore::Open(const std::string& name) const {
  return File::OpenOwnFileAt(Folder_, name);
}

std::optional<FileStatus> BackupStore::Look(const std::string& name) const {
  if (!Folder_.IsOpen())
    return std::nullopt;
  return LookAtReadableFile(Folder_, name);
}

namespace {

enum class Likeness { Same, SameBytes, Different };

// Whether the target holds what a copy of the source would: the same bytes, permissions and owner, and
// the source's stamp as a copy sets it; or the same bytes only.
Likeness Compare(File& source, File& target, CopyBuffer& buffer) {
  const FileStatus& a = source.Opened();
  const FileStatus& b = target.Opened();
  if (a.Size != b.Size)
    return Likeness::Different;
  const bool sameDetails = (a.Permissions & kCopyPermissionMask) == b.Permissions &&
                           (!MayChangeOwners() || (a.Owner == b.Owner && a.Group == b.Group)) &&
                           b.ModifiedNanoseconds == 0 &&
                           b.ModifiedSeconds == UnixFromDosDateTime(DosDateTimeFromUnix(a.ModifiedSeconds));
  buffer.Other.resize(kCopyBufferSize);
  // Stretches that are holes in both need no reading: a sparse file of a terabyte compares in no time.
  if (a.AllocatedBytes < a.Size || b.AllocatedBytes < b.Size) {
    const HoleAwareComparison compared =
        CompareSkippingHoles(source.Descriptor(), target.Descriptor(), a.Size, buffer.Bytes.data(),
                             buffer.Other.data(), kCopyBufferSize);
    if (compared.Result != HoleAwareComparison::Equal && compared.Result != HoleAwareComparison::Undecided)
      return Likeness::Different;
    // The rest, to the end of both, byte by byte.
    if (::lseek(source.Descriptor(), static_cast<off_t>(compared.Offset), SEEK_SET) < 0 ||
        ::lseek(target.Descriptor(), static_cast<off_t>(compared.Offset), SEEK_SET) < 0)
      return Likeness::Different;
  }
  for (;;) {
    const ssize_t na = source.ReadFull(buffer.Bytes.data(), kCopyBufferSize);
    const ssize_t nb = target.ReadFull(buffer.Other.data(), kCopyBufferSize);
    if (na < 0 || na != nb ||
        std::memcmp(buffer.Bytes.data(), buffer.Other.data(), static_cast<size_t>(na)) != 0)
      return Likeness::Different;
    if (static_cast<size_t>(na) < kCopyBufferSize)
      break;
  }
  // and the source did not change while it was compared
  const std::optional<FileStatus> now = source.Status();
  if (!now || now->Size != a.Size || now->ModifiedSeconds != a.ModifiedSeconds ||
      now->ModifiedNanoseconds != a.ModifiedNanoseconds) {
    return Likeness::Different;
  }
  return sameDetails ? Likeness::Same : Likeness::SameBytes;
}

// Gives a copy that already holds the source's bytes the source's owner, permissions and stamp, as a
// new copy would get them. Each change is whole in itself, and the bytes are already the right ones:
// a copy is never torn by it.
bool Restamp(const File& source, File& copy) {
  const FileStatus& a = source.Opened();
  const FileStatus& b = copy.Opened();
  if (MayChangeOwners() && (a.Owner != b.Owner || a.Group != b.Group) && !copy.SetOwner(a.Owner, a.Group))
    return false;
  if ((a.Permissions & kCopyPermissionMask) != b.Permissions &&
      !copy.SetPermissions(a.Permissions & kCopyPermissionMask))
    return false;
  return copy.SetModificationStamp(DosDateTimeFromUnix(a.ModifiedSeconds));
}

}  // namespace

PreparedCopy::~PreparedCopy() {
  if (!TempName_.empty())
    ::unlinkat(Folder_, TempName_.c_str(), 0);
}

PreparedCopy::PreparedCopy(PreparedCopy&& other) noexcept
    : Result_(other.Result_),
      Folder_(other.Folder_),
      Name_(std::move(other.Name_)),
      Tag_(std::move(other.Tag_)),
      TempName_(std::exchange(other.TempName_, std::string())),
      Unnamed_(std::move(other.Unnamed_)),
      Replaces_(other.Replaces_),
      Vacant_(other.Vacant_),
      Existing_(std::move(other.Existing_)) {}

PreparedCopy& PreparedCopy::operator=(PreparedCopy&& other) noexcept {
  if (this != &other) {
    if (!TempName_.empty())
      ::unlinkat(Folder_, TempName_.c_str(), 0);
    Result_ = other.Result_;
    Folder_ = other.Folder_;
    Name_ = std::move(other.Name_);
    Tag_ = std::move(other.Tag_);
    TempName_ = std::exchange(other.TempName_, std::string());
    Unnamed_ = std::move(other.Unnamed_);
    Replaces_ = other.Replaces_;
    Vacant_ = other.Vacant_;
    Existing_ = std::move(other.Existing_);
  }
  return *this;
}

FileCopy BackupStore::Write(File& source, const std::string& name, CopyBuffer& buffer, bool keepIdentical,
                            const std::string& tag) {
  return Accept(Prepare(source, name, buffer, keepIdentical, tag), source, buffer);
}

PreparedCopy BackupStore::Prepare(File& source, const std::string& name, CopyBuffer& buffer,
                                  bool keepIdentical, const std::string& tag) const {
  PreparedCopy copy;
  copy.Folder_ = Folder_.Descriptor();
  copy.Name_ = name;
  copy.Tag_ = tag.empty() ? name : tag;
  if (!source.IsOpen()) {
    copy.Result_ = {CopyStatus::SourceUnreadable, 0, source.Error()};
    return copy;
  }
  // A copy of another size needs no reading to be told apart: only its kind matters.
  struct stat old {};
  const bool exists = ::fstatat(Folder_.Descriptor(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && S_ISDIR(old.st_mode)) {
    copy.Result_ = {CopyStatus::CopyFailed, 0, EISDIR};  // no copy can take the place of a folder: known now
    return copy;
  }
  copy.Replaces_ = exists && S_ISREG(old.st_mode);
  copy.Vacant_ = !exists && errno == ENOENT;
  if (keepIdentical && copy.Replaces_ && static_cast<uint64_t>(old.st_size) == source.Opened().Size) {
    File existing = Open(name);
    if (existing.IsOpen()) {
      switch (Compare(source, existing, buffer)) {
        case Likeness::Same:
          copy.Result_ = {CopyStatus::Copied, source.Opened().Size};
          return copy;
        case Likeness::SameBytes:
          // A site stamped anew: the copy needs the new stamp, not new bytes; it gets it when accepted.
          copy.Existing_ = std::move(existing);
          copy.Result_ = {CopyStatus::Copied, source.Opened().Size};
          return copy;
        case Likeness::Different:
          break;
      }
      if (!source.Rewind()) {
        copy.Result_ = {CopyStatus::CopyFailed, 0, errno};
        return copy;
      }
    }
  }
  return WriteTemporary(source, std::move(copy), buffer);
}

PreparedCopy BackupStore::WriteTemporary(File& source, PreparedCopy copy, CopyBuffer& buffer) const {
  if (!Folder_.IsOpen()) {
    copy.Result_ = {CopyStatus::TargetUncreatable, 0, Folder_.Error()};
    return copy;
  }
  // No copy starts that would cut into the reserve: it takes what the source takes on its disk, holes
  // being kept. Refused, it is a failed copy for want of room, and the old copy stays as it was.
  if (const int error = ClaimRoom(source.Opened().AllocatedBytes)) {
    copy.Result_ = {CopyStatus::CopyFailed, 0, error};
    return copy;
  }
  if (copy.Vacant_ && !copy.Replaces_) {
    // Created with the source's permission bits, the umask willing: they need no change of their own.
    File unnamed = CreateUnnamed(source.Opened().Permissions & kCopyPermissionMask);
    if (unnamed.IsOpen()) {
      const CopyResult result = CopyWithTimestamp(source, unnamed, buffer);
      copy.Result_ = {CopyStatus::CopyFailed, result.Bytes, result.Error};
      if (result.Complete) {
        copy.Unnamed_ = std::move(unnamed);
        copy.Result_ = {CopyStatus::Copied, result.Bytes, 0};
      }
      return copy;
    }
  }
  ReplacementFile out;
  if (!out.Create(Folder_, copy.Name_)) {
    copy.Result_ = {CopyStatus::TargetUncreatable, 0, out.Error()};
    return copy;
  }
  const CopyResult result = CopyWithTimestamp(source, out.Stream(), buffer);
  copy.Result_ = {CopyStatus::CopyFailed, result.Bytes, result.Error};
  if (!result.Complete)
    return copy;
  copy.TempName_ = out.Detach();
  if (copy.TempName_.empty())
    copy.Result_.Error = out.Error();
  else
    copy.Result_ = {CopyStatus::Copied, result.Bytes, 0};
  return copy;
}

FileCopy BackupStore::Accept(PreparedCopy&& copy, File& source, CopyBuffer& buffer) {
  if (copy.Existing_.IsOpen()) {
    if (Restamp(source, copy.Existing_)) {
      Restamped_.push_back(copy.Tag_);
      return copy.Result_;
    }
    // The stamp would not take: a new copy after all.
    copy.Existing_.Close();
    if (!source.Rewind())
      return {CopyStatus::CopyFailed, 0, errno};
    copy = WriteTemporary(source, std::move(copy), buffer);
  }
  if (copy.TempName_.empty() && !copy.Unnamed_.IsOpen())
    return copy.Result_;
  const FileCopy result = copy.Result_;
  UnnamedWaiting_ += copy.Unnamed_.IsOpen() ? 1 : 0;
  Waiting_.push_back({std::exchange(copy.TempName_, std::string()), std::move(copy.Unnamed_),
                      std::move(copy.Name_), std::move(copy.Tag_), copy.Replaces_});
  WaitingBytes_ += result.Bytes;
  if (Waiting_.size() >= kBatchCopies || WaitingBytes_ >= kBatchBytes || UnnamedWaiting_ >= UnnamedPerBatch_)
    SendBatch();
  return result;
}

BackupStore::Outcome BackupStore::CommitBatch(int folder, std::vector<Waiting> copies,
                                              const std::vector<std::string>& restamped, bool exchange,
                                              int linkWay) {
  Outcome outcome;
  // Every copy of the batch (and every new stamp so far) on the disk before any of them takes a name that
  // a fix will trust.
  const int unsynced = ::syncfs(folder) == 0 ? 0 : errno;
  for (const std::string& tag : restamped) {
    if (unsynced != 0)
      outcome.Failed.push_back(Status::IoError(tag, unsynced));
  }
  for (Waiting& copy : copies) {
    if (copy.Unnamed.IsOpen()) {
      const int error = unsynced != 0 ? unsynced : NameUnnamed(copy.Unnamed, folder, copy.Name, linkWay);
      if (error == 0)
        outcome.Named.push_back(copy.Tag);
      else
        outcome.Failed.push_back(Status::IoError(copy.Tag, error));
      continue;  // without a name, it is gone once closed
    }
    bool named = false;
    int error = unsynced;
    if (error == 0 && copy.Replaces && exchange) {
      // The old copy changes places with the new one, whole for whole, and waits under the temporary name
      // to be removed later: freeing its blocks costs the file system more than writing the new copy did.
      named = ::renameat2(folder, copy.TempName.c_str(), folder, copy.Name.c_str(), RENAME_EXCHANGE) == 0;
      if (named)
        outcome.Discarded.push_back(copy.TempName);
    }
    if (error == 0 && !named) {
      named = ::renameat(folder, copy.TempName.c_str(), folder, copy.Name.c_str()) == 0;
      error = named ? 0 : errno;
    }
    if (named) {
      outcome.Named.push_back(copy.Tag);
    } else {
      ::unlinkat(folder, copy.TempName.c_str(), 0);
      outcome.Failed.push_back(Status::IoError(copy.Tag, error));
    }
  }
  return outcome;
}

void BackupStore::SendBatch() {
  Settle();  // one batch at a time: the temporary copies never take more room than two batches
  InFlight_ =
      std::async(std::launch::async, &BackupStore::CommitBatch, Folder_.Descriptor(), std::move(Waiting_),
                 std::move(Restamped_), Discarded_ != nullptr, Shared_->LinkWay.load());
  Waiting_.clear();
  Restamped_.clear();
  WaitingBytes_ = 0;
  UnnamedWaiting_ = 0;
}

void BackupStore::Settle() {
  if (InFlight_.valid())
    Absorb(InFlight_.get());
}

void BackupStore::Absorb(const Outcome& outcome) {
  Done_.Failed.insert(Done_.Failed.end(), outcome.Failed.begin(), outcome.Failed.end());
  Done_.Named.insert(Done_.Named.end(), outcome.Named.begin(), outcome.Named.end());
  if (Discarded_ != nullptr)
    Discarded_->insert(Discarded_->end(), outcome.Discarded.begin(), outcome.Discarded.end());
}

std::vector<Status> BackupStore::Commit() {
  Settle();
  if (!Waiting_.empty() || !Restamped_.empty()) {
    // New stamps set in place are made durable by the same sync.
    Absorb(CommitBatch(Folder_.Descriptor(), std::move(Waiting_), Restamped_, Discarded_ != nullptr,
                       Shared_->LinkWay.load()));
    Restamped_.clear();
    Waiting_.clear();
    WaitingBytes_ = 0;
    UnnamedWaiting_ = 0;
  }
  Outcome done = std::move(Done_);
  Done_ = Outcome();
  // And the names, before a list that calls them good is written. Names that may not last are copies
  // that may not be there after a crash: failed copies, though the bytes under them are whole.
  if (!done.Named.empty() && ::fsync(Folder_.Descriptor()) != 0) {
    const int error = errno;
    for (std::string& tag : done.Named)
      done.Failed.push_back(Status::IoError(std::move(tag), error));
  }
  return std::move(done.Failed);
}

BackupStore::~BackupStore() {
  Settle();
  for (const Waiting& copy : Waiting_) {
    if (!copy.TempName.empty())
      ::unlinkat(Folder_.Descriptor(), copy.TempName.c_str(), 0);
  }  // those without names go as they are closed
}

Status BackupStore::Remove(const std::string& name) {
  Settle();  // a copy of that name in flight takes its name first
  std::erase_if(Waiting_, [&](const Waiting& copy) {
    if (copy.Name != name)
      return false;
    if (copy.Unnamed.IsOpen())
      --UnnamedWaiting_;  // gone once closed
    else
      ::unlinkat(Folder_.Descriptor(), copy.TempName.c_str(), 0);
    return true;
  });
  if (::unlinkat(Folder_.Descriptor(), name.c_str(), 0) == 0 || errno == ENOENT)
    return Status::Ok();
  return Status::IoError(Path_ + name, errno);
}

bool BackupStore::Rename(const std::string& from, const std::string& to) {
  Settle();
  for (Waiting& copy : Waiting_) {
    if (copy.Name == from)
      copy.Name = to;
  }
  const int folder = Folder_.Descriptor();
  return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0 || errno == ENOENT;
}

namespace {

// Whether a file of `size` bytes, `more` of them new on its file system, can be written in `fd`'s folder
// or file: 0, or why not. Looked at before a file that cannot be replaced whole is touched: a write cut
// short there would leave it torn.
int NoRoomFor(int fd, uint64_t size, uint64_t more) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && size > limit.rlim_cur)
    return EFBIG;
  struct statvfs fs {};
  if (::fstatvfs(fd, &fs) != 0)
    return errno;
  // Root may use the blocks kept back for it.
  const uint64_t blocks = ::geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
  const uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  if (more > 0 && unit != 0 && (more + unit - 1) / unit > blocks)
    return ENOSPC;
  return 0;
}

// The room a restore of the copy takes: its data only, its holes staying holes in the file restored.
uint64_t RoomFor(const FileStatus& copy) {
  return std::min(copy.AllocatedBytes, copy.Size);
}

// The stretches of the copy's data, in turn from the start: all of it as one where it has no holes.
int NextCopySegment(const File& backup, uint64_t from, DataSegment& segment) {
  const FileStatus& copy = backup.Opened();
  if (copy.AllocatedBytes >= copy.Size) {
    segment = {std::min(from, copy.Size), copy.Size};
    return 0;
  }
  return NextDataSegment(backup.Descriptor(), from, copy.Size, segment);
}

// Takes the room for the copy's data before any is written, without changing what the file holds; a file
// system that cannot reserve room is written all the same, the free room having been checked.
int Reserve(const File& backup, const File& target) {
  DataSegment segment;
  for (uint64_t at = 0;; at = segment.End) {
    if (const int error = NextCopySegment(backup, at, segment))
      return error;
    if (segment.Empty())
      return 0;
    if (::fallocate(target.Descriptor(), FALLOC_FL_KEEP_SIZE, static_cast<off_t>(segment.Begin),
                    static_cast<off_t>(segment.End - segment.Begin)) != 0)
      return errno == EOPNOTSUPP || errno == ENOSYS ? 0 : errno;
  }
}

constexpr int kTries = 3;
constexpr char kZeros[kCopyChunkSize] = {};

// Writes every byte at `offset` of a file written over; a call that fails is tried again.
int WriteOverAt(const File& target, const char* bytes, size_t size, uint64_t offset) {
  int error = 0;
  size_t done = 0;
  for (int attempt = 0; attempt < kTries && done < size;) {
    const ssize_t n =
        ::pwrite(target.Descriptor(), bytes + done, size - done, static_cast<off_t>(offset + done));
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else {
      error = n < 0 ? errno : ENOSPC;
      ++attempt;
    }
  }
  return done < size ? error : 0;
}

// Makes [from, to) of a file written over read as zeros, as the copy's hole there does: the file may hold
// data there. Its blocks are let go where the file system can, else zeros go where it holds data.
int Clear(const File& target, uint64_t from, uint64_t to) {
  int error = 0;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (::fallocate(target.Descriptor(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                    static_cast<off_t>(to - from)) == 0)
      return 0;
    error = errno;
    if (error == EOPNOTSUPP || error == ENOSYS)
      break;
  }
  if (error != EOPNOTSUPP && error != ENOSYS)
    return error;
  DataSegment segment;
  for (uint64_t at = from;; at = segment.End) {
    if (const int failed = NextDataSegment(target.Descriptor(), at, to, segment))
      return failed;
    if (segment.Empty())
      return 0;
    for (uint64_t offset = segment.Begin; offset < segment.End;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kCopyChunkSize, segment.End - offset));
      if (const int failed = WriteOverAt(target, kZeros, want, offset))
        return failed;
      offset += want;
    }
  }
}

// Writes the copy's bytes from the start of an open target and cuts it to their length: its data where
// the copy has data, zeros where it has holes. A call that fails is tried again: the target is no
// temporary file, and a write given up half-way would leave it torn.
int WriteOver(File& backup, File& target, CopyBuffer& buffer) {
  const uint64_t size = backup.Opened().Size;
  char* const bytes = buffer.Bytes.data();
  DataSegment segment;
  for (uint64_t offset = 0; offset < size; offset = segment.End) {
    if (const int error = NextCopySegment(backup, offset, segment))
      return error;
    if (segment.Begin > offset) {
      if (const int error = Clear(target, offset, segment.Begin))
        return error;
    }
    for (offset = segment.Begin; offset < segment.End;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(kCopyChunkSize, segment.End - offset));
      ssize_t got = -1;
      int error = 0;
      for (int attempt = 0; attempt < kTries && got < 0; ++attempt) {
        got = ::pread(backup.Descriptor(), bytes, want, static_cast<off_t>(offset));
        error = got < 0 ? errno : 0;
      }
      if (got < 0)
        return error;
      if (got == 0)
        return EAGAIN;  // the copy is shorter than when it was opened
      if (const int failed = WriteOverAt(target, bytes, static_cast<size_t>(got), offset))
        return failed;
      offset += static_cast<uint64_t>(got);
    }
  }
  for (int attempt = 0; attempt < kTries; ++attempt) {
    if (::ftruncate(target.Descriptor(), static_cast<off_t>(size)) == 0) {
      if (target.SyncData())
        return 0;
      return target.Error();
    }
  }
  return errno;
}

// When no temporary file can be written beside the damaged one (no room, a folder the guard may not
// write): the copy is written where the file is. A file of one name is written over, in its own place,
// keeping its inode; anything else at the name (nothing, a link, a FIFO, a file with other names whose
// bytes must not change there) makes way for a new file. Either way the room for the whole copy is
// checked and taken first; a new file gets the copy's owner and mode before its bytes.
Status RestoreInPlace(File& backup, const File& folder, const std::string& name, const std::string& path,
                      CopyBuffer& buffer) {
  const FileStatus& copy = backup.Opened();
  const int at = folder.Descriptor();
  struct stat there {};
  const bool exists = ::fstatat(at, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT)
    return Status::IoError(path, errno);

  if (exists && S_ISREG(there.st_mode) && there.st_nlink == 1) {
    File target =
        File::Adopt(::openat(at, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!target.IsOpen())
      return Status::IoError(path, target.Error());
    struct stat opened {};
    if (::fstat(target.Descriptor(), &opened) != 0)
      return Status::IoError(path, errno);
    if (!S_ISREG(opened.st_mode) || opened.st_nlink != 1 || opened.st_ino != there.st_ino)
      return Status::IoError(path, EAGAIN);  // changed under us: the next pass finds it again
    // A file mounted over the one that was there is another file system's: it is not written.
    const std::optional<uint64_t> fileMount = MountIdOf(target.Descriptor());
    const std::optional<uint64_t> folderMount = fileMount ? MountIdOf(at) : std::nullopt;
    if (!folderMount)
      return Status::IoError(path, errno);
    if (*fileMount != *folderMount)
      return Status::IoError(path, EXDEV);
    // The copy's bytes never go into a file that keeps a set-id or sticky bit: whoever could write the
    // site made it so, and a restored program must not run with its owner's rights. Cleared first, or
    // nothing is written.
    if ((opened.st_mode & 07000) != 0 &&
        ::fchmod(target.Descriptor(), opened.st_mode & kCopyPermissionMask) != 0)
      return Status::IoError(path, errno);
    const uint64_t held = static_cast<uint64_t>(opened.st_blocks) * 512;
    const uint64_t room = RoomFor(copy);
    if (const int error = NoRoomFor(target.Descriptor(), copy.Size, room > held ? room - held : 0))
      return Status::IoError(path, error);
    if (const int error = Reserve(backup, target))
      return Status::IoError(path, error);
    if (const int error = WriteOver(backup, target, buffer))
      return Status::IoError(path, error);
    if (const int error = SetCopyDetails(copy, target, CopyPurpose::RestoreInPlace))
      return Status::IoError(path, error);
    return Status::Ok();
  }

  if (const int error = NoRoomFor(at, copy.Size, RoomFor(copy)))
    return Status::IoError(path, error);
  if (exists && ::unlinkat(at, name.c_str(), S_ISDIR(there.st_mode) ? AT_REMOVEDIR : 0) != 0)
    return Status::IoError(path, errno);
  File target = File::Adopt(::openat(
      at, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (!target.IsOpen())
    return Status::IoError(path, target.Error());
  // Until every byte is there the file is nobody's but the guard's; what cannot be finished goes again,
  // as the name was empty (or damage) before.
  const auto fail = [&](int error) {
    ::unlinkat(at, name.c_str(), 0);
    return Status::IoError(path, error);
  };
  if (const int error = SetCopyDetails(copy, target, CopyPurpose::Restore))
    return fail(error);
  if (const int error = Reserve(backup, target))
    return fail(error);
  if (const int error = WriteOver(backup, target, buffer))
    return fail(error);
  if (const int error = SetCopyDetails(copy, target, CopyPurpose::Restore))
    return fail(error);
  return Status::Ok();
}

bool MayFallBack(int error) {
  return IsNoRoomError(error) || error == EACCES || error == EPERM;
}

}  // namespace

bool IsFinishedCopy(const File& copy) {
  const FileStatus& status = copy.Opened();
  std::tm local{};
  return status.ModifiedNanoseconds == 0 && localtime_r(&status.ModifiedSeconds, &local) != nullptr &&
         local.tm_sec % 2 == 0;
}

namespace {

// A batch is finished once this many restores wait in it, or this many bytes: the files held open and the
// room the temporary files take stay small.
constexpr size_t kBatchRestores = 32;
constexpr uint64_t kBatchRestoreBytes = uint64_t{64} << 20;
// Restores waiting on one file system are made durable by one sync of it from this many on; fewer sync
// their own files. A sync of a whole file system also writes whatever else the site has waiting there,
// which is worth it only where it spares several syncs.
constexpr size_t kSyncTogether = 4;

// When no temporary file could be written or renamed beside the damaged one: the copy is written where
// the file is, if the reason allows.
Status RestoreWhereItIs(int error, File& backup, const File& folder, const std::string& name,
                        const std::string& fullPath, CopyBuffer& buffer) {
  if (!MayFallBack(error))
    return Status::IoError(fullPath, error);
  if (!backup.Rewind())
    return Status::IoError(fullPath, errno);
  return RestoreInPlace(backup, folder, name, fullPath, buffer);
}

}  // namespace

struct RestoreBatch::Restore {
  std::string Path;
  Status Outcome;  // of a restore that does not wait
  bool Waiting = false;
  File Backup;
  File Folder;
  std::string Name;
  ReplacementFile Out;  // the copy written and checked, under a temporary name beside the file
  uint64_t Device = 0;  // the file system it lies on
};

RestoreBatch::RestoreBatch() = default;
RestoreBatch::~RestoreBatch() = default;

void RestoreBatch::Add(File backup, const std::string& fullPath, size_t treeTopLength,
                       const MountRecord& mounts, CopyBuffer& buffer) {
  auto restore = std::make_unique<Restore>();
  restore->Path = fullPath;
  restore->Outcome = Begin(*restore, backup, treeTopLength, mounts, buffer);
  if (restore->Waiting) {
    restore->Backup = std::move(backup);
    WaitingBytes_ += restore->Backup.Opened().Size;
  }
  Restores_.push_back(std::move(restore));
}

bool RestoreBatch::Full() const {
  return Restores_.size() >= kBatchRestores || WaitingBytes_ >= kBatchRestoreBytes;
}

Status RestoreBatch::Begin(Restore& restore, File& backup, size_t treeTopLength, const MountRecord& mounts,
                           CopyBuffer& buffer) {
  const std::string& fullPath = restore.Path;
  const size_t slash = fullPath.rfind('/');
  if (slash == std::string::npos)
    return Status::IoError(fullPath, EINVAL);
  const std::string name = fullPath.substr(slash + 1);
  const std::string folderPath = fullPath.substr(0, slash + 1);
  File folder = WalkPath(folderPath, {kWalkFolder | kWalkMakeMissing | kWalkReplace, treeTopLength, &mounts});
  if (!folder.IsOpen())
    return Status::IoError(folderPath, folder.Error());
  // An empty folder where the file was goes; a folder with anything in it stays, and so does the damage.
  struct stat there {};
  if (::fstatat(folder.Descriptor(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(there.st_mode) && ::unlinkat(folder.Descriptor(), name.c_str(), AT_REMOVEDIR) != 0)
    return Status::IoError(fullPath, errno);

  if (!restore.Out.Create(folder, name))
    return RestoreWhereItIs(restore.Out.Error(), backup, folder, name, fullPath, buffer);
  const CopyResult result = CopyWithTimestamp(backup, restore.Out.Stream(), buffer, CopyPurpose::Restore);
  struct stat written {};
  if (result.Complete && ::fstat(restore.Out.Stream().Descriptor(), &written) == 0) {
    // It takes the file's place once it is on the disk: a crash must not leave an empty file there.
    restore.Waiting = true;
    restore.Folder = std::move(folder);
    restore.Name = name;
    restore.Device = static_cast<uint64_t>(written.st_dev);
    return Status::Ok();
  }
  const int error = result.Complete ? errno : result.Error;
  restore.Out.Discard();
  // Only a write that found no room may be tried in place; a copy that could not be read, or a file that
  // could not be given its owner, mode or stamp, would fare no better there.
  if (!result.WriteFailed)
    return Status::IoError(fullPath, error);
  return RestoreWhereItIs(error, backup, folder, name, fullPath, buffer);
}

std::vector<Status> RestoreBatch::Finish(CopyBuffer& buffer) {
  // The file systems that enough restores wait on, each synced once: 0, or why its sync failed.
  std::map<uint64_t, std::vector<Restore*>> byDevice;
  for (const std::unique_ptr<Restore>& restore : Restores_) {
    if (restore->Waiting)
      byDevice[restore->Device].push_back(restore.get());
  }
  std::map<uint64_t, int> synced;
  for (const auto& [device, waiting] : byDevice) {
    if (waiting.size() >= kSyncTogether)
      synced[device] = ::syncfs(waiting.front()->Out.Stream().Descriptor()) == 0 ? 0 : errno;
  }
  std::vector<Status> outcomes;
  outcomes.reserve(Restores_.size());
  for (const std::unique_ptr<Restore>& restore : Restores_) {
    if (!restore->Waiting) {
      outcomes.push_back(restore->Outcome);
      continue;
    }
    // Durable before it takes the name; rename replaces a link or any other file at the name without
    // following it.
    const auto together = synced.find(restore->Device);
    int error = together == synced.end() ? 0 : together->second;
    if (error == 0 && restore->Out.Commit(together == synced.end())) {
      outcomes.push_back(Status::Ok());
      continue;
    }
    if (error == 0)
      error = restore->Out.Error();
    restore->Out.Discard();
    outcomes.push_back(
        RestoreWhereItIs(error, restore->Backup, restore->Folder, restore->Name, restore->Path, buffer));
  }
  Restores_.clear();
  WaitingBytes_ = 0;
  return outcomes;
}

Status RestoreFromCopy(File& backup, const std::string& fullPath, size_t treeTopLength,
                       const MountRecord& mounts, CopyBuffer& buffer) {
  RestoreBatch batch;
  batch.Add(std::move(backup), fullPath, treeTopLength, mounts, buffer);
  return batch.Finish(buffer).front();
}

}  // namespace vostrelund
