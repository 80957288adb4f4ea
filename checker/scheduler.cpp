/*
 * Runs the checker's timed pass and handles pause, stop and saving. MainTimerTimer runs a pass
 * once unpaused ticks reach CheckInterval. SetPaused lets a pause hold only when pausing is
 * enabled or the interval is under 10, and shows the resulting state in the pause items, the tray
 * image and the caption. A failed save is reported through TellFailure and returned as false.
 */
#include "checker/checker.h"
#include "storage/messages.h"

namespace vostrelund {

void Checker::MainTimerTimer() {
  if (Paused)
    return;
  ++TimerTicks;
  const Settings& settings = Data_.CurrentSettings();
  // Paused ticks are not counted: with CheckInterval 60 on a one-second timer, the pass runs on
  // the sixtieth unpaused tick.
  if (TimerTicks < settings.CheckInterval)
    return;
  RunPass(settings.CheckDates, settings.CheckData, false, settings.ShowProgress, true);
  TimerTicks = 0;  // counted from the end of the pass
  Data_.RemoveDiscarded(kDiscardBudgetMs);
}

void Checker::SetPaused(bool paused) {
  const Settings& settings = Data_.CurrentSettings();
  std::string caption = kConfigCaption;
  if (settings.PausingEnabled || settings.CheckInterval < 10) {
    Paused = paused;
    Views_.Main.SetPauseChecked(paused);
    Views_.Main.SetTrayImage(paused ? 1 : 0);
    if (paused)
      caption += kPausedCaption;
  } else {
    Paused = false;
    Views_.Main.SetPauseChecked(false);
    Views_.Main.SetPauseEnabled(false);
    Views_.Main.SetTrayImage(0);
  }
  Views_.Config.SetCaption(caption);
}

void Checker::StopAndExit() {
  // Both saves run before the question, and their results are not checked, so the settings and the
  // list are written even when the stop is declined.
  SaveSettings();
  SaveList();
  Views_.MainTimer.Stop();
  if (CheckRunning)
    CheckCancelled = true;
  if (Views_.Questions.ConfirmStop()) {
    Views_.Main.Close();
    return;
  }
  Views_.MainTimer.Start();
  CheckCancelled = false;
}

void Checker::SettingsLoaded() {
  Views_.Config.SetViewLogEnabled(Data_.CurrentSettings().UseLog);
  // Reapplies the current pause against the loaded settings, which may clear it.
  SetPaused(Paused);
}

void Checker::FileCountChanged(size_t count) {
  Views_.Status.SetStatusText(kFileCountPanel, FileCountText(count));
}

bool Checker::SaveList() {
  const Status saved = Data_.SaveFileList();
  if (!saved.IsOk())
    Views_.Reports.TellFailure(ListUnsavedText(saved), kFatalErrorCaption);
  return saved.IsOk();
}

bool Checker::SaveSettings() {
  const Status saved = Data_.SaveSettings();
  if (!saved.IsOk())
    Views_.Reports.TellFailure(SettingsUnsavedText(saved), kFatalErrorCaption);
  return saved.IsOk();
}

void Checker::SettingsSaved() {
  Views_.Main.SetPauseEnabled(Data_.CurrentSettings().PausingEnabled);
}

}  // namespace vostrelund
