#include "storage/config_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/file_system.h"
#include "storage/backup_store.h"
#include "storage/list_file.h"
#include "storage/messages.h"

namespace vostrelund {

ConfigData::ConfigData(FileLocations locations, NameOrder order, PathStyle style)
    : Locations_(std::move(locations)),
      Files_(std::move(order), style),
      Trees_(style) {
  CreateFolders(Locations_.BackupFolder, 0700);
  // A backup folder of an earlier version was open to everyone. The mode is changed on the folder opened
  // without following a link at its name: a link there must not get another folder closed or opened.
  if (File folder = File::OpenFolder(Locations_.BackupFolder); folder.IsOpen()) {
    if (const auto status = folder.Status();
        status && status->Owner == ::geteuid() && (status->Permissions & 077) != 0)
      folder.SetPermissions(status->Permissions & 0700);
  }
}

Status ConfigData::LoadSettings() {
  std::optional<Settings> stored;
  const Status read = ReadSettingsFile(Locations_.SettingsFile, stored);
  if (read.IsIoError()) {
    // The record in memory stays; at start-up that is the defaults, and the file is kept from them.
    if (!SettingsRead_) {
      Settings_ = DefaultSettings(CurrentFolder(), HomeFolder());
      UnreadSettings_ = read;
    }
  } else {
    Settings_ = stored ? std::move(*stored) : DefaultSettings(CurrentFolder(), HomeFolder());
    UnreadSettings_ = Status::Ok();
    SettingsRead_ = true;
  }
  if (Listener_ != nullptr)
    Listener_->SettingsLoaded();
  return read.IsIoError() ? read : Status::Ok();
}

Status ConfigData::SaveSettings() {
  Settings_.SettingsMagic = kSettingsMagic;
  const Status saved =
      UnreadSettings_.IsOk() ? WriteSettingsFile(Locations_.SettingsFile, Settings_) : UnreadSettings_;
  if (Listener_ != nullptr)
    Listener_->SettingsSaved();
  return saved;
}

Status ConfigData::LoadFileList() {
  if (Files_.InBatch())
    return Status::Ok();  // an add operation's rows are not yet merged: reloading would lose them
  WatchList loaded(Files_.Order(), Files_.Style());
  const Status read = ReadListFile(Locations_.ListFile, loaded);
  if (read.IsIoError()) {
    if (!ListRead_)
      UnreadList_ = read;
    return read;
  }
  // A missing file is an empty list.
  Files_.TakeRows(std::move(loaded));
  // A folder recorded before keeps the mount it had then: a mount put over it since is not trusted.
  Mounts_.RecordOnly(Files_.Folders());
  ListRead_ = true;
  UnreadList_ = Status::Ok();
  // A missing file of chosen folders is a list of an earlier version; one that cannot be read is kept
  // as it is, and told.
  const int trees = Trees_.Load(Locations_.ChosenFoldersFile);
  // The file may hold rows out of order or bytes the load dropped: the next save writes it afresh.
  SavedFile_.reset();
  ShowFileCount();
  if (trees != 0 && trees != ENOENT)
    return Status::IoError(Locations_.ChosenFoldersFile, trees);
  return Status::Ok();
}

Status ConfigData::SaveFileList() {
  const bool unchanged =
      SavedFile_ && Files_.Revision() == SavedRevision_ && IdentityOf(Locations_.ListFile) == SavedFile_;
  if (!unchanged) {
    const Status saved = UnreadList_.IsOk() ? WriteListFile(Locations_.ListFile, Files_) : UnreadList_;
    if (!saved.IsOk())
      return saved;
    RememberListFile();
  }
  if (const int error = Trees_.Save(Locations_.ChosenFoldersFile, Files_); error != 0)
    return Status::IoError(Locations_.ChosenFoldersFile, error);
  ShowFileCount();
  return Status::Ok();
}

void ConfigData::RememberListFile() {
  SavedRevision_ = Files_.Revision();
  SavedFile_ = IdentityOf(Locations_.ListFile);
}

std::string ConfigData::BackupPath(const std::string& fullPath) const {
  const size_t cut = fullPath.rfind(Files_.Style().Separator) + 1;  // npos + 1 == 0: no folder at all
  return Locations_.BackupFolder + Files_.BackupNameOf(std::string_view(fullPath).substr(cut),
                                                       std::string_view(fullPath).substr(0, cut));
}

size_t ConfigData::RemoveDiscarded(int budgetMs) {
  if (Discarded_.empty())
    return 0;
  const File folder = File::OpenFolder(Locations_.BackupFolder);
  const auto start = std::chrono::steady_clock::now();
  while (!Discarded_.empty()) {
    // Only what this run put there: a temporary name of the program's own.
    if (IsTemporaryName(Discarded_.back()))
      ::unlinkat(folder.Descriptor(), Discarded_.back().c_str(), 0);
    Discarded_.pop_back();
    if (std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(budgetMs))
      break;
  }
  return Discarded_.size();
}

size_t ConfigData::RemoveLeftoverFiles() {
  size_t removed = RemoveTemporaryFiles(File::OpenFolder(Locations_.BackupFolder));
  // The program's folder itself may be a link: the user's own setup.
  removed += RemoveTemporaryFiles(File::OpenFolder(Locations_.ProgramFolder + "."));
  // A watched folder is reached as every file in it is: never through a link.
  for (const std::string& folder : Files_.Folders())
    removed += RemoveTemporaryFiles(File::OpenFolderNoLinks(folder));
  return removed;
}

void ConfigData::ShowFileCount() {
  if (Listener_ != nullptr)
    Listener_->FileCountChanged(Files_.Size());
}

}  // namespace vostrelund
