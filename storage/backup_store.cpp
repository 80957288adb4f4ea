#include "storage/backup_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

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

CopyResult CopyWithTimestamp(File& source, File& target, CopyBuffer& buffer) {
  CopyResult result;
  char* const bytes = buffer.Bytes.data();
  for (;;) {
    const ssize_t n = source.ReadFull(bytes, kCopyChunkSize);
    if (n < 0)
      return result;
    if (n > 0 && !target.WriteAll(bytes, static_cast<size_t>(n))) {
      result.WriteError = target.Error();
      return result;
    }
    result.Bytes += static_cast<uint64_t>(n);
    if (static_cast<size_t>(n) < kCopyChunkSize)
      break;
  }
  // A source that changed length while it was read gives no trustworthy copy.
  const std::optional<FileStatus> status = source.Status();
  if (!status || status->Size != result.Bytes)
    return result;
  result.Complete = true;
  // The owner first: changing it may clear permission bits. A restored page stays the web server's, a
  // restored script stays executable; a set-id bit never passes.
  if (MayChangeOwners())
    target.SetOwner(status->Owner, status->Group);
  target.SetPermissions(status->Permissions & kCopyPermissionMask);
  // The stamp goes on last: writing any byte after it would move it again.
  target.SetModificationStamp(DosDateTimeFromUnix(status->ModifiedSeconds));
  return result;
}

BackupStore::BackupStore(const std::string& folder) : Folder_(File::OpenFolder(folder)) {}

File BackupStore::Open(const std::string& name) const {
  return File::OpenForReadingAt(Folder_, name);
}

namespace {

// The target holds what a copy of the source would: the same bytes, permissions and owner, and the
// source's stamp as a copy sets it.
bool HoldsCopyOf(File& source, File& target, CopyBuffer& buffer) {
  const FileStatus& a = source.Opened();
  const FileStatus& b = target.Opened();
  if (a.Size != b.Size || (a.Permissions & kCopyPermissionMask) != b.Permissions ||
      (MayChangeOwners() && (a.Owner != b.Owner || a.Group != b.Group)) || b.ModifiedNanoseconds != 0 ||
      b.ModifiedSeconds != UnixFromDosDateTime(DosDateTimeFromUnix(a.ModifiedSeconds))) {
    return false;
  }
  buffer.Other.resize(kCopyBufferSize);
  for (;;) {
    const ssize_t na = source.ReadFull(buffer.Bytes.data(), kCopyBufferSize);
    const ssize_t nb = target.ReadFull(buffer.Other.data(), kCopyBufferSize);
    if (na < 0 || na != nb ||
        std::memcmp(buffer.Bytes.data(), buffer.Other.data(), static_cast<size_t>(na)) != 0)
      return false;
    if (static_cast<size_t>(na) < kCopyBufferSize)
      break;
  }
  // and the source did not change while it was compared
  const std::optional<FileStatus> now = source.Status();
  return now && now->Size == a.Size && now->ModifiedSeconds == a.ModifiedSeconds &&
         now->ModifiedNanoseconds == a.ModifiedNanoseconds;
}

}  // namespace

FileCopy BackupStore::Write(File& source, const std::string& name, CopyBuffer& buffer, bool keepIdentical,
                            const std::string& tag) {
  if (!source.IsOpen())
    return {CopyStatus::SourceUnreadable, 0};
  if (keepIdentical) {
    File existing = Open(name);
    if (existing.IsOpen()) {
      if (HoldsCopyOf(source, existing, buffer))
        return {CopyStatus::Copied, source.Opened().Size};
      if (!source.Rewind())
        return {CopyStatus::CopyFailed, 0};
    } else if (existing.Error() == EISDIR) {
      return {CopyStatus::CopyFailed, 0};  // no copy can take the place of a folder: known now, not at Commit
    }
  }
  ReplacementFile out;
  if (!Folder_.IsOpen() || !out.Create(Folder_, name))
    return {CopyStatus::TargetUncreatable, 0};
  const CopyResult result = CopyWithTimestamp(source, out.Stream(), buffer);
  if (!result.Complete)
    return {CopyStatus::CopyFailed, result.Bytes};
  std::string temp = out.Detach();
  if (temp.empty())
    return {CopyStatus::CopyFailed, result.Bytes};
  Waiting_.push_back({std::move(temp), name, tag.empty() ? name : tag});
  WaitingBytes_ += result.Bytes;
  return {CopyStatus::Copied, result.Bytes};
}

namespace {
constexpr size_t kMaxWaitingCopies = 4096;
constexpr uint64_t kMaxWaitingBytes = 256ull << 20;
}  // namespace

bool BackupStore::CommitDue() const {
  return Waiting_.size() >= kMaxWaitingCopies || WaitingBytes_ >= kMaxWaitingBytes;
}

std::vector<std::string> BackupStore::Commit() {
  std::vector<std::string> failed;
  if (Waiting_.empty())
    return failed;
  const int folder = Folder_.Descriptor();
  // Every waiting copy on the disk before any of them takes a name that a fix will trust.
  const bool durable = ::syncfs(folder) == 0;
  bool renamed = false;
  for (const Waiting& copy : Waiting_) {
    if (durable && ::renameat(folder, copy.TempName.c_str(), folder, copy.Name.c_str()) == 0) {
      renamed = true;
    } else {
      ::unlinkat(folder, copy.TempName.c_str(), 0);
      failed.push_back(copy.Tag);
    }
  }
  if (renamed)
    ::fsync(folder);  // and the names, before a list that calls them good is written
  Waiting_.clear();
  WaitingBytes_ = 0;
  return failed;
}

BackupStore::~BackupStore() {
  for (const Waiting& copy : Waiting_)
    ::unlinkat(Folder_.Descriptor(), copy.TempName.c_str(), 0);
}

bool BackupStore::Remove(const std::string& name) {
  std::erase_if(Waiting_, [&](const Waiting& copy) {
    if (copy.Name != name)
      return false;
    ::unlinkat(Folder_.Descriptor(), copy.TempName.c_str(), 0);
    return true;
  });
  return ::unlinkat(Folder_.Descriptor(), name.c_str(), 0) == 0 || errno == ENOENT;
}

bool BackupStore::Rename(const std::string& from, const std::string& to) {
  for (Waiting& copy : Waiting_) {
    if (copy.Name == from)
      copy.Name = to;
  }
  const int folder = Folder_.Descriptor();
  return ::renameat(folder, from.c_str(), folder, to.c_str()) == 0 || errno == ENOENT;
}

namespace {

// The Part's own order, for when no temporary file can be written beside the damaged one: delete it
// (worth nothing), then write the copy in its place. The backup copy stays whole, and the next pass
// repairs again if this fails half-way.
bool RestoreInPlace(File& backup, const File& folder, const std::string& name, CopyBuffer& buffer) {
  if (!backup.Rewind())
    return false;
  ::unlinkat(folder.Descriptor(), name.c_str(), 0);  // it may be missing, or the folder closed to us
  File target =
      File::Adopt(::openat(folder.Descriptor(), name.c_str(),
                           O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (!target.IsOpen())
    return false;
  // Writing into a file that is also linked elsewhere would change it there as well.
  struct stat st {};
  if (::fstat(target.Descriptor(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
      !target.Truncate())
    return false;
  return CopyWithTimestamp(backup, target, buffer).Complete;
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

bool RestoreFromCopy(File& backup, const std::string& fullPath, size_t treeTopLength, CopyBuffer& buffer) {
  const size_t slash = fullPath.rfind('/');
  if (slash == std::string::npos)
    return false;
  const std::string name = fullPath.substr(slash + 1);
  const File folder = OpenFolderForRepair(fullPath.substr(0, slash + 1), treeTopLength);
  if (!folder.IsOpen())
    return false;
  // An empty folder where the file was goes; a folder with anything in it stays, and so does the damage.
  struct stat there {};
  if (::fstatat(folder.Descriptor(), name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISDIR(there.st_mode))
    ::unlinkat(folder.Descriptor(), name.c_str(), AT_REMOVEDIR);

  ReplacementFile out;
  int error = 0;
  if (out.Create(folder, name)) {
    const CopyResult result = CopyWithTimestamp(backup, out.Stream(), buffer);
    // rename replaces a link or any other file at the name without following it
    if (result.Complete && out.Commit(false))
      return true;
    error = result.Complete ? out.Error() : result.WriteError;
    out.Discard();
  } else {
    error = out.Error();
  }
  return MayFallBack(error) && RestoreInPlace(backup, folder, name, buffer);
}

}  // namespace vostrelund
