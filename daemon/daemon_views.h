#pragma once

#include <functional>
#include <string>
#include <vector>

#include "checker/views.h"

namespace vostrelund {

// The windows the core drives, for a guard that has none: each keeps the state the core gives it (the
// status texts, the timers, whether the alert "dialog" is up) so that the daemon's loop and its commands
// read it. Failures told go to the reporter and to the reply of the command that caused them; questions
// are answered by the daemon's rules: a missing file keeps its row (Backup now is run with KeepRow, which
// asks nothing), stop and remove go ahead (the command line asked for them).

// The alert dialog: whether it is up and its countdown runs.
class DaemonAlertView : public AlertDialogView {
 public:
  void SetFixCaption(const std::string&) override {}
  void SetIgnoreCaption(const std::string&) override {}
  void SetFixEnabled(bool) override {}
  void SetIgnoreEnabled(bool) override {}
  void SetPauseEnabled(bool) override {}
  void ClearRows() override {}
  void AddRow(const std::string&, const std::string&) override {}
  void Show() override { Visible = true; }
  void Hide() override { Visible = false; }
  bool IsVisible() const override { return Visible; }
  void StartTimer() override { TimerActive = true; }
  void StopTimer() override { TimerActive = false; }
  void Repaint() override {}
  void PlaySound(const std::string&) override {}

  bool Visible = false;
  bool TimerActive = false;
};

// The three progress windows. Every row of a long operation passes here: the daemon's loop keeps its
// watchdog fed from it.
class DaemonProgress : public ProgressView {
 public:
  void SetStatus(const std::string&) override {
    if (OnProgress)
      OnProgress();
  }
  void SetProgress(int) override {}
  void Show() override {}
  void Close() override {}
  void Repaint() override {}
  bool IsVisible() const override { return false; }

  std::function<void()> OnProgress;
};

class DaemonViews : public StatusView,
                    public TimerView,
                    public ConfigWindowView,
                    public MainWindowView,
                    public ReportView,
                    public QuestionPolicy {
 public:
  // StatusView
  void SetStatusText(StatusPanel panel, const std::string& text) override { Panels[panel] = text; }
  // TimerView: the main timer, ticked by the daemon's loop once a second while active.
  void Start() override { TimerActive = true; }
  void Stop() override { TimerActive = false; }
  bool IsActive() const override { return TimerActive; }
  // ConfigWindowView: nothing to show.
  void SetEnabled(bool) override {}
  void SetBusyCursor(bool) override {}
  void Repaint() override {}
  void RefreshFileIcons() override {}
  std::vector<size_t> SelectedRows() const override { return {}; }
  void SetCaption(const std::string&) override {}
  void SetViewLogEnabled(bool) override {}
  // MainWindowView
  void SetTrayImage(int) override {}
  void SetPauseChecked(bool) override {}
  void SetPauseEnabled(bool) override {}
  void Close() override { CloseAsked = true; }
  // ReportView
  void TellFailure(const std::string& text, const std::string& caption) override { Tell(text, caption); }
  void TellNotice(const std::string& text, const std::string& caption) override { Tell(text, caption); }
  // QuestionPolicy
  bool RemoveMissingFile(const std::string&) override { return false; }
  bool ConfirmStop() override { return true; }
  bool ConfirmRemove() override { return true; }

  std::string Panels[3];
  bool TimerActive = true;
  bool CloseAsked = false;
  DaemonAlertView Alert;
  DaemonProgress Progress;
  // What was told since the last command took it.
  std::vector<std::string> Told;
  std::function<void(const std::string& text, const std::string& caption)> OnTold;

 private:
  void Tell(const std::string& text, const std::string& caption) {
    Told.push_back(caption + ": " + text);
    if (OnTold)
      OnTold(text, caption);
  }
};

}  // namespace vostrelund
