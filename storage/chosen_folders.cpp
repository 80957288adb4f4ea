#include "storage/chosen_folders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vostrelund {

namespace {
constexpr size_t kReadChunk = 65000;
}  // namespace

bool IsTreeTop(std::string_view folder, const PathStyle& style) {
  const char separator = style.Separator;
  if (folder.size() < 2 || folder.back() != separator ||
      folder.find(style.ListFieldTerminator) != std::string_view::npos)
    return false;
  // The root's own level: nothing before the first separator on POSIX, a drive ("C:") on Windows.
  size_t at = folder.find(separator);
  if ((separator == '/') != (at == 0))
    return false;
  ++at;
  if (at >= folder.size())
    return false;  // the root itself: every link of the machine would be the guard's to replace
  while (at < folder.size()) {
    const size_t end = folder.find(separator, at);
    const std::string_view level = folder.substr(at, end - at);
    if (level.empty() || level == "." || level == "..")
      return false;
    at = end + 1;
  }
  return true;
}

std::string ChosenFoldersBytes(const std::vector<std::string>& folders, const PathStyle& style) {
  std::string bytes;
  for (const std::string& folder : folders) {
    bytes += folder;
    bytes += style.ListFieldTerminator;
  }
  return bytes;
}

int ReadChosenFoldersFile(const std::string& path, const PathStyle& style, std::vector<std::string>& into) {
  into.clear();
  File file = File::OpenForReading(path);
  if (!file.IsOpen())
    return file.Error() != 0 ? file.Error() : EIO;
  std::string bytes;
  std::vector<char> chunk(kReadChunk);
  int error = 0;
  for (;;) {
    const ssize_t n = file.ReadFull(chunk.data(), chunk.size());
    if (n < 0) {
      error = file.Error() != 0 ? file.Error() : EIO;
      break;
    }
    bytes.append(chunk.data(), static_cast<size_t>(n));
    if (static_cast<size_t>(n) < chunk.size())
      break;
  }
  // Only whole entries: a cut can never leave a shorter folder that still ends with its terminator.
  size_t at = 0;
  for (size_t end; (end = bytes.find(style.ListFieldTerminator, at)) != std::string::npos; at = end + 1) {
    const std::string_view folder = std::string_view(bytes).substr(at, end - at);
    if (IsTreeTop(folder, style))
      into.emplace_back(folder);
  }
  return error;
}

int WriteChosenFoldersFile(const std::string& path, const std::vector<std::string>& folders,
                           const PathStyle& style) {
  ReplacementFile file;
  if (!file.Create(path))
    return file.Error() != 0 ? file.Error() : EIO;
  const std::string bytes = ChosenFoldersBytes(folders, style);
  if (!file.Stream().WriteAll(bytes.data(), bytes.size()))
    return file.Stream().Error() != 0 ? file.Stream().Error() : EIO;
  if (!file.Commit(true))
    return file.Error() != 0 ? file.Error() : EIO;
  return 0;
}

bool ChosenFolders::Add(std::string_view folder) {
  if (!IsTreeTop(folder, Style_))
    return false;
  Folders_.emplace(folder);
  return true;
}

size_t ChosenFolders::TreeTopLength(const WatchList& list, std::string_view folder) const {
  const size_t listTop = list.TreeTopLength(folder);
  if (Folders_.empty())
    return listTop;
  // A chosen folder counts only for the rows it holds: a prefix of the row's folder, level by level.
  for (size_t cut = folder.find(Style_.Separator); cut != std::string_view::npos && cut + 1 < listTop;
       cut = folder.find(Style_.Separator, cut + 1)) {
    if (Folders_.find(folder.substr(0, cut + 1)) != Folders_.end())
      return cut + 1;
  }
  return listTop;
}

int ChosenFolders::Load(const std::string& path) {
  std::vector<std::string> read;
  const int error = ReadChosenFoldersFile(path, Style_, read);
  Folders_.clear();
  Folders_.insert(read.begin(), read.end());
  ReadError_ = error == ENOENT ? 0 : error;
  Saved_.reset();
  SavedFile_.reset();
  if (error == 0) {
    // What the file holds, so that the first save after a load writes only what changed.
    Saved_ = std::vector<std::string>(Folders_.begin(), Folders_.end());
    SavedFile_ = IdentityOf(path);
  }
  return error;
}

int ChosenFolders::Save(const std::string& path, const WatchList& list) {
  if (list.InBatch())
    return 0;  // the rows of a tree being added are not merged yet: its folder would look unused
  if (!Folders_.empty()) {
    std::vector<std::string> rowFolders = list.Folders();
    std::sort(rowFolders.begin(), rowFolders.end());
    for (auto it = Folders_.begin(); it != Folders_.end();) {
      // The row folders that start with this one sort at or right after it.
      const auto first = std::lower_bound(rowFolders.begin(), rowFolders.end(), *it);
      const bool holdsRow = first != rowFolders.end() && first->compare(0, it->size(), *it) == 0;
      it = holdsRow ? std::next(it) : Folders_.erase(it);
    }
  }
  if (ReadError_ != 0)
    return 0;  // never written over with what could not be read
  std::vector<std::string> folders(Folders_.begin(), Folders_.end());
  if (Saved_ && *Saved_ == folders && IdentityOf(path) == SavedFile_)
    return 0;
  if (!Saved_ && folders.empty() && !FileExists(path))
    return 0;  // a list that never had a chosen folder keeps the state folder as it was
  const int error = WriteChosenFoldersFile(path, folders, Style_);
  if (error != 0)
    return error;
  Saved_ = std::move(folders);
  SavedFile_ = IdentityOf(path);
  return 0;
}

}  // namespace vostrelund
