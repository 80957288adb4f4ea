/*
 * Helpers shared by the unit tests. They read, write and describe files, make temp folders removed
 * on destruction, and reach files deeper than one path can name. They also provide recording
 * dialogs that answer from queues, and scoped changes to the process (file-size and descriptor
 * limits, root's capabilities, private mounts) that their destructors undo. The mount helpers
 * share one mount namespace, entered once per process through OwnMountNamespace, and they mount
 * nothing if it cannot be had.
 */
#include "test_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/file_system.h"

namespace vostrelund {
// gtest prints values through this overload in failure messages; long names show their length and
// only their first 40 characters.
void PrintTo(const WatchedFile& row, std::ostream* out) {
  *out << "{" << row.LeafName.size() << ":'" << row.LeafName.substr(0, 40) << "', " << row.FolderPath.size()
       << ":'" << row.FolderPath.substr(0, 40) << "', '" << row.SizeText << "', '" << row.ActionHistory
       << "'}";
}
}  // namespace vostrelund

namespace vostrelund::test {

// lstat describes a link as itself, not its target; a failed call is a test failure and yields a
// zeroed stat.
struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Each entry maps to its inode, mode, owner, modification time to the nanosecond and, for a
// regular file, its bytes. Two equal snapshots mean nothing was replaced, re-moded, touched or
// rewritten.
std::map<std::string, std::string> Snapshot(const std::string& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const struct stat st = StatOf(entry.path().string());
    entries[entry.path().string()] = std::to_string(st.st_ino) + " " + std::to_string(st.st_mode) + " " +
                                     std::to_string(st.st_uid) + " " + std::to_string(st.st_mtim.tv_sec) +
                                     "." + std::to_string(st.st_mtim.tv_nsec) + " " +
                                     (S_ISREG(st.st_mode) ? ReadAll(entry.path().string()) : "");
  }
  return entries;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vostrelund-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr)
    ADD_FAILURE() << "cannot create a temp folder";
  // Its real path: the program keeps the real folders of the files it watches.
  char* real = ::realpath(pattern.c_str(), nullptr);
  // Path_ always ends in '/'; if realpath fails, it falls back to the unresolved name.
  Path_ = (real != nullptr ? std::string(real) : pattern) + "/";
  std::free(real);
}

TempDir::~TempDir() {
  RemoveTree(Path_);
}

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Deterministic bytes: the seed picks a start, and each byte is the top 8 bits of the next state
// of a fixed 32-bit recurrence. The same size and seed always give the same bytes.
std::string PatternBytes(size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

std::vector<std::string> ListFolder(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing or unreadable folder lists as empty, because the error-code form of the iterator
  // does not throw.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

void WriteSparse(const std::string& path, uint64_t size,
                 const std::vector<std::pair<uint64_t, std::string>>& pieces) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  // ftruncate sets the length without writing, so the file is holes except where the pieces land.
  EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0) << path;
  for (const auto& [offset, bytes] : pieces) {
    EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()))
        << path;
  }
  EXPECT_EQ(::close(fd), 0);
}

uint64_t AllocatedBytes(const std::string& path) {
  // st_blocks counts 512-byte units, so a sparse file shows fewer allocated bytes than its size.
  return static_cast<uint64_t>(StatOf(path).st_blocks) * 512;
}

// Records the error, then runs WhileOpen so a test can act while the dialog would be on screen.
void RecordingDialogs::ShowError(const std::string& text, const std::string& caption) {
  Errors.push_back({text, caption});
  if (WhileOpen)
    WhileOpen();
}

bool RecordingDialogs::AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon,
                                bool yesIsDefault) {
  Questions.push_back({text, caption});
  QuestionDefaultsYes.push_back(yesIsDefault);
  // Each question of the program, with its icon.
  static const std::map<std::string, MessageIcon> kIcons = {
      {"Remove from list", MessageIcon::Question},
      {"Tessaryne Dunmerrow (exit/stop checking)", MessageIcon::Question},
      {"Backup failed", MessageIcon::Error},
      {"Auto fix files on mismath", MessageIcon::Question},
      {"Clear log file", MessageIcon::Question},
  };
  // The caption must be one of the program's known questions and must carry its icon.
  const auto known = kIcons.find(caption);
  if (known == kIcons.end()) {
    ADD_FAILURE() << "a question with an unknown caption: " << caption;
  } else {
    EXPECT_EQ(icon, known->second) << caption;
  }
  if (WhileOpen)
    WhileOpen();
  // Answers are used in order; a question with none left fails the test and answers no.
  if (Answers.empty()) {
    ADD_FAILURE() << "unexpected question: " << text;
    return false;
  }
  const bool answer = Answers.front();
  Answers.erase(Answers.begin());
  return answer;
}

std::vector<std::string> RecordingDialogs::ChooseFiles(const std::string& title, const std::string& filter) {
  ChooserTitles.push_back(title + " | " + filter);
  if (WhileOpen)
    WhileOpen();
  if (FileChoices.empty()) {
    ADD_FAILURE() << "unexpected file chooser";
    return {};
  }
  std::vector<std::string> chosen = FileChoices.front();
  FileChoices.erase(FileChoices.begin());
  return chosen;
}

std::string RecordingDialogs::ChooseFolder(const std::string& title) {
  ChooserTitles.push_back(title);
  if (WhileOpen)
    WhileOpen();
  if (FolderChoices.empty()) {
    ADD_FAILURE() << "unexpected folder chooser";
    return {};
  }
  std::string chosen = FolderChoices.front();
  FolderChoices.erase(FolderChoices.begin());
  return chosen;
}

// SIGXFSZ is ignored first, so that a write past the limit fails instead of killing the test
// process; only the soft limit changes.
FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  getrlimit(RLIMIT_FSIZE, &Saved_);
  rlimit limit = Saved_;
  limit.rlim_cur = bytes;
  setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
  setrlimit(RLIMIT_FSIZE, &Saved_);
}

namespace {

// One level at a time, holding two descriptors whatever the depth, so that a tree deeper than the limit
// of open files goes too. A folder that cannot be entered or removed ends the cleanup there.
void RemoveTreeAt(int parent, const std::string& name) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  // A name that does not open as a folder, such as a file or a link, is simply unlinked.
  int fd = ::openat(parent, name.c_str(), kFlags);
  if (fd < 0) {
    ::unlinkat(parent, name.c_str(), 0);
    return;
  }
  std::vector<std::string> below;  // the folders entered under `name`, outermost first
  for (;;) {
    ::fchmod(fd, 0700);  // a folder a test closed to writing
    std::string sub;
    // Listed through a fresh descriptor for '.', because closedir closes the descriptor it is
    // given and fd must stay open.
    if (DIR* dir = ::fdopendir(::openat(fd, ".", kFlags))) {
      while (const dirent* entry = ::readdir(dir)) {
        const std::string entryName = entry->d_name;
        if (entryName == "." || entryName == "..")
          continue;
        struct stat st {};
        // Files and links go at once. Only the first subfolder is remembered, to be entered next;
        // the others are found on a later pass.
        if (::fstatat(fd, entryName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
          if (sub.empty())
            sub = entryName;
        } else {
          ::unlinkat(fd, entryName.c_str(), 0);
        }
      }
      ::closedir(dir);
    }
    if (!sub.empty()) {
      const int next = ::openat(fd, sub.c_str(), kFlags);
      ::close(fd);
      if (next < 0)
        return;
      fd = next;
      below.push_back(sub);
      continue;
    }
    if (below.empty()) {
      ::close(fd);
      ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
      return;
    }
    // A level with no subfolders left: climb through '..', remove the emptied child by name, and
    // list the parent again for its next subfolder. For a/b/c, c goes first, then b, then a.
    const int up = ::openat(fd, "..", kFlags & ~O_NOFOLLOW);
    ::close(fd);
    if (up < 0 || ::unlinkat(up, below.back().c_str(), AT_REMOVEDIR) != 0) {
      if (up >= 0)
        ::close(up);
      return;
    }
    below.pop_back();
    fd = up;
  }
}

}  // namespace

// Trims trailing slashes and splits at the last one: "/tmp/x/" gives parent "/tmp" and name "x",
// and "/x" gives parent "/".
void RemoveTree(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/')
    trimmed.pop_back();
  const size_t slash = trimmed.rfind('/');
  const std::string parent = slash == 0 ? "/" : trimmed.substr(0, slash);
  const int fd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return;
  RemoveTreeAt(fd, trimmed.substr(slash + 1));
  ::close(fd);
}

// Makes and opens each folder relative to the last, so the whole path may be longer than one call
// may name; a folder that already exists is reused.
std::string MakeDeepFile(const std::string& base, const std::vector<std::string>& folders,
                         const std::string& leaf, const std::string& content) {
  std::filesystem::create_directories(base);
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string path = base;
  for (const std::string& folder : folders) {
    ::mkdirat(fd, folder.c_str(), 0755);
    const int next = ::openat(fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
    path += folder + "/";
  }
  const int file = ::openat(fd, leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(file, 0) << "cannot make " << leaf << " " << path.size() + leaf.size() << " bytes deep";
  if (file >= 0) {
    EXPECT_EQ(::write(file, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(file);
  }
  ::close(fd);
  return path + leaf;
}

std::string ReadAllDeep(const std::string& path) {
  File file = File::OpenForReadingNoLinks(path);
  // A file that does not open, or that reads short, gives an empty string.
  std::string bytes(file.IsOpen() ? file.Opened().Size : 0, '\0');
  if (file.IsOpen() && file.ReadFull(bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    return std::string();
  return bytes;
}

namespace {
// Capabilities that let root ignore file ownership and permission bits; all are below 32, so they
// sit in the first data word.
constexpr uint32_t kOverrides =
    (1u << CAP_CHOWN) | (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
}  // namespace

WithoutRootOverrides::WithoutRootOverrides() {
  // Only root is changed; for anyone else the guard does nothing and its destructor restores
  // nothing.
  if (::geteuid() != 0)
    return;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (::syscall(SYS_capget, &header, data) != 0)
    return;
  Saved_[0] = data[0].effective;
  Saved_[1] = data[1].effective;
  data[0].effective &= ~kOverrides;
  // Only the effective set changes; Dropped_ tells the destructor whether to put the saved words
  // back.
  Dropped_ = ::syscall(SYS_capset, &header, data) == 0;
  EXPECT_TRUE(Dropped_) << "cannot drop root's overrides";
}

WithoutRootOverrides::~WithoutRootOverrides() {
  if (!Dropped_)
    return;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  ::syscall(SYS_capget, &header, data);
  data[0].effective = Saved_[0];
  data[1].effective = Saved_[1];
  EXPECT_EQ(::syscall(SYS_capset, &header, data), 0);
}

DescriptorLimit::DescriptorLimit(rlim_t soft) {
  EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &Saved_), 0);
  rlimit lowered = Saved_;
  // Held to the hard limit, which a soft limit may not exceed.
  lowered.rlim_cur = std::min(soft, Saved_.rlim_max);
  EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
}

DescriptorLimit::~DescriptorLimit() {
  EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &Saved_), 0);
}

size_t OpenDescriptors() {
  size_t count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr)
      ++count;
    closedir(dir);
  }
  return count - 3;  // ".", ".." and the folder's own descriptor
}

bool OwnMountNamespace() {
  // Mounts made here stay in this process: a namespace of its own, once, with nothing shared back.
  static const bool own =
      ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  return own;
}

BindMount::BindMount(const std::string& from, const std::string& onto) : Onto_(onto) {
  // Mounted_ is true only when both the namespace and the bind succeed, so the destructor detaches
  // only what was mounted.
  Mounted_ = OwnMountNamespace() && ::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

BindMount::~BindMount() {
  if (Mounted_)
    ::umount2(Onto_.c_str(), MNT_DETACH);
}

SmallDisk::SmallDisk(const std::string& folder, size_t bytes) : Folder_(folder) {
  if (!OwnMountNamespace())
    return;
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  // A tmpfs whose size caps what the folder can hold; nothing is mounted without the private
  // namespace.
  Mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
  if (Mounted_)
    ::umount2(Folder_.c_str(), MNT_DETACH);
}

}  // namespace vostrelund::test
