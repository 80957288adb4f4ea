#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/path_style.h"
#include "storage/watch_list.h"

namespace vostrelund {

// The folders the user chose with Add folder structure, each the real path of a tree's top, ending with
// the separator. A row keeps only its own folder, so without them the top of a tree whose files all lie
// deeper down is lost, and a link put in place of a folder between the two could never be repaired.
//
// They are kept beside the list, in a file of their own (the list file's format stays as it is): every
// folder's bytes followed by the list's field terminator, in byte order, nothing else.
//
// What the fix may replace grows with every folder here, so an entry is trusted only as far as it must
// be: only a well-formed absolute folder below the root (never the root itself, never a "." or ".."
// level), and only as the top of the rows it holds.
class ChosenFolders {
 public:
  explicit ChosenFolders(PathStyle style = PathStyle::Native()) : Style_(style) {}

  // Remembers a tree's top. False, and nothing remembered, for a path that cannot be one.
  bool Add(std::string_view folder);
  const std::set<std::string, std::less<>>& Folders() const { return Folders_; }
  void Clear() { Folders_.clear(); }

  // Where the tree over a row's folder begins, in bytes of the path: the shortest chosen folder that
  // holds it, or the list's own top (the shortest folder of a row that holds it) when that is shorter or
  // no chosen folder holds it.
  size_t TreeTopLength(const WatchList& list, std::string_view folder) const;

  // Replaces the folders by those of the file. Returns 0 when the file was read whole, ENOENT when there
  // is none (a list of an earlier version: no folder chosen), else the error number of what failed.
  // After a failure the folders read whole before it are kept, and the file is not written over until it
  // has been read whole again.
  int Load(const std::string& path);
  // Forgets the folders that hold no row of the list, then writes the file unless it already holds
  // exactly these folders. Returns 0 when the file holds them, or when it is kept as it was because it
  // could not be read (ReadError() says why); else the error number of the failed write, and the old
  // file is as it was.
  int Save(const std::string& path, const WatchList& list);
  // The error of the last load that failed for another reason than a missing file; 0 otherwise.
  int ReadError() const { return ReadError_; }

 private:
  PathStyle Style_;
  std::set<std::string, std::less<>> Folders_;
  int ReadError_ = 0;
  // What the file holds as last read or written, so that an unchanged set is not written again.
  std::optional<std::vector<std::string>> Saved_;
  std::optional<FileIdentity> SavedFile_;
};

// Whether a path may stand as the top of a chosen tree: absolute, ending with the separator, below the
// root, with no empty, "." or ".." level and no terminator byte.
bool IsTreeTop(std::string_view folder, const PathStyle& style);

// The file's bytes for a set of folders.
std::string ChosenFoldersBytes(const std::vector<std::string>& folders, const PathStyle& style);

// Reads the file into `into` (cleared first): 0 when read whole, ENOENT when it does not exist, else the
// error number. Entries that cannot be a tree's top, and bytes after the last terminator, are left out.
int ReadChosenFoldersFile(const std::string& path, const PathStyle& style, std::vector<std::string>& into);
// Writes the file through a temporary file renamed over the old one, durably: 0, or the error number of
// the step that failed, the old file being then as it was.
int WriteChosenFoldersFile(const std::string& path, const std::vector<std::string>& folders,
                           const PathStyle& style);

}  // namespace vostrelund
