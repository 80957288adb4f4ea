#include "checker/change_tracker.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <utility>

#include "platform/file_system.h"

namespace vostrelund {

ChangeTracker::ChangeTracker(const WatchList& list, std::string backupFolder, Means means)
    : List_(list), BackupFolder_(std::move(backupFolder)), WatchLimit_(ChangeMonitor::WatchLimit()) {
  if (!BackupFolder_.empty() && BackupFolder_.back() != '/')
    BackupFolder_ += '/';
  if (means == Means::Best)
    FileSystems_.emplace();
}

namespace {

uint64_t Fingerprint(const WatchList& list) {
  uint64_t h = list.Size();
  const std::hash<std::string_view> hash;
  for (size_t i = 0; i < list.Size(); ++i) {
    h = h * 0x100000001B3ull ^ hash(list.FolderPath(i));
    h = h * 0x100000001B3ull ^ hash(list.LeafName(i));
  }
  return h;
}

std::string NameKey(uint32_t parent, std::string_view name) {
  std::string key(reinterpret_cast<const char*>(&parent), sizeof parent);
  key.append(name);
  return key;
}

}  // namespace

uint32_t ChangeTracker::Child(uint32_t parent, std::string_view name) const {
  const auto found = ByName_.find(NameKey(parent, name));
  return found == ByName_.end() ? kNone : found->second;
}

uint32_t ChangeTracker::AddNode(uint32_t parent, std::string_view name) {
  const auto [at, added] = ByName_.try_emplace(NameKey(parent, name), static_cast<uint32_t>(Nodes_.size()));
  if (added) {
    Node node;
    node.Parent = parent;
    node.Name = std::string(name);
    Nodes_.push_back(std::move(node));
    Nodes_[parent].Children.push_back(at->second);
  }
  return at->second;
}

// The node of an absolute folder path ending with '/'; kNone for a path that cannot be one (relative, or
// with a "." or ".." level, which the kernel would resolve otherwise than the tree does).
uint32_t ChangeTracker::NodeOfPath(std::string_view path, bool make) {
  if (path.empty() || path.front() != '/')
    return kNone;
  uint32_t node = 0;
  size_t at = 1;
  while (at < path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos)
      end = path.size();
    const std::string_view name = path.substr(at, end - at);
    at = end + 1;
    if (name.empty())
      continue;
    if (name == "." || name == "..")
      return kNone;
    node = make ? AddNode(node, name) : Child(node, name);
    if (node == kNone)
      return kNone;
  }
  return node;
}

void ChangeTracker::Follow() {
  if (Built_ && Shape_ == List_.Shape())
    return;
  Shape_ = List_.Shape();
  // Showing the configuration window loads the list again: the same rows keep what is known of them.
  const uint64_t fingerprint = Fingerprint(List_);
  if (Built_ && fingerprint == Fingerprint_ && Changed_.size() == List_.Size())
    return;
  Fingerprint_ = fingerprint;
  Built_ = true;
  ++Generation_;

  // The row folders, sorted, each with its rows.
  std::unordered_map<uint32_t, uint32_t> byKey;
  std::vector<std::pair<std::string_view, uint32_t>> named;
  for (size_t i = 0; i < List_.Size(); ++i) {
    if (byKey.emplace(List_.FolderKey(i), static_cast<uint32_t>(named.size())).second)
      named.emplace_back(List_.FolderPath(i), List_.FolderKey(i));
  }
  std::sort(named.begin(), named.end());
  RowFolders_ = named.size();
  for (size_t f = 0; f < named.size(); ++f)
    byKey[named[f].second] = static_cast<uint32_t>(f);
  FolderStart_.assign(RowFolders_ + 1, 0);
  for (size_t i = 0; i < List_.Size(); ++i)
    ++FolderStart_[byKey[List_.FolderKey(i)] + 1];
  for (size_t f = 0; f < RowFolders_; ++f)
    FolderStart_[f + 1] += FolderStart_[f];
  FolderRows_.assign(List_.Size(), 0);
  std::vector<uint32_t> next(FolderStart_.begin(), FolderStart_.end() - 1);
  for (size_t i = 0; i < List_.Size(); ++i)
    FolderRows_[next[byKey[List_.FolderKey(i)]]++] = static_cast<uint32_t>(i);

  // The tree of folders to watch, built anew; a folder of the old tree that is still wanted, with the same
  // depth of watch, keeps its watch.
  std::vector<Node> old = std::exchange(Nodes_, {});
  std::unordered_map<std::string, uint32_t> oldNames = std::exchange(ByName_, {});
  Nodes_.emplace_back();  // the root
  for (size_t f = 0; f < RowFolders_; ++f) {
    if (const uint32_t node = NodeOfPath(RowFolder(f), true); node != kNone)
      Nodes_[node].Folder = static_cast<uint32_t>(f);
  }
  BackupNode_ = BackupFolder_.empty() ? kNone : NodeOfPath(BackupFolder_, true);
  if (BackupNode_ != kNone)
    Nodes_[BackupNode_].Backup = true;
  // Parents come before their children: sizes and the row folders below each node, children last.
  for (size_t n = Nodes_.size(); n-- > 0;) {
    Node& node = Nodes_[n];
    if (node.Folder != kNone) {
      node.First = std::min(node.First, node.Folder);
      node.End = std::max(node.End, node.Folder + 1);
    }
    if (n > 0) {
      Node& parent = Nodes_[node.Parent];
      parent.Size += node.Size;
      parent.First = std::min(parent.First, node.First);
      parent.End = std::max(parent.End, node.End);
    }
  }
  FolderWatches_ = 0;
  WatchNode_.clear();
  std::vector<bool> kept(old.size(), false);
  std::vector<uint32_t> match(Nodes_.size(), kNone);
  if (!old.empty())
    match[0] = 0;
  for (size_t n = 0; n < Nodes_.size(); ++n) {
    Node& node = Nodes_[n];
    std::sort(node.Children.begin(), node.Children.end(),
              [this](uint32_t a, uint32_t b) { return Nodes_[a].Size < Nodes_[b].Size; });
    if (n > 0 && match[node.Parent] != kNone) {
      const auto found = oldNames.find(NameKey(match[node.Parent], node.Name));
      match[n] = found == oldNames.end() ? kNone : found->second;
    }
    if (match[n] == kNone)
      continue;
    const Node& was = old[match[n]];
    // A folder above the rows that now holds rows needs its watch told to report contents too.
    const bool contents = node.Folder != kNone || node.Backup;
    const bool hadContents = was.Folder != kNone || was.Backup;
    if (was.Watch >= 0 && contents == hadContents) {
      node.Watch = was.Watch;
      node.Remote = was.Remote;
      WatchNode_[node.Watch] = static_cast<uint32_t>(n);
      ++FolderWatches_;
      kept[match[n]] = true;
    }
  }
  for (size_t n = 0; n < old.size(); ++n) {
    if (old[n].Watch >= 0 && !kept[n])
      Monitor_.Unwatch(old[n].Watch);
  }

  // Writes to the files: what was known of the old rows goes with them. Rows with other names share a
  // watch: each is removed once.
  std::vector<int> watches;
  for (const int watch : RowWatch_) {
    if (watch >= 0)
      watches.push_back(watch);
  }
  std::sort(watches.begin(), watches.end());
  watches.erase(std::unique(watches.begin(), watches.end()), watches.end());
  for (const int watch : watches)
    Monitor_.Unwatch(watch);
  FileWatchRows_.Clear();
  FileWatchCount_ = 0;
  RowWatch_ = {};
  KeyRows_.Clear();
  RowKey_.assign(List_.Size(), 0);
  // Where the file systems are watched every row compared gets its key: room for them all at once.
  if (FileSystems_ && FileSystems_->Works())
    KeyRows_.Reserve(List_.Size());
  Uncovered_.assign(List_.Size(), false);

  Changed_.assign(List_.Size(), false);
  ChangedCount_ = 0;
  Rewatch(true);
  // Events that came before the watches were set are lost: everything is to be compared.
  MarkAll();
}

void ChangeTracker::Rewatch(bool recount) {
  // Down the tree from the root, opening each folder inside its parent without following a link. A
  // folder's descriptor is held only while folders below it wait: the largest subtree comes last, with
  // its parent closed, so that at most a logarithm of the tree's size is held whatever its depth.
  struct Frame {
    uint32_t Node;
    File Folder;
    size_t Next = 0;
  };
  std::vector<Frame> stack;
  if (!Nodes_.empty() && Nodes_[0].Pending) {
    File root = File::Adopt(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    stack.push_back({0, std::move(root)});
  }
  const auto visit = [this, &recount](uint32_t n, const File& folder) {
    Node& node = Nodes_[n];
    const bool contents = node.Folder != kNone || node.Backup;
    if (node.Watch < 0 && folder.IsOpen()) {
      node.Watch =
          Monitor_.Watch(folder, contents ? ChangeMonitor::Depth::Contents : ChangeMonitor::Depth::Structure);
      if (node.Watch >= 0) {
        WatchNode_[node.Watch] = n;
        ++FolderWatches_;
        recount = true;
        node.Remote = node.Folder != kNone && EventsMayBeMissing(folder);
      }
    }
    // A file system unmounted and mounted again lost its watch with its folders' watches.
    if (node.Folder != kNone && FileSystems_ && FileSystems_->Works() && folder.IsOpen())
      FileSystems_->Cover(folder);
  };
  if (!stack.empty())
    visit(0, stack.back().Folder);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const Node& node = Nodes_[frame.Node];
    while (frame.Next < node.Children.size() && !Nodes_[node.Children[frame.Next]].Pending)
      ++frame.Next;
    if (frame.Next >= node.Children.size() || !frame.Folder.IsOpen()) {
      stack.pop_back();
      continue;
    }
    const uint32_t child = node.Children[frame.Next++];
    size_t more = frame.Next;
    while (more < node.Children.size() && !Nodes_[node.Children[more]].Pending)
      ++more;
    // Opened inside its parent without following a link; reading it is what a watch on it needs too.
    File opened = File::OpenFolderAt(frame.Folder, Nodes_[child].Name);
    visit(child, opened);
    if (more >= node.Children.size())
      stack.pop_back();  // the last child: its parent is no longer needed
    stack.push_back({child, std::move(opened)});
  }
  // Which folders still lack a watch, below each node.
  for (size_t n = Nodes_.size(); n-- > 0;)
    Nodes_[n].Pending = Nodes_[n].Watch < 0;
  for (size_t n = Nodes_.size(); n-- > 1;) {
    if (Nodes_[n].Pending)
      Nodes_[Nodes_[n].Parent].Pending = true;
  }
  // Tried again at every collection: a folder made again gets its watch.
  NeedsRewatch_ = !Nodes_.empty() && Nodes_[0].Pending;
  if (!recount)
    return;
  // A row is told of only when its folder, every folder above it and the backup folder are watched, on a
  // file system that reports every change.
  std::vector<bool> told(Nodes_.size(), false);
  for (size_t n = 0; n < Nodes_.size(); ++n)
    told[n] = Nodes_[n].Watch >= 0 && (n == 0 || told[Nodes_[n].Parent]);
  const bool backupWatched = BackupNode_ == kNone || Nodes_[BackupNode_].Watch >= 0;
  std::vector<bool> folderTold(RowFolders_, false);
  for (size_t n = 0; n < Nodes_.size(); ++n) {
    if (Nodes_[n].Folder != kNone)
      folderTold[Nodes_[n].Folder] = backupWatched && told[n] && !Nodes_[n].Remote;
  }
  UnwatchedRow_.assign(List_.Size(), false);
  UnwatchedRows_ = 0;
  for (size_t f = 0; f < RowFolders_; ++f) {
    if (!folderTold[f]) {
      for (uint32_t i = FolderStart_[f]; i < FolderStart_[f + 1]; ++i)
        UnwatchedRow_[FolderRows_[i]] = true;
      UnwatchedRows_ += FolderStart_[f + 1] - FolderStart_[f];
    }
  }
}

void ChangeTracker::DropWatches(uint32_t top) {
  std::vector<uint32_t> todo{top};
  while (!todo.empty()) {
    const uint32_t n = todo.back();
    todo.pop_back();
    Node& node = Nodes_[n];
    if (node.Watch >= 0) {
      // The kernel keeps the watch of a folder moved away: it would report a folder that is no longer
      // the one at this path, and hold one of the user's watches for good.
      Monitor_.Unwatch(node.Watch);
      WatchNode_.erase(node.Watch);
      node.Watch = -1;
      --FolderWatches_;
    }
    todo.insert(todo.end(), node.Children.begin(), node.Children.end());
  }
  for (uint32_t n = top; n != kNone; n = Nodes_[n].Parent)
    Nodes_[n].Pending = true;
  NeedsRewatch_ = true;
  WatchLost_ = true;
}

void ChangeTracker::Mark(size_t row) {
  if (row < Changed_.size() && !Changed_[row]) {
    Changed_[row] = true;
    ++ChangedCount_;
  }
}

void ChangeTracker::Unmark(size_t row) {
  if (row < Changed_.size() && Changed_[row]) {
    Changed_[row] = false;
    --ChangedCount_;
  }
}

void ChangeTracker::MarkAll() {
  Changed_.assign(Changed_.size(), true);
  ChangedCount_ = Changed_.size();
}

void ChangeTracker::MarkTree(uint32_t node) {
  for (uint32_t f = Nodes_[node].First; f < Nodes_[node].End; ++f) {
    for (uint32_t i = FolderStart_[f]; i < FolderStart_[f + 1]; ++i)
      Mark(FolderRows_[i]);
  }
}

void ChangeTracker::Handle(const ChangeMonitor::Event& event) {
  if (event.Overflow) {
    MarkAll();
    return;
  }
  std::vector<uint32_t> marked;
  FileWatchRows_.ForEach(event.Watch, [&marked](uint32_t row) { marked.push_back(row); });
  if (!marked.empty()) {
    for (const uint32_t row : marked) {
      Mark(row);
      if (event.SelfGone)
        SetFileWatch(row, -1);  // the file is gone or renamed away: its folder tells of what replaces it
    }
    return;
  }
  const auto watch = WatchNode_.find(event.Watch);
  if (watch == WatchNode_.end())
    return;
  const uint32_t n = watch->second;
  if (event.SelfGone) {
    // Everything below it; its watch is dropped with those below it, and they are tried again.
    if (Nodes_[n].Backup)
      MarkAll();
    else
      MarkTree(n);
    DropWatches(n);
    return;
  }
  if (event.Name.empty()) {
    MarkTree(n);  // the folder's own permissions or owner
    return;
  }
  if (Nodes_[n].Backup && !IsTemporaryName(event.Name)) {
    for (const size_t row : List_.RowsWithBackupName(event.Name))
      Mark(row);
  }
  if (Nodes_[n].Folder != kNone) {
    for (const size_t row : List_.FindSameFile(event.Name, RowFolder(Nodes_[n].Folder)))
      Mark(row);
  }
  // A folder of the rows' paths, come, gone or renamed: what was watched at that path is not there.
  if (const uint32_t child = Child(n, event.Name); child != kNone) {
    MarkTree(child);
    if (event.EntryMoved)
      DropWatches(child);
  }
}

bool ChangeTracker::RoomForFileWatch() const {
  // Half the user's watches at most: the user's other programs watch folders too.
  return WatchLimit_ && FolderWatches_ + FileWatchCount_ < *WatchLimit_ / 2;
}

void ChangeTracker::SetFileWatch(size_t row, int watch) {
  const int old = WatchOf(row);
  if (old == watch)
    return;
  if (RowWatch_.empty())
    RowWatch_.assign(List_.Size(), -1);  // the first file watch
  if (old >= 0) {
    FileWatchRows_.Erase(static_cast<uint32_t>(row));
    if (!FileWatchRows_.Contains(old)) {
      --FileWatchCount_;
      Monitor_.Unwatch(old);  // a file gone, or another file now at the row's name
    }
  }
  RowWatch_[row] = watch;
  if (watch >= 0) {
    if (!FileWatchRows_.Contains(watch))
      ++FileWatchCount_;
    FileWatchRows_.Insert(static_cast<uint32_t>(row));
  }
}

void ChangeTracker::SetKey(size_t row, uint64_t key) {
  const uint64_t old = RowKey_[row];
  if (old == key)
    return;
  if (old != 0)
    KeyRows_.Erase(static_cast<uint32_t>(row));
  RowKey_[row] = key;
  if (key != 0)
    KeyRows_.Insert(static_cast<uint32_t>(row));
}

void ChangeTracker::Collect() {
  Follow();
  for (const ChangeMonitor::Event& event : Monitor_.Drain())
    Handle(event);
  if (FileSystems_ && FileSystems_->Works()) {
    bool lost = false;
    for (const uint64_t key : FileSystems_->Drain(lost))
      KeyRows_.ForEach(key, [this](uint32_t row) { Mark(row); });
    if (lost)
      MarkAll();
  }
  if (NeedsRewatch_)
    Rewatch(std::exchange(WatchLost_, false));
}

template <typename KeyFn, typename WatchFn>
void ChangeTracker::SettleFound(size_t row, const FileStatus& status, KeyFn&& keyOf, WatchFn&& watchOf) {
  // No event marked the row since it was settled with a key or a watch: its name still names the file it
  // named then, as only an entry made, removed or renamed in one of its folders, each watched, could change
  // that. What covers it stands; asking the kernel again would cost a call for every row of every full
  // comparison.
  if (!Changed_[row] && !UnwatchedRow_[row] && (RowKey_[row] != 0 || WatchOf(row) >= 0))
    return;
  bool covered = false;
  const std::optional<uint64_t> key = FileSystems_ ? keyOf() : std::nullopt;
  SetKey(row, key.value_or(0));
  if (key) {
    SetFileWatch(row, -1);
    covered = true;
  } else if (WatchOf(row) >= 0 || RoomForFileWatch()) {
    const int watch = watchOf();
    SetFileWatch(row, watch);
    covered = watch >= 0;
  }
  Uncovered_[row] = !covered;
  // A file with other names and no watch of its own: a write through a name in a folder nobody watches
  // would tell nothing, so it is compared at every pass.
  if (!covered && status.Links > 1)
    Mark(row);
  else
    Unmark(row);
}

void ChangeTracker::Settle(size_t row, const File* file) {
  if (row >= Changed_.size())
    return;
  if (file == nullptr || !file->IsOpen()) {
    // Nothing there to watch: its folder tells of a file that comes.
    SetKey(row, 0);
    SetFileWatch(row, -1);
    Uncovered_[row] = false;
    Unmark(row);
    return;
  }
  SettleFound(
      row, file->Opened(), [&] { return FileSystems_->KeyOf(*file); },
      [&] { return Monitor_.WatchFile(*file); });
}

void ChangeTracker::Settle(size_t row, const File& folder, const std::string& name,
                           const FileStatus& looked) {
  if (row >= Changed_.size())
    return;
  SettleFound(
      row, looked, [&] { return FileSystems_->KeyOf(folder, name, looked.Device); },
      [&] { return Monitor_.WatchFile(folder, name); });
}

size_t ChangeTracker::RowsWithoutWriteEvents() const {
  return static_cast<size_t>(std::count(Uncovered_.begin(), Uncovered_.end(), true));
}

}  // namespace vostrelund
