#pragma once

#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "checker/views.h"
#include "storage/config_data.h"
#include "storage/messages.h"
#include "storage/watch_list.h"
#include "ui/dialog_policy.h"

namespace vostrelund {
// Readable rows in failure messages.
void PrintTo(const WatchedFile& row, std::ostream* out);
}  // namespace vostrelund

namespace vostrelund::test {

// A fresh folder under the system's temp folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The folder's path, ending with '/'.
  const std::string& Path() const { return Path_; }
  std::string operator/(const std::string& name) const { return Path_ + name; }

 private:
  std::string Path_;
};

std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& bytes);
// Bytes that differ from position to position, so a misplaced chunk shows.
std::string PatternBytes(size_t size, unsigned seed = 1);
// Names in a folder, hidden ones included, sorted.
std::vector<std::string> ListFolder(const std::string& folder);
// A file of `size` bytes that holds `pieces` (offset, bytes) and holes everywhere else.
void WriteSparse(const std::string& path, uint64_t size,
                 const std::vector<std::pair<uint64_t, std::string>>& pieces);
// What a file takes on its disk (st_blocks), in bytes.
uint64_t AllocatedBytes(const std::string& path);

// The user a site's files often belong to in tests that give files away (as root).
inline constexpr uid_t kNobody = 65534;
// What lstat says of a path; a failure fails the test.
struct stat StatOf(const std::string& path);
// Everything a folder tree holds, entry by entry (inode, mode, owner, stamp and the bytes of each file):
// any write, creation, removal or change of owner shows.
std::map<std::string, std::string> Snapshot(const std::string& folder);

// A file some levels of folders deep, each level made inside the one above, so that its path may be longer
// than the system takes in one call. Returns the file's full path.
std::string MakeDeepFile(const std::string& base, const std::vector<std::string>& folders,
                         const std::string& leaf, const std::string& content);
// The bytes of a file of any path length, reached without following links; empty when it cannot be read.
std::string ReadAllDeep(const std::string& path);
// Removes a folder with everything in it, however deep, never following a link.
void RemoveTree(const std::string& path);

// While it lives, a process running as root loses the rights that pass over permission bits and owners,
// so that a folder's mode binds it as it binds any user. For another user it does nothing: the modes bind
// already.
class WithoutRootOverrides {
 public:
  WithoutRootOverrides();
  ~WithoutRootOverrides();

 private:
  bool Dropped_ = false;
  uint32_t Saved_[2] = {0, 0};
};

// A small file system of its own mounted on an existing folder for the test's life: a disk that can be
// filled. Only where the process may mount one (root, in a mount namespace it makes for itself).
class SmallDisk {
 public:
  SmallDisk(const std::string& folder, size_t bytes);
  ~SmallDisk();
  bool Mounted() const { return Mounted_; }

 private:
  std::string Folder_;
  bool Mounted_ = false;
};

// Moves this process, once, into a mount namespace of its own, so that its mounts stay its own: true when
// it is in one. Mount ids change with the move: whatever records them must do so after it.
bool OwnMountNamespace();

// A bind mount of one file or folder onto another for the object's life, where the process may mount.
class BindMount {
 public:
  BindMount(const std::string& from, const std::string& onto);
  ~BindMount();
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  bool Mounted() const { return Mounted_; }

 private:
  std::string Onto_;
  bool Mounted_ = false;
};

// Limits the size of any file this process writes, as a full disk would: writes past it fail with
// EFBIG instead of raising SIGXFSZ.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();

 private:
  rlimit Saved_{};
};

// While it lives, the soft limit of open descriptors is `soft` (never above the hard one).
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft);
  ~DescriptorLimit();

 private:
  rlimit Saved_{};
};

// The descriptors this process has open.
size_t OpenDescriptors();

struct RecordingStatus : StatusView {
  void SetStatusText(StatusPanel panel, const std::string& text) override { Panels[panel] = text; }
  std::map<int, std::string> Panels;
};

// Every modal dialog the core opens, recorded, with answers scripted in advance. A question or chooser
// that finds no answer left fails the test.
struct RecordingDialogs : DialogView {
  struct Message {
    std::string Text;
    std::string Caption;
    friend bool operator==(const Message&, const Message&) = default;
    friend void PrintTo(const Message& m, std::ostream* out) {
      *out << "{\"" << m.Text << "\", \"" << m.Caption << "\"}";
    }
  };
  void ShowError(const std::string& text, const std::string& caption) override;
  void ShowNotice(const std::string& text, const std::string& caption) override {
    Notices.push_back({text, caption});
  }
  bool AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon,
                bool yesIsDefault) override;
  std::vector<std::string> ChooseFiles(const std::string& title, const std::string& filter) override;
  std::string ChooseFolder(const std::string& title) override;

  std::vector<Message> Errors;
  std::vector<Message> Notices;  // boxes that do not wait
  std::vector<Message> Questions;
  std::vector<bool> QuestionDefaultsYes;
  std::vector<std::string> ChooserTitles;
  std::vector<bool> Answers;                          // taken from the front
  std::vector<std::vector<std::string>> FileChoices;  // taken from the front
  std::vector<std::string> FolderChoices;             // taken from the front
  // Runs when a message box opens: its nested event loop may deliver timer ticks.
  std::function<void()> WhileOpen;
};

// The data's news as the configuration window shows them: the file count in its panel.
struct PanelListener : DataListener {
  explicit PanelListener(RecordingStatus& status) : Panels(status) {}
  void SettingsLoaded() override { ++Loaded; }
  void SettingsSaved() override { ++Saved; }
  void FileCountChanged(size_t count) override { Panels.Panels[kFileCountPanel] = FileCountText(count); }
  RecordingStatus& Panels;
  int Loaded = 0;
  int Saved = 0;
};

struct FakeTimer : TimerView {
  void Start() override {
    Active = true;
    ++Starts;
  }
  void Stop() override {
    Active = false;
    ++Stops;
  }
  bool IsActive() const override { return Active; }
  bool Active = true;
  int Starts = 0;
  int Stops = 0;
};

struct FakeConfigWindow : ConfigWindowView {
  void SetEnabled(bool enabled) override { Enabled = enabled; }
  void SetBusyCursor(bool busy) override { Busy = busy; }
  void Repaint() override { ++Repaints; }
  void RefreshFileIcons() override { ++IconRefreshes; }
  std::vector<size_t> SelectedRows() const override { return Selected; }
  void SetCaption(const std::string& caption) override { Caption = caption; }
  void SetViewLogEnabled(bool enabled) override { ViewLogEnabled = enabled; }

  bool Enabled = true;
  bool Busy = false;
  int Repaints = 0;
  int IconRefreshes = 0;
  std::vector<size_t> Selected;
  std::string Caption;
  bool ViewLogEnabled = false;
};

}  // namespace vostrelund::test
