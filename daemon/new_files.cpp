#include "daemon/new_files.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_system.h"

namespace vostrelund {

namespace {
constexpr uint32_t kFolderEvents = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;
// Reads drained at most per call, so that a site creating files without end cannot hold the guard.
constexpr int kMaxReads = 512;

// A folder gone, or a link or file in its place: nothing to read again (the entry in its place is its
// parent's news).
bool Gone(int error) {
  return error == ENOENT || error == ENOTDIR || error == ELOOP;
}
}  // namespace

NewFileWatch::NewFileWatch() : Fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

NewFileWatch::~NewFileWatch() {
  if (Fd_ >= 0)
    ::close(Fd_);
}

bool NewFileWatch::WatchFolder(const std::string& folder) {
  if (Fd_ < 0)
    return true;  // no watches at all: the full walks are all there is
  // The folder is opened without following a link at any level, and watched through its descriptor: a
  // link put in a folder's place between the walk and the watch gets no watch outside the tree.
  const File opened = File::OpenFolderNoLinks(folder);
  if (!opened.IsOpen())
    return Gone(opened.Error());
  const std::string handle = "/proc/self/fd/" + std::to_string(opened.Descriptor());
  const int watch = ::inotify_add_watch(Fd_, handle.c_str(), kFolderEvents);
  if (watch < 0)
    return false;
  Folders_[watch] = folder;
  return true;
}

void NewFileWatch::LookAgain(std::vector<std::string>& found, const Known& known) {
  std::map<std::string, std::set<std::string>> again = std::move(Unseen_);
  Unseen_.clear();
  for (auto& [folder, had] : again) {
    const bool watched = WatchFolder(folder);
    std::vector<FolderEntry> entries;
    if (const Status read = ReadFolder(folder, entries); !read.IsOk()) {
      if (!read.IsNotFound() && !Gone(read.Error()))
        Unseen_[folder] = std::move(had);
      continue;
    }
    std::set<std::string> names;
    for (const FolderEntry& entry : entries) {
      names.insert(entry.Name);
      if (had.count(entry.Name) != 0)
        continue;
      if (entry.Kind == EntryKind::Folder)
        Walk(folder + entry.Name + "/", found, known);  // came while nobody watched: all of it is new
      else
        found.push_back(folder + entry.Name);
    }
    if (!watched)
      Unseen_[folder] = std::move(names);
  }
}

void NewFileWatch::Walk(const std::string& folder, std::vector<std::string>& found, const Known& known) {
  // Depth first with a list of folders still to see: a deep tree costs no stack.
  std::vector<std::string> todo{folder};
  while (!todo.empty()) {
    const std::string at = std::move(todo.back());
    todo.pop_back();
    if (!Skip_.empty() && at.compare(0, Skip_.size(), Skip_) == 0)
      continue;
    const bool watched = WatchFolder(at);
    if (!watched)
      ++Unwatched_;
    // Entry by entry: a folder of a million files is never held whole. What a folder gave before it
    // could not be read on is taken back, as if it had not been read at all.
    const size_t foundBefore = found.size();
    const size_t todoBefore = todo.size();
    std::set<std::string> names;
    FolderReader reader(File::OpenFolderNoLinks(at), at);
    while (reader.Next()) {
      int error = 0;
      const EntryKind kind = reader.Kind(error);
      if (kind == EntryKind::Unknown && error == ENOENT)
        continue;  // gone since the folder was read: it was never there for us
      if (!watched)
        names.emplace(reader.Name());
      std::string path = at;
      path += reader.Name();
      if (kind == EntryKind::Folder)
        todo.push_back(path + "/");
      else if (!known || !known(path))
        found.push_back(std::move(path));
    }
    if (const Status& read = reader.Result(); !read.IsOk()) {
      found.resize(foundBefore);
      todo.resize(todoBefore);
      // Read again at the next collection: what it holds then is new (its sub-folders are not watched).
      if (!read.IsNotFound() && !Gone(read.Error()))
        Unseen_[at];
      continue;
    }
    if (!watched)
      Unseen_[at].merge(names);
  }
}

void NewFileWatch::Reset(const std::set<std::string, std::less<>>& trees, const std::string& skip,
                         const Known& known) {
  for (const auto& [watch, folder] : Folders_)
    ::inotify_rm_watch(Fd_, watch);
  Folders_.clear();
  Trees_ = trees;
  Skip_ = skip;
  Overflowed_ = false;
  Unwatched_ = 0;
  Pending_.clear();
  Unseen_.clear();
  for (std::string tree : Trees_) {
    if (tree.empty() || tree.back() != '/')
      tree += '/';
    Walk(tree, Pending_, known);
  }
}

std::vector<std::string> NewFileWatch::Collect(const Known& known) {
  std::vector<std::string> found = std::move(Pending_);
  Pending_.clear();
  LookAgain(found, known);
  if (Fd_ >= 0) {
    alignas(inotify_event) char buffer[64 * 1024];
    for (int reads = 0; reads < kMaxReads; ++reads) {
      const ssize_t got = ::read(Fd_, buffer, sizeof buffer);
      // A queue that could not be read: what it held is found by a walk, as after an overflow.
      if (got < 0 && errno != EAGAIN && errno != EINTR)
        Overflowed_ = true;
      if (got <= 0)
        break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        if (event->mask & IN_Q_OVERFLOW) {
          Overflowed_ = true;
          continue;
        }
        if (event->mask & IN_IGNORED) {
          Folders_.erase(event->wd);
          continue;
        }
        const auto folder = Folders_.find(event->wd);
        if (folder == Folders_.end() || event->len == 0)
          continue;
        const std::string path = folder->second + event->name;
        if (event->mask & IN_ISDIR)
          Walk(path + "/", found, known);  // what was put in it before its watch came
        else
          found.push_back(path);
      }
    }
  }
  if (Overflowed_) {
    // Names were lost: every tree is walked again, and everything in it is a candidate once more.
    const auto trees = Trees_;
    Reset(trees, Skip_, known);
    for (std::string& path : Pending_)
      found.push_back(std::move(path));
    Pending_.clear();
  }
  std::vector<std::string> fresh;
  std::set<std::string> seen;
  for (std::string& path : found) {
    const size_t cut = path.rfind('/') + 1;
    // The guard's own temporary files come and go in the watched folders while it restores.
    if (IsTemporaryName(path.substr(cut)) || known(path) || !seen.insert(path).second)
      continue;
    fresh.push_back(std::move(path));
  }
  return fresh;
}

}  // namespace vostrelund
