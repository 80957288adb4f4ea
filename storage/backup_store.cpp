#include "storage/backup_store.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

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

namespace {
// A batch is large enough that its sync costs little per copy, and small enough that the copies still
// waiting when the last file is written are made durable and named soon.
constexpr size_t kBatchCopies = 8192;
constexpr uint64_t kBatchBytes = uint64_t{128} << 20;
}  // namespace

BackupStore::BackupStore(const std::string& folder) : Folder_(File::OpenFolder(folder)) {}

File BackupStore::Open(const std::string& name) const {
  return File::OpenForReadingAt(Folder_, name);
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
      Replaces_(other.Replaces_),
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
    Replaces_ = other.Replaces_;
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
    copy.Result_ = {CopyStatus::SourceUnreadable, 0};
    return copy;
  }
  // A copy of another size needs no reading to be told apart: only its kind matters.
  struct stat old {};
  const bool exists = ::fstatat(Folder_.Descriptor(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (exists && S_ISDIR(old.st_mode)) {
    copy.Result_ = {CopyStatus::CopyFailed, 0};  // no copy can take the place of a folder: known now
    return copy;
  }
  copy.Replaces_ = exists && S_ISREG(old.st_mode);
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
        copy.Result_ = {CopyStatus::CopyFailed, 0};
        return copy;
      }
    }
  }
  return WriteTemporary(source, std::move(copy), buffer);
}

PreparedCopy BackupStore::WriteTemporary(File& source, PreparedCopy copy, CopyBuffer& buffer) const {
  ReplacementFile out;
  if (!Folder_.IsOpen() || !out.Create(Folder_, copy.Name_)) {
    copy.Result_ = {CopyStatus::TargetUncreatable, 0};
    return copy;
  }
  const CopyResult result = CopyWithTimestamp(source, out.Stream(), buffer);
  copy.Result_ = {CopyStatus::CopyFailed, result.Bytes};
  if (!result.Complete)
    return copy;
  copy.TempName_ = out.Detach();
  if (!copy.TempName_.empty())
    copy.Result_.Status = CopyStatus::Copied;
  return copy;
}

FileCopy BackupStore::Accept(PreparedCopy&& copy, File& source, CopyBuffer& buffer) {
  if (copy.Existing_.IsOpen()) {
    if (Restamp(source, copy.Existing_)) {
      Restamped_ = true;
      return copy.Result_;
    }
    // The stamp would not take: a new copy after all.
    copy.Existing_.Close();
    if (!source.Rewind())
      return {CopyStatus::CopyFailed, 0};
    copy = WriteTemporary(source, std::move(copy), buffer);
  }
  if (copy.TempName_.empty())
    return copy.Result_;
  const FileCopy result = copy.Result_;
  Waiting_.push_back({std::exchange(copy.TempName_, std::string()), std::move(copy.Name_),
                      std::move(copy.Tag_), copy.Replaces_});
  WaitingBytes_ += result.Bytes;
  if (Waiting_.size() >= kBatchCopies || WaitingBytes_ >= kBatchBytes)
    SendBatch();
  return result;
}

BackupStore::Outcome BackupStore::CommitBatch(int folder, const std::vector<Waiting>& copies, bool exchange) {
  Outcome outcome;
  // Every copy of the batch (and every new stamp so far) on the disk before any of them takes a name that
  // a fix will trust.
  const bool durable = ::syncfs(folder) == 0;
  for (const Waiting& copy : copies) {
    bool named = false;
    if (durable && copy.Replaces && exchange) {
      // The old copy changes places with the new one, whole for whole, and waits under the temporary name
      // to be removed later: freeing its blocks costs the file system more than writing the new copy did.
      named = ::renameat2(folder, copy.TempName.c_str(), folder, copy.Name.c_str(), RENAME_EXCHANGE) == 0;
      if (named)
        outcome.Discarded.push_back(copy.TempName);
    }
    if (durable && !named)
      named = ::renameat(folder, copy.TempName.c_str(), folder, copy.Name.c_str()) == 0;
    if (named) {
      outcome.Renamed = true;
    } else {
      ::unlinkat(folder, copy.TempName.c_str(), 0);
      outcome.Failed.push_back(copy.Tag);
    }
  }
  return outcome;
}

void BackupStore::SendBatch() {
  Settle();  // one batch at a time: the temporary copies never take more room than two batches
  InFlight_ = std::async(std::launch::async, &BackupStore::CommitBatch, Folder_.Descriptor(),
                         std::move(Waiting_), Discarded_ != nullptr);
  Waiting_.clear();
  WaitingBytes_ = 0;
}

void BackupStore::Settle() {
  if (InFlight_.valid())
    Absorb(InFlight_.get());
}

void BackupStore::Absorb(const Outcome& outcome) {
  Done_.Failed.insert(Done_.Failed.end(), outcome.Failed.begin(), outcome.Failed.end());
  if (Discarded_ != nullptr)
    Discarded_->insert(Discarded_->end(), outcome.Discarded.begin(), outcome.Discarded.end());
  Done_.Renamed = Done_.Renamed || outcome.Renamed;
}

std::vector<std::string> BackupStore::Commit() {
  Settle();
  if (!Waiting_.empty() || Restamped_) {
    Absorb(CommitBatch(Folder_.Descriptor(), Waiting_, Discarded_ != nullptr));
    Restamped_ = false;
    Waiting_.clear();
    WaitingBytes_ = 0;
  }
  if (Done_.Renamed)
    ::fsync(Folder_.Descriptor());  // and the names, before a list that calls them good is written
  Outcome done = std::move(Done_);
  Done_ = Outcome();
  return std::move(done.Failed);
}

BackupStore::~BackupStore() {
  Settle();
  for (const Waiting& copy : Waiting_)
    ::unlinkat(Folder_.Descriptor(), copy.TempName.c_str(), 0);
}

bool BackupStore::Remove(const std::string& name) {
  Settle();  // a copy of that name in flight takes its name first
  std::erase_if(Waiting_, [&](const Waiting& copy) {
    if (copy.Name != name)
      return false;
    ::unlinkat(Folder_.Descriptor(), copy.TempName.c_str(), 0);
    return true;
  });
  return ::unlinkat(Folder_.Descriptor(), name.c_str(), 0) == 0 || errno == ENOENT;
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

// The plain order, for when no temporary file can be written beside the damaged one: delete it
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
