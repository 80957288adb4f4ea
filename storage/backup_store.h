#pragma once

#include <cstddef>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/path_style.h"
#include "platform/path_walk.h"

namespace vostrelund {

// Turns a full path into the flat name of its backup copy, in place: every path separator becomes
// '_' and every ':' becomes '~'; nothing else changes, and the length stays the same.
void MakeBackupName(std::string& path, const PathStyle& style = PathStyle::Native());

// The longest name one entry of a folder may have.
inline constexpr size_t kMaxFileNameLength = 255;

// The name a path's copy gets when its plain name cannot serve, being longer than a file name may be or
// the plain name of another watched path too: a readable prefix of the plain name, '~', and 32 hex digits
// of a hash of the whole path. The prefix starts after the plain name's first run of '_' (the root, or the
// drive), so that it never starts as a plain name of a full path does: the two kinds of names never meet.
std::string HashedBackupName(const std::string& fullPath, const PathStyle& style = PathStyle::Native());

// The name of a path's backup copy: its plain name when that fits and no other watched path has it
// (`shared` false), else its hashed name.
std::string BackupFileName(const std::string& fullPath, bool shared,
                           const PathStyle& style = PathStyle::Native());

// The size shown for a copy of `bytes` bytes: 0 under 1024 bytes, else the whole kilobytes plus one,
// followed by " KB".
std::string SizeText(uint64_t bytes);

// Copies move through one buffer that an operation takes once and reuses for every file.
inline constexpr size_t kCopyBufferSize = 65536;
inline constexpr size_t kCopyChunkSize = 65535;
struct CopyBuffer {
  std::vector<char> Bytes = std::vector<char>(kCopyBufferSize);
  std::vector<char> Other;  // the second side of a comparison, taken when first needed
  // Copies ask the kernel to copy their data; false sends every byte through Bytes, as a copy between
  // files the kernel will not copy goes.
  bool KernelCopies = true;
};
inline CopyBuffer MakeCopyBuffer() {
  return CopyBuffer();
}

struct CopyResult {
  bool Complete = false;     // every byte read and written, as many as the source holds, and the details set
  uint64_t Bytes = 0;        // bytes copied
  int Error = 0;             // why it is not complete: the error number of the call that failed
  bool WriteFailed = false;  // a write failed (no room shows here)
};

// A backup copy may stand without the owner the system refuses to give it (a file system that keeps its
// own owners); a restored file written anew may not: it would belong to the guard, and the site could no
// longer read it. A file written over in its own place keeps the owner and mode it has where the guard
// may not change them: they are the site's, not the guard's.
enum class CopyPurpose { Backup, Restore, RestoreInPlace };

// Copies the source's bytes to a new, empty target, each at its own offset, and only the stretches that
// hold data: a hole in the source stays a hole in the copy (a trailing one sets its length), and reads
// back as the zeros it stands for. The kernel copies the data (copy_file_range, a clone where the file
// system shares blocks); where it refuses (another file system, no such call) or copies nothing before
// the end, the rest goes through the buffer in 65535-byte chunks, and so does whatever the source holds
// past the length it said it had. The copy is complete only with every byte up to the source's length. A
// backup copy stops with ENOSPC once it would cut into the reserve the backup folder's file system keeps.
// Then it gives the target the source's owner and group (where the process may), its rwx permission bits
// (never a set-id or sticky bit), and last its modification time reduced to the DOS packed form. A copy that
// did not get its stamp or its permissions is no copy: a fix trusts only a copy that carries its file's
// stamp, and gives the file the copy's mode. The two files stay open for their owners.
CopyResult CopyWithTimestamp(File& source, File& target, CopyBuffer& buffer,
                             CopyPurpose purpose = CopyPurpose::Backup);

enum class CopyStatus {
  Copied,
  SourceUnreadable,   // the source cannot be opened for reading
  TargetUncreatable,  // no new file can be created in the backup folder
  CopyFailed,         // a read or write failed, or the copy came out short; the old copy is untouched
};

struct FileCopy {
  CopyStatus Status = CopyStatus::CopyFailed;
  uint64_t Bytes = 0;
  int Error = 0;  // why it failed
};

// A copy written and checked but not yet one of the store's: BackupStore::Accept makes it one, in the
// order the caller chooses; dropped, it leaves nothing behind.
class PreparedCopy {
 public:
  PreparedCopy() = default;
  ~PreparedCopy();
  PreparedCopy(PreparedCopy&& other) noexcept;
  PreparedCopy& operator=(PreparedCopy&& other) noexcept;

  const FileCopy& Result() const { return Result_; }

 private:
  friend class BackupStore;
  FileCopy Result_;
  int Folder_ = -1;
  std::string Name_;
  std::string Tag_;
  std::string TempName_;  // the new copy, when one was written under a temporary name
  File Unnamed_;          // the new copy, when one was written without a name: it takes one once durable
  bool Replaces_ = false;
  bool Vacant_ = false;  // nothing had the name when the copy was asked for
  File Existing_;        // the copy in place, when it holds the source's bytes and wants only the new stamp
};

// The backup folder, opened for one operation. Every copy in it is reached by its name, never through a
// link, and is never torn: it is written to a temporary file, checked and stamped; the copies waiting so
// are made durable with one sync of the file system, and only then take their names. A sync per copy
// would cost more than the copy of a small file. Batches of waiting copies are made durable and named on
// a thread of their own while the next copies are written.
// A copy under a name nothing has yet is written without any name (O_TMPFILE) and linked at its own once
// durable: in a folder of one copy per watched file, a temporary name to make and to rename away costs
// more than the copy of a small page. Such a copy is held open until then, so a batch holds no more of
// them than a quarter of the descriptors the process may open. Where the file system writes no file
// without a name, or nothing may link one, the copy takes a temporary name as a replacement does.
class BackupStore {
 public:
  explicit BackupStore(const std::string& folder);
  ~BackupStore();  // copies never sent to be named are thrown away
  BackupStore(BackupStore&&) noexcept;
  BackupStore& operator=(BackupStore&&) = delete;

  bool IsOpen() const { return Folder_.IsOpen(); }
  const File& Folder() const { return Folder_; }
  const std::string& Path() const { return Path_; }
  // A copy, for reading.
  File Open(const std::string& name) const;
  // The status of a copy that Open would open (a regular file, not a link, that the process may read),
  // without opening it: comparing stamps needs no more. nullopt where Open would fail.
  std::optional<FileStatus> Look(const std::string& name) const;
  // Writes the copy of an open source file; it takes `name` by the next Commit. With `keepIdentical`, a
  // copy that already holds the source's bytes, stamp, permissions and owner is left as it is: replacing
  // it would change nothing but cost a write and a rename. `tag` names the copy in what Commit reports.
  FileCopy Write(File& source, const std::string& name, CopyBuffer& buffer, bool keepIdentical = false,
                 const std::string& tag = std::string());
  // Write in two steps. Prepare writes and checks the copy without changing anything of the store's: any
  // number may run at once, on any threads. Accept, in the caller's own thread and order, makes the copy
  // the store's, as Write would have; the source is the one the copy was prepared from.
  PreparedCopy Prepare(File& source, const std::string& name, CopyBuffer& buffer, bool keepIdentical = false,
                       const std::string& tag = std::string()) const;
  FileCopy Accept(PreparedCopy&& copy, File& source, CopyBuffer& buffer);
  // Makes every copy written so far durable under its name, and the names durable. Returns the copies
  // that did not get their names, or whose names could not be made durable, by tag and reason; the copies
  // that did not get their names leave the ones they would have replaced as they were.
  std::vector<Status> Commit();
  // Old copies that new ones replaced are handed over under their temporary names, to be removed later,
  // instead of being removed during the operation.
  void DiscardInto(std::vector<std::string>* discarded) { Discarded_ = discarded; }
  // A missing copy counts as removed. A waiting copy of that name is thrown away.
  Status Remove(const std::string& name);
  // A missing copy is no failure: there is nothing to move. A waiting copy of that name will take the new
  // one.
  bool Rename(const std::string& from, const std::string& to);

 private:
  struct Waiting {
    std::string TempName;
    File Unnamed;  // instead of a temporary name
    std::string Name;
    std::string Tag;
    bool Replaces = false;  // an old copy of that name was there when it was written
  };
  struct Outcome {
    std::vector<Status> Failed;          // by tag
    std::vector<std::string> Named;      // tags of the copies that took their names
    std::vector<std::string> Discarded;  // old copies, under temporary names
    bool Renamed = false;
  };
  // What the copies share across the threads that write them: how a copy written without a name gets
  // one, and the room the reserve leaves as last looked at.
  struct Shared;
  // Writes a new copy to a temporary file, or to one without a name where nothing has the copy's.
  PreparedCopy WriteTemporary(File& source, PreparedCopy copy, CopyBuffer& buffer) const;
  // A new file in the backup folder without a name, `mode` (less the umask) already; closed when the
  // folder's file system cannot make one or nothing could link it.
  File CreateUnnamed(unsigned mode) const;
  // Whether a copy taking `need` bytes on the disk may start: 0, ENOSPC when it would cut into the
  // reserve, or why the reserve could not be looked at.
  int ClaimRoom(uint64_t need) const;
  static Outcome CommitBatch(int folder, std::vector<Waiting> copies,
                             const std::vector<std::string>& restamped, bool exchange, int linkWay);
  // The waiting copies go to be made durable and named while the next ones are written.
  void SendBatch();
  // Waits for the batch in flight and takes in what it came to.
  void Settle();
  // Adds a batch's outcome to what the batches since the last Commit came to.
  void Absorb(const Outcome& outcome);

  std::string Path_;  // ends with the separator
  File Folder_;
  std::vector<Waiting> Waiting_;
  std::vector<std::string>* Discarded_ = nullptr;
  uint64_t WaitingBytes_ = 0;
  size_t UnnamedWaiting_ = 0;   // of Waiting_, the copies without names, each held open
  size_t UnnamedPerBatch_ = 0;  // how many a batch holds at most
  std::unique_ptr<Shared> Shared_;
  std::vector<std::string> Restamped_;  // tags of the copies given new stamps in place, not yet synced
  std::future<Outcome> InFlight_;
  Outcome Done_;  // what the batches sent since the last Commit came to
};

// Whether an open copy carries the stamp every finished copy gets: the source's, at an even second and
// with no fraction. A copy cut short by a crash (the program's own before it wrote every copy through a
// temporary file) never got it, and restoring it would tear the file it should mend.
bool IsFinishedCopy(const File& copy);

// Restores a watched file from its backup copy. The file's folder is reached without following a link;
// missing folders are made again, and a link or file in a folder's place is replaced by the folder from
// `treeTopLength` bytes of the path on (the watched tree). Every folder on the way must be on the mount
// `mounts` recorded for it, and the file on its folder's: a mount put over a folder of the site would
// otherwise take the copy's bytes somewhere else (EXDEV). The copy is written to a temporary file, made
// durable and renamed over the damaged file. Only when that cannot work (no room, a folder the guard may
// not write) is the file written where it is: over its own bytes when it is a file of one name (it keeps
// its place, owner and mode), else as a new file; in both cases only once the room for the whole copy
// is checked and reserved. The error says why the file does not hold the copy; a restore that fails
// leaves the damaged file as it was wherever it can. The copy is closed when it returns.
Status RestoreFromCopy(File& backup, const std::string& fullPath, size_t treeTopLength,
                       const MountRecord& mounts, CopyBuffer& buffer);

// Restores from backup copies, several at a time, each as RestoreFromCopy restores one; but the restores
// written through temporary files wait, and are made durable together before any takes its file's place:
// one sync of each file system where several wait on it, else each file's own. A sync per restored page
// would cost more than its copy. Nothing is in place, nor reported restored, before it is on the disk.
class RestoreBatch {
 public:
  RestoreBatch();
  ~RestoreBatch();  // restores never finished leave their files as they were
  RestoreBatch(const RestoreBatch&) = delete;
  RestoreBatch& operator=(const RestoreBatch&) = delete;

  // Restores a watched file from its copy; the outcome comes with the next Finish.
  void Add(File backup, const std::string& fullPath, size_t treeTopLength, const MountRecord& mounts,
           CopyBuffer& buffer);
  // Whether to finish before adding more: the files held open and the room taken stay few.
  bool Full() const;
  // Puts the waiting restores in place. The outcome of every restore added since the last Finish, in the
  // order added: Ok, or why the file does not hold its copy.
  std::vector<Status> Finish(CopyBuffer& buffer);

 private:
  struct Restore;
  Status Begin(Restore& restore, File& backup, size_t treeTopLength, const MountRecord& mounts,
               CopyBuffer& buffer);
  std::vector<std::unique_ptr<Restore>> Restores_;
  uint64_t WaitingBytes_ = 0;
};

}  // namespace vostrelund
