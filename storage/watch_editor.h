#pragma once

#include <string>
#include <vector>

#include "storage/backup_store.h"
#include "storage/config_data.h"
#include "storage/folder_walk.h"

namespace vostrelund {

// What an add did with each file it was given.
struct AddReport {
  std::vector<std::string> Added;  // full paths, each with a fresh backup copy
  // Files and folders that could not be read, and files whose copies failed, by the system's error.
  std::vector<Status> NotAdded, NotCopied;
  // Files that would have shared a backup copy with another watched file.
  std::vector<std::string> Refused;
  std::vector<std::string> AlreadyWatched;  // left as they were (see SetKeepListed)
  bool TreeOpened = false;  // Add folder structure: the chosen folder could be opened and was walked
  // The one message for every file and folder not added, each with its reason; empty when all were.
  std::string NotAddedText() const;
  // The one message for the files refused a copy of their own; empty when none was.
  std::string RefusedText() const;
  bool AddedEverything() const { return NotAdded.empty() && NotCopied.empty() && Refused.empty(); }
};

// What a removal did: the list without the rows is saved before their copies go.
struct RemoveReport {
  std::vector<std::string> Removed;  // full paths
  Status ListSaved;                  // not Ok: the list could not be saved and the rows stay
  std::vector<Status> Undeleted;     // copies that could not be removed
};

// The ways the watch list changes: Add file(s), Add folder structure and Remove. Adding a file makes its
// backup copy at once; removing it deletes the copy. The front end chooses the paths and shows the reports.
class WatchListEditor {
 public:
  explicit WatchListEditor(ConfigData& data);

  // Each file, with a fresh backup copy. The list is not saved: the caller saves it.
  AddReport AddFiles(const std::vector<std::string>& paths);
  // Every regular file of one folder and, depth first, of its sub-folders. `folder` may end with the
  // separator (the root does). The rows keep the folder's real path, and nothing below it is reached
  // through a symbolic link. The list is not saved.
  AddReport AddFolderTree(const std::string& folder);
  // Whether a file already on the list keeps its row and copy when it is added again. The configuration
  // window's adds make a fresh copy (the user chose the file as it is now); a command that may be
  // repeated must leave it alone, or repeating it would accept whatever damage came meanwhile.
  void SetKeepListed(bool keep) { KeepListed_ = keep; }
  // How many folders of a tree the walk keeps open at most: tests make it small.
  void SetHeldFolderLevels(size_t levels) { HeldLevels_ = levels; }
  // The rows and their backup copies. The list without them is saved first; when it cannot be, the rows
  // stay.
  RemoveReport RemoveRows(const std::vector<size_t>& rows);

 private:
  // Adds one file, opened by the caller (closed when it could not be opened, with its error), under its
  // real folder. `prepared`, when given, is its copy written ahead under `preparedName`: taken when that
  // is still the name its copy gets, else written again.
  void AddFile(const std::string& leaf, const std::string& folder, File source, BackupStore& store,
               CopyBuffer& buffer, PreparedCopy* prepared = nullptr, const std::string& preparedName = {});
  // The files and failures an add meets, each taking its turn in the order met while the copies of the
  // files after it are written ahead.
  struct AddQueue;
  void Enqueue(AddQueue& queue, const std::string& leaf, const std::string& folder, File source);
  void EnqueueFailure(AddQueue& queue, Status failure);
  // Takes the oldest files and failures in their turn until `left` wait.
  void TakeQueued(AddQueue& queue, size_t left);
  // Gives the copies written so far their names; a file whose copy could not take its name is not added.
  void CommitCopies(BackupStore& store);

  AddReport Report_;
  size_t HeldLevels_ = kHeldFolderLevels;
  bool KeepListed_ = false;
  ConfigData& Data_;
};

}  // namespace vostrelund
