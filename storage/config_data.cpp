#include "storage/config_data.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "platform/file_system.h"
#include "storage/backup_store.h"
#include "storage/list_file.h"

namespace vostrelund {

ConfigData::ConfigData(FileLocations locations, NameOrder order, StatusView& status, DialogView& dialogs,
                       PathStyle style)
    : Locations_(std::move(locations)), Status_(status), Dialogs_(dialogs), Files_(std::move(order), style),
      Trees_(style) {
  CreateFolders(Locations_.BackupFolder, 0700);
  // A backup folder of an earlier version was open to everyone.
  if (File folder = File::OpenFolder(Locations_.BackupFolder); folder.IsOpen()) {
    if (const auto status = folder.Status();
        status && status->Owner == ::geteuid() && (status->Permissions & 077) != 0)
      folder.SetPermissions(status->Permissions & 0700);
  }
  Status_.SetStatusText(kStatusPanel, "Status: [Unchecked]");
}

void ConfigData::LoadSettings() {
  if (std::optional<Settings> stored = ReadSettingsFile(Locations_.SettingsFile)) {
    Settings_ = std::move(*stored);
  } else {
    Settings_ = DefaultSettings(CurrentFolder(), HomeFolder());
  }
  if (Listener_ != nullptr)
    Listener_->SettingsLoaded();
}

bool ConfigData::SaveSettings() {
  Settings_.SettingsMagic = kSettingsMagic;
  const bool saved = WriteSettingsFile(Locations_.SettingsFile, Settings_);
  if (Listener_ != nullptr)
    Listener_->SettingsSaved();
  return saved;
}

void ConfigData::LoadFileList() {
  if (Files_.InBatch())
    return;  // an add operation's rows are not yet merged: reloading would lose them
  Files_.Clear();
  Status_.SetStatusText(kFileCountPanel, " 0 file(s)");
  ReadListFile(Locations_.ListFile, Files_);  // a missing file is an empty list
  // A missing file is a list of an earlier version; one that cannot be read is kept as it is.
  Trees_.Load(Locations_.ChosenFoldersFile);
  // The file may hold rows out of order or bytes the load dropped: the next save writes it afresh.
  SavedFile_.reset();
  ShowFileCount();
}

bool ConfigData::SaveFileList() {
  const bool unchanged =
      SavedFile_ && Files_.Revision() == SavedRevision_ && IdentityOf(Locations_.ListFile) == SavedFile_;
  if (!unchanged) {
    if (!WriteListFile(Locations_.ListFile, Files_)) {
      Dialogs_.ShowError("Error: Vostrelund cannot save your file list", "Fatal error!");
      return false;
    }
    RememberListFile();
  }
  if (Trees_.Save(Locations_.ChosenFoldersFile, Files_) != 0) {
    Dialogs_.ShowError("Error: Vostrelund cannot save your file list", "Fatal error!");
    return false;
  }
  ShowFileCount();
  return true;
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
  removed += RemoveTemporaryFiles(File::OpenFolder(Locations_.ProgramFolder));
  // A watched folder is reached as every file in it is: never through a link.
  for (const std::string& folder : Files_.Folders())
    removed += RemoveTemporaryFiles(File::OpenFolderNoLinks(folder));
  return removed;
}

void ConfigData::ShowFileCount() {
  std::string text = " ";  // built up in steps: GCC 12 warns falsely on " " + std::to_string(...)
  text += std::to_string(Files_.Size());
  text += " file(s)";
  Status_.SetStatusText(kFileCountPanel, text);
}

}  // namespace vostrelund
