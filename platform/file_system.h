#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_time.h"
#include "platform/status.h"

namespace vostrelund {

// What fstat says of an open file, as far as the program cares.
struct FileStatus {
  uint64_t Size = 0;
  std::time_t ModifiedSeconds = 0;
  long ModifiedNanoseconds = 0;
  unsigned Permissions = 0;  // rwx for owner, group and others, and the set-id and sticky bits
  uint32_t Owner = 0;
  uint32_t Group = 0;
  uint64_t Links = 1;
  // What the file takes on its disk (st_blocks): less than Size where it has holes.
  uint64_t AllocatedBytes = 0;
  uint64_t Device = 0;  // st_dev
  uint64_t Inode = 0;   // st_ino
};

// The permission bits a copy may carry: rwx for owner, group and others. A set-user-id, set-group-id or
// sticky bit would hand whoever could write the watched file the rights of the guard's user.
inline constexpr unsigned kCopyPermissionMask = 0777;

// The status of a file as fstat gave it.
FileStatus StatusOf(const struct stat& st);

// Whether the process may read a file because it owns it and the owner's read bit is set: for its owner
// those bits are the whole answer, access control lists or not, and no call need ask the kernel.
bool OwnerMayRead(const FileStatus& status);

// A name that stands for one entry of a folder: not empty, no '/', not "." or "..".
bool IsOneLevelName(std::string_view name);

// Failures that mean "no room here" rather than "this cannot work": a full disk, a quota, a size limit.
bool IsNoRoomError(int error);

// One open file or folder, closed exactly once. Failures come back as values, never as exceptions; a
// failed open keeps the error number it met.
class File {
 public:
  File() = default;
  ~File() { Close(); }
  File(File&& other) noexcept : Fd_(other.Fd_), Error_(other.Error_), Opened_(other.Opened_) {
    other.Fd_ = -1;
  }
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // The program's own files (settings, list, log): a symbolic link at the file's own name is not followed
  // (ELOOP), as whoever could write the program's folder could otherwise make the guard read any file
  // through it; the folders above it may be links, the user's own setup. A regular file only: a folder, a
  // FIFO, a device or a socket counts as a file that cannot be opened (opening a FIFO would block).
  static File OpenForReading(const std::string& path);
  // A file the installation put beside the program (the launcher's marker): a link there is the
  // packager's, and is followed. A regular file only, as above.
  static File OpenInstalledFile(const std::string& path);
  // A file of a watched tree: a regular file reached from the root without following a symbolic link at
  // any level, its own name included. Whoever can write the tree could otherwise point the guard at any
  // file on the machine. Paths longer than the system takes in one call are walked folder by folder.
  static File OpenForReadingNoLinks(const std::string& path);
  // A regular file in an open folder, not a link.
  static File OpenForReadingAt(const File& folder, const std::string& name);
  // A regular file of a watched tree by its name (one level: see IsOneLevelName) in its folder, reached
  // without links: opened as OpenForReadingNoLinks opens it, looked at first and not through a link.
  static File OpenForReadingIn(const File& folder, const std::string& name);
  // A file in a folder of the program's own (a backup copy), opened as the program's own files are: not
  // through a link at its name, and a regular file only. Nobody else writes there: it takes one open, not
  // the two a file of a watched tree takes.
  static File OpenOwnFileAt(const File& folder, const std::string& name);
  // A regular file of a watched tree reached as OpenForReadingNoLinks reaches it, and that the process may
  // read, but not opened: its status is there, its bytes are not. Comparing stamps needs no more, and
  // costs half the calls.
  static File ReachNoLinks(const std::string& path);
  // A folder, reached without following a symbolic link at any level.
  static File OpenFolderNoLinks(const std::string& path);
  // A folder of the program's own (the backup folder): a link at its own name is not followed, and fails
  // with ELOOP; the folders above it may be links. A path ending with "/." opens a folder that may itself
  // be a link (the program's folder).
  static File OpenFolder(const std::string& path);
  // A folder inside an open folder, not a link.
  static File OpenFolderAt(const File& folder, const std::string& name);
  // Creates or truncates a file for binary writing.
  static File CreateForWriting(const std::string& path);
  // Takes over an already open descriptor.
  static File Adopt(int fd) {
    File f;
    f.Fd_ = fd;
    f.Error_ = fd < 0 ? errno : 0;
    return f;
  }

  bool IsOpen() const { return Fd_ >= 0; }
  int Descriptor() const { return Fd_; }
  // The error number of a failed open, or of the last failed call that says it keeps one.
  int Error() const { return Error_; }
  void Close();
  // Hands the descriptor over to the caller, who closes it.
  int Release() {
    const int fd = Fd_;
    Fd_ = -1;
    return fd;
  }

  // Reads until `size` bytes are in or the file ends. Returns the count read, or -1 on a read error.
  ssize_t ReadFull(void* buffer, size_t size);
  // As ReadFull, for a file read from its start on: a read that reaches the length the file had when it
  // was opened is taken as its end, without the read of 0 bytes that would tell it. `offset` is where the
  // reading stands, and moves on.
  ssize_t ReadChunk(void* buffer, size_t size, uint64_t& offset);
  // Writes every byte; false on any error, whose number Error() then gives.
  bool WriteAll(const void* data, size_t size);

  // The file as it is now.
  std::optional<FileStatus> Status() const;
  // The file as it was when it was opened for reading.
  const FileStatus& Opened() const { return Opened_; }
  // What the walk that reached the file saw of it: nobody need ask again.
  void RememberOpened(const FileStatus& status) { Opened_ = status; }
  bool SetPermissions(unsigned mode);
  bool SetOwner(uint32_t owner, uint32_t group);
  std::optional<DosDateTime> ModificationStamp() const;
  bool Rewind();
  bool Truncate();
  bool SetModificationStamp(DosDateTime stamp);
  // Makes the data written so far durable.
  bool SyncData();

 private:
  // Reads until `size` bytes are in, the file ends, or `offset` reaches `end`.
  ssize_t ReadUntil(void* buffer, size_t size, uint64_t& offset, uint64_t end);
  static File ReadableRegularFile(int fd);       // keeps a regular file opened for reading, with its status
  static File ReachedRegularFile(File reached);  // keeps a regular file reached by O_PATH, with its status
  // Opens for reading the regular file that an O_PATH descriptor reached; `folderOf` gives its folder and
  // name where /proc is not there to reopen it by.
  // `kindKnown`: the walk that reached it already made sure it is a regular file.
  static File OpenReached(File reached, const std::function<File(std::string&)>& folderOf,
                          bool kindKnown = false);
  int Fd_ = -1;
  int Error_ = 0;
  FileStatus Opened_;
};

// A regular file in an open folder (not a link at `name`) that the process may read, as an open for
// reading would decide, ACLs included, looked at and not opened: its status, or nothing with errno set.
std::optional<FileStatus> LookAtReadableFile(const File& folder, const std::string& name);

// Temporary files of the program have one recognisable name: a leading dot, so that a web server's
// listing or a folder view passes over them, and a short random part, so that even a 255-byte name
// leaves room for one.
bool IsTemporaryName(std::string_view name);

// A new version of a file, written beside it under a temporary name and renamed over it only once it
// is complete: a crash, a full disk or a failed copy leaves the old file as it was.
class ReplacementFile {
 public:
  ReplacementFile() = default;
  ~ReplacementFile() { Discard(); }
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;

  // The program's own files: the target's folder is opened by path (it may be a link). A symbolic link in
  // the target's place is refused (ELOOP), here and again just before Commit renames over it. The
  // temporary file gets `mode` (less the umask) at once.
  bool Create(const std::string& target, unsigned mode = 0666);
  // A file in an open folder (a watched folder, the backup folder). The temporary file is created 0600,
  // so that nobody reads or writes it before it is complete; the copy gives it its final mode.
  bool Create(const File& folder, const std::string& name);
  File& Stream() { return Stream_; }
  // The error number of a failed Create or Commit.
  int Error() const { return Error_; }
  // Renames the finished file over the target; `flush` makes the data durable first. On failure the
  // temporary file is removed and the target is untouched.
  bool Commit(bool flush);
  // Closes the finished file and hands its temporary name over to the caller, who renames or removes it;
  // empty (and the file removed) when closing reports an error.
  std::string Detach();
  void Discard();

 private:
  bool CreateIn(int folderFd, unsigned mode);
  bool TargetIsLink();  // sets ELOOP when it is
  File Folder_;         // the target's folder, held open so that the rename lands where the file was written
  File Stream_;
  std::string Name_;
  std::string TempName_;  // what Discard removes
  int Error_ = 0;
  bool RefusesLink_ = false;  // a target named by path: a link in its place is never renamed over
};

// Unknown: the entry's kind could not be learnt; Error says why.
enum class EntryKind { File, Folder, Other, Unknown };

struct FolderEntry {
  std::string Name;
  EntryKind Kind;
  int Error = 0;
};

// An open folder read entry by entry, as the file system hands them out a few kilobytes at a time: a
// folder of a million names costs no more memory than one of ten. Hidden entries are included, "." and
// ".." left out. Entries removed while it reads are not given again, and no other is skipped for them.
class FolderReader {
 public:
  // `path` names the folder in the result.
  FolderReader(const File& folder, std::string path);
  ~FolderReader();
  FolderReader(const FolderReader&) = delete;
  FolderReader& operator=(const FolderReader&) = delete;

  // Moves to the next entry; false at the end, or when the folder could not be read on (Result says which).
  bool Next();
  // The entry's name, good until the next call of Next.
  std::string_view Name() const;
  // The entry's kind, looked at only when asked: where the file system does not tell it, it costs a call.
  // Unknown with `error` set when it could not be learnt (ENOENT: gone since it was read).
  EntryKind Kind(int& error) const;
  // Ok once every entry was given; the error that stopped the reading otherwise.
  const Status& Result() const { return Result_; }

 private:
  void* Dir_ = nullptr;  // the C library's DIR, which reads the folder in pieces
  int Fd_ = -1;
  const void* Entry_ = nullptr;
  std::string Path_;
  Status Result_;
};

// The entries of an open folder, hidden ones included, "." and ".." left out, in the order the file system
// gives them. A folder that cannot be read to its end is an error, never a shorter list; `path` names the
// folder in it. Nothing is followed: a symbolic link, to a file or to a folder, is Other, as are FIFOs,
// sockets and devices.
Status ReadFolder(const File& folder, const std::string& path, std::vector<FolderEntry>& entries);
// The same by path; the path is walked without following links.
Status ReadFolder(const std::string& folder, std::vector<FolderEntry>& entries);

// Writes a small file of the program's own whole: to a temporary name beside it, made durable, then
// renamed over the old one (see ReplacementFile), so a crash or a full disk leaves the old file whole.
Status WriteWholeFile(const std::string& path, std::string_view bytes, unsigned mode = 0666);

// Removes the program's temporary files that a killed run left in an open folder. Returns how many.
size_t RemoveTemporaryFiles(const File& folder);

// The absolute path of an existing folder with every symbolic link in it resolved, ending with '/'; empty
// when it cannot be resolved.
std::string RealFolderPath(const std::string& folder);

// What tells one version of a file from another without reading it.
struct FileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  uint64_t Size = 0;
  int64_t ModifiedSeconds = 0;
  int64_t ModifiedNanoseconds = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};
std::optional<FileIdentity> IdentityOf(const std::string& path);

std::string ExecutablePath();
std::string CurrentFolder();
std::string HomeFolder();
bool FileExists(const std::string& path);
bool DeleteFile(const std::string& path);
// Creates a folder with all missing parents; true when it exists afterwards. The last folder gets `mode`
// (less the umask) when it is created. A link at the last level is no folder (false), whatever it points
// to; the levels above may be links.
bool CreateFolders(const std::string& path, unsigned mode = 0777);
// Whether the process may give files away to other owners (it runs as root).
bool MayChangeOwners();

}  // namespace vostrelund
