#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace vostrelund {

// The windows, as the core sees them. The Qt windows implement these; tests implement them with
// recording fakes, so that nothing modal ever opens in a test. The daemon has none of them but what it
// needs to keep the core's state: its own implementations hold the texts and answer nothing.

enum StatusPanel { kFileCountPanel = 0, kStatusPanel = 1, kActivityPanel = 2 };

// The configuration window's status bar.
class StatusView {
 public:
  virtual ~StatusView() = default;
  virtual void SetStatusText(StatusPanel panel, const std::string& text) = 0;
};

// The main window's one-second timer. Starting a running timer changes nothing; starting a stopped one
// begins a fresh period.
class TimerView {
 public:
  virtual ~TimerView() = default;
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual bool IsActive() const = 0;
};

// The configuration window, beyond its status bar.
class ConfigWindowView {
 public:
  virtual ~ConfigWindowView() = default;
  // Whether it takes user input.
  virtual void SetEnabled(bool enabled) = 0;
  virtual void SetBusyCursor(bool busy) = 0;
  // Paint now: an operation that works through the list processes no events.
  virtual void Repaint() = 0;
  // The rows changed as a whole (rows added, removed or reloaded); the file icons are looked up again.
  virtual void RefreshFileIcons() = 0;
  // The selected rows, ascending.
  virtual std::vector<size_t> SelectedRows() const = 0;
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void SetViewLogEnabled(bool enabled) = 0;
};

// Where an operation hands what it could not do, at the moment it knows it: the desktop shows a message
// box, the daemon writes the journal and its log. Each text names every file with its reason.
class ReportView {
 public:
  virtual ~ReportView() = default;
  // A failure the user is to read before the operation goes on.
  virtual void TellFailure(const std::string& text, const std::string& caption) = 0;
  // A failure told without waiting for anyone: the guard goes on guarding meanwhile.
  virtual void TellNotice(const std::string& text, const std::string& caption) = 0;
};

// The questions an operation asks in the middle of a run, answered by the front end's policy: the
// desktop asks the user, in list order; the daemon decides by its rules and reports.
class QuestionPolicy {
 public:
  virtual ~QuestionPolicy() = default;
  // Backup now met a watched file that does not exist: true removes its row and copy.
  virtual bool RemoveMissingFile(const std::string& path) = 0;
  // Stop was asked for: true ends the program.
  virtual bool ConfirmStop() = 0;
  // Remove was asked for the selected rows: true removes them with their copies.
  virtual bool ConfirmRemove() = 0;
};

// One of the three progress windows (check, backup, fix): a line naming the file at work and a bar from
// 0 to 100. Every text and position is set; the window decides how often it paints.
class ProgressView {
 public:
  virtual ~ProgressView() = default;
  virtual void SetStatus(const std::string& text) = 0;
  virtual void SetProgress(int percent) = 0;
  virtual void Show() = 0;
  virtual void Close() = 0;
  virtual void Repaint() = 0;
  virtual bool IsVisible() const = 0;
};

// The alert dialog's controls. Its behaviour lives in AlertDialog.
class AlertDialogView {
 public:
  virtual ~AlertDialogView() = default;
  virtual void SetFixCaption(const std::string& caption) = 0;
  virtual void SetIgnoreCaption(const std::string& caption) = 0;
  virtual void SetFixEnabled(bool enabled) = 0;
  virtual void SetIgnoreEnabled(bool enabled) = 0;
  virtual void SetPauseEnabled(bool enabled) = 0;
  virtual void ClearRows() = 0;
  virtual void AddRow(const std::string& path, const std::string& alert) = 0;
  // Shows the dialog, not modal, on top and active; placed below the check window when that one shows.
  virtual void Show() = 0;
  virtual void Hide() = 0;
  virtual bool IsVisible() const = 0;
  virtual void StartTimer() = 0;  // the 100 ms countdown timer
  virtual void StopTimer() = 0;
  virtual void Repaint() = 0;
  // Plays a sound file once, asynchronously; silent when it cannot be played.
  virtual void PlaySound(const std::string& path) = 0;
};

// The hidden main window: its tray icon, the two "&Pause" menu items, and closing it (which ends the
// program).
class MainWindowView {
 public:
  virtual ~MainWindowView() = default;
  virtual void SetTrayImage(int index) = 0;
  // The check mark of both "&Pause" items, the tray menu's and the configuration window's.
  virtual void SetPauseChecked(bool checked) = 0;
  virtual void SetPauseEnabled(bool enabled) = 0;
  virtual void Close() = 0;
};

}  // namespace vostrelund
