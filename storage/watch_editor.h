#pragma once

#include <string>
#include <vector>

#include "storage/backup_store.h"
#include "storage/config_data.h"
#include "storage/folder_walk.h"
#include "storage/views.h"

namespace vostrelund {

// The three ways the user changes the watch list: Add file(s), Add folder structure and Remove. Adding a
// file makes its backup copy at once; removing it deletes the copy.
class WatchListEditor {
 public:
  WatchListEditor(ConfigData& data, DialogView& dialogs, TimerView& mainTimer, ConfigWindowView& window);

  // Add file(s): the chosen files, each with a fresh backup copy.
  void SpeedButton1Click();
  // Add folder structure: every file of the chosen folder and its sub-folders.
  void Addfolderstructure1Click();
  // Adds every regular file of one folder and, depth first, of its sub-folders. `folder` may end with
  // the separator (the root does). The rows keep the folder's real path, and nothing below it is reached
  // through a symbolic link.
  void AddFolderTree(const std::string& folder);
  // How many folders of a tree the walk keeps open at most: tests make it small.
  void SetHeldFolderLevels(size_t levels) { HeldLevels_ = levels; }
  // Remove: the selected rows and their backup copies, after a question.
  void Deletefile1Click();

 private:
  // Adds one file, opened by the caller (closed when it could not be opened, with its error), under its
  // real folder.
  void AddFile(const std::string& leaf, const std::string& folder, File source, BackupStore& store,
               CopyBuffer& buffer);
  // One message for every file that could not be given a backup copy of its own.
  void ReportRefused(const std::string& caption);
  // One message for every file and folder that was not added, each with its reason.
  void ReportNotAdded(const std::string& caption);
  // Gives the copies written so far their names; a file whose copy could not take its name is not added.
  void CommitCopies(BackupStore& store);

  std::vector<std::string> Refused_;
  // Files and folders that could not be read, and files whose copies failed, by the system's error.
  std::vector<Status> NotAdded_, NotCopied_;
  size_t HeldLevels_ = kHeldFolderLevels;

  ConfigData& Data_;
  DialogView& Dialogs_;
  TimerView& MainTimer_;
  ConfigWindowView& Window_;
};

}  // namespace vostrelund
