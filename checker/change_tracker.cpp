#include "checker/change_tracker.h"

#include <algorithm>
#include <functional>
#include <utility>

#include "platform/file_system.h"

namespace vostrelund {

ChangeTracker::ChangeTracker(const WatchList& list, std::string backupFolder)
    : List_(list), BackupFolder_(std::move(backupFolder)) {
  if (!BackupFolder_.empty() && BackupFolder_.back() != '/')
    BackupFolder_ += '/';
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

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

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
  RowFolders_.clear();
  for (size_t f = 0; f < named.size(); ++f) {
    RowFolders_.emplace_back(named[f].first);
    byKey[named[f].second] = static_cast<uint32_t>(f);
  }
  FolderStart_.assign(RowFolders_.size() + 1, 0);
  for (size_t i = 0; i < List_.Size(); ++i)
    ++FolderStart_[byKey[List_.FolderKey(i)] + 1];
  for (size_t f = 0; f < RowFolders_.size(); ++f)
    FolderStart_[f + 1] += FolderStart_[f];
  FolderRows_.assign(List_.Size(), 0);
  std::vector<uint32_t> next(FolderStart_.begin(), FolderStart_.end() - 1);
  for (size_t i = 0; i < List_.Size(); ++i)
    FolderRows_[next[byKey[List_.FolderKey(i)]]++] = static_cast<uint32_t>(i);

  // The folders to watch: those of the rows, every folder above them, and the backup folder.
  std::unordered_map<std::string, Folder> wanted;
  for (const std::string& folder : RowFolders_) {
    wanted[folder].RowFolder = true;
    for (size_t slash = folder.find('/'); slash != std::string::npos && slash + 1 < folder.size();
         slash = folder.find('/', slash + 1)) {
      wanted.try_emplace(folder.substr(0, slash + 1));
    }
  }
  if (!BackupFolder_.empty())
    wanted[BackupFolder_].Backup = true;
  for (auto& [path, folder] : Folders_) {
    const auto kept = wanted.find(path);
    // A folder above the rows that now holds rows needs its watch told to report contents too.
    if (kept == wanted.end() || kept->second.RowFolder != folder.RowFolder) {
      Monitor_.Unwatch(folder.Watch);
      ByWatch_.erase(folder.Watch);
    } else {
      kept->second.Watch = folder.Watch;
    }
  }
  Folders_ = std::move(wanted);
  Changed_.assign(List_.Size(), false);
  Rewatch(true);
  // Events that came before the watches were set are lost: everything is to be compared.
  MarkAll();
}

void ChangeTracker::Rewatch(bool recount) {
  NeedsRewatch_ = false;
  for (auto& [path, folder] : Folders_) {
    if (folder.Watch >= 0)
      continue;
    folder.Watch = Monitor_.Watch(path, folder.RowFolder || folder.Backup ? ChangeMonitor::Depth::Contents
                                                                          : ChangeMonitor::Depth::Structure);
    if (folder.Watch >= 0) {
      ByWatch_[folder.Watch] = path;
      recount = true;
    } else {
      NeedsRewatch_ = true;  // tried again at every collection: a folder made again gets its watch
    }
  }
  if (!recount)
    return;
  // A row is told of only when its folder, every folder above it and the backup folder are watched, on a
  // file system that reports every change.
  const auto watched = [&](const std::string& path) {
    const auto found = Folders_.find(path);
    return found != Folders_.end() && found->second.Watch >= 0;
  };
  const bool backupWatched = BackupFolder_.empty() || watched(BackupFolder_);
  UnwatchedRow_.assign(List_.Size(), false);
  UnwatchedRows_ = 0;
  for (size_t f = 0; f < RowFolders_.size(); ++f) {
    const std::string& folder = RowFolders_[f];
    bool told = backupWatched && watched(folder) && !EventsMayBeMissing(folder);
    for (size_t slash = folder.find('/'); told && slash != std::string::npos && slash + 1 < folder.size();
         slash = folder.find('/', slash + 1)) {
      told = watched(folder.substr(0, slash + 1));
    }
    if (!told) {
      for (uint32_t i = FolderStart_[f]; i < FolderStart_[f + 1]; ++i)
        UnwatchedRow_[FolderRows_[i]] = true;
      UnwatchedRows_ += FolderStart_[f + 1] - FolderStart_[f];
    }
  }
}

void ChangeTracker::Mark(size_t row) {
  if (row < Changed_.size())
    Changed_[row] = true;
}

void ChangeTracker::MarkAll() {
  Changed_.assign(Changed_.size(), true);
}

void ChangeTracker::MarkTree(std::string_view prefix) {
  for (auto it = std::lower_bound(RowFolders_.begin(), RowFolders_.end(), prefix,
                                  [](const std::string&a, std::string_view b) { return a < b; });
       it != RowFolders_.end() && StartsWith(*it, prefix); ++it) {
    const size_t f = static_cast<size_t>(it - RowFolders_.begin());
    for (uint32_t i = FolderStart_[f]; i < FolderStart_[f + 1]; ++i)
      Mark(FolderRows_[i]);
  }
}

void ChangeTracker::Handle(const ChangeMonitor::Event& event) {
  if (event.Overflow) {
    MarkAll();
    return;
  }
  const auto watch = ByWatch_.find(event.Watch);
  if (watch == ByWatch_.end())
    return;
  const std::string path = watch->second;
  Folder& folder = Folders_[path];
  if (event.FolderGone) {
    // Everything below it; its watch is gone, and it is tried again.
    if (folder.Backup) {
      MarkAll();
    } else {
      MarkTree(path);
    }
    ByWatch_.erase(watch);
    folder.Watch = -1;
    NeedsRewatch_ = true;
    WatchLost_ = true;
    return;
  }
  if (event.Name.empty()) {
    MarkTree(path);  // the folder's own permissions or owner
    return;
  }
  if (folder.Backup) {
    if (!IsTemporaryName(event.Name)) {
      for (const size_t row : List_.RowsWithBackupName(event.Name))
        Mark(row);
    }
    return;
  }
  if (folder.RowFolder) {
    for (const size_t row : List_.FindSameFile(event.Name, path))
      Mark(row);
  }
  MarkTree(path + event.Name + "/");  // a folder of the rows' paths, come, gone or renamed
}

void ChangeTracker::Collect() {
  Follow();
  for (const ChangeMonitor::Event& event : Monitor_.Drain())
    Handle(event);
  if (NeedsRewatch_)
    Rewatch(std::exchange(WatchLost_, false));
}

void ChangeTracker::Settle(size_t row, bool otherNames) {
  if (row < Changed_.size())
    Changed_[row] = otherNames;
}

}  // namespace vostrelund
