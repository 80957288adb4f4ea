#pragma once

#include <optional>
#include <string>

#include "platform/file_system.h"
#include "platform/path_walk.h"

#include "storage/backup_store.h"
#include "storage/chosen_folders.h"
#include "storage/file_locations.h"
#include "storage/settings.h"
#include "storage/watch_list.h"

namespace vostrelund {

// Told when the data change in ways a front end shows: facts, not windows.
class DataListener {
 public:
  virtual ~DataListener() = default;
  // After every load: the pause state is applied again and "View log" follows UseLog.
  virtual void SettingsLoaded() = 0;
  // After every save: both pause menu items follow PausingEnabled.
  virtual void SettingsSaved() = 0;
  // After every load and every save of the list.
  virtual void FileCountChanged(size_t count) = 0;
};

// What the configuration window owns: the three file locations, the settings record and the watch list,
// with the loads and saves of the settings file and the list file.
class ConfigData {
 public:
  // Creates the backup folder when it is missing (a failure shows later, when a copy cannot be made),
  // readable by nobody but the guard's user: copies keep their owners' files, secrets included.
  ConfigData(FileLocations locations, NameOrder order, PathStyle style = PathStyle::Native());

  const FileLocations& Locations() const { return Locations_; }
  Settings& CurrentSettings() { return Settings_; }
  const Settings& CurrentSettings() const { return Settings_; }
  WatchList& Files() { return Files_; }
  const WatchList& Files() const { return Files_; }
  // The folders chosen with Add folder structure, loaded and saved with the list.
  ChosenFolders& ChosenTrees() { return Trees_; }
  const ChosenFolders& ChosenTrees() const { return Trees_; }
  // Where the watched tree over a row's folder begins: from there down a link is damage to repair.
  size_t TreeTopLength(std::string_view folder) const { return Trees_.TreeTopLength(Files_, folder); }
  // The mount of every folder on the rows' folders' paths, as they were when the list was loaded or the
  // rows added: the fix writes nowhere else.
  const MountRecord& Mounts() const { return Mounts_; }
  void RecordMounts(const std::string& folder) { Mounts_.Record(folder); }
  void SetListener(DataListener* listener) { Listener_ = listener; }

  // The settings file, or the defaults when it is missing, short or carries another tag. A file that is
  // there but cannot be read is no reason for the defaults: the error comes back (the caller tells it),
  // the defaults stand in for the run, and no save writes over the file.
  Status LoadSettings();
  // Writes the settings; on failure the record in memory stays in force and the error comes back, for the
  // caller to tell.
  Status SaveSettings();
  // Replaces the rows by those of the list file; a missing file is an empty list. A file that cannot be
  // read whole leaves the rows as they were and comes back as an error (the caller tells it); when no
  // list was ever read, no save writes over the file.
  Status LoadFileList();
  // Writes the whole list; on failure keeps the old file whole and returns the error (the file and the
  // reason), for the caller to tell. A list that has not changed since it was last written,
  // to a file that is still the one written, is not written again: every check pass saves, and a large
  // list would otherwise be rewritten every second.
  Status SaveFileList();

  // The backup copy of a watched file, by path, as the list stands.
  std::string BackupPath(const std::string& fullPath) const;
  // The backup folder, opened for one operation.
  BackupStore OpenBackupStore() {
    BackupStore store(Locations_.BackupFolder);
    store.DiscardInto(&Discarded_);
    return store;
  }
  // Removes old backup copies that new ones replaced, as many as `budgetMs` milliseconds allow: done a
  // little at a time between check passes, the operation that replaced them need not wait for it.
  // Returns how many are left.
  size_t RemoveDiscarded(int budgetMs);

  // Removes the temporary files that a killed run left behind: in the backup folder, beside the state
  // files and in the folders of the watched files. Returns how many.
  size_t RemoveLeftoverFiles();

 private:
  void ShowFileCount();
  void RememberListFile();

  FileLocations Locations_;
  DataListener* Listener_ = nullptr;
  Settings Settings_;
  WatchList Files_;
  ChosenFolders Trees_;
  MountRecord Mounts_;
  std::vector<std::string> Discarded_;  // old copies in the backup folder, under temporary names
  // Why a state file that is there could not be read, while nothing has been read of it: it must not be
  // written over with what stands in for it.
  Status UnreadList_, UnreadSettings_;
  bool ListRead_ = false, SettingsRead_ = false;
  // The list as it was last written.
  uint64_t SavedRevision_ = 0;
  std::optional<FileIdentity> SavedFile_;
};

}  // namespace vostrelund
