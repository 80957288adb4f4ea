/*
 * A do-nothing implementation of every view the checker is given, and a bundle that builds the
 * checker's data, list editor and core over it. NullViews keeps only what the benchmarks read
 * back: the texts of errors and notices, the count of alert rows, and whether the alert window is
 * shown. Guard's members are built in declaration order, so the views and the policy exist before
 * the data, editor and core that are handed them.
 */
#pragma once

#include <string>
#include <vector>

#include "checker/checker.h"
#include "ui/dialog_policy.h"
#include "checker/list_commands.h"
#include "storage/watch_editor.h"

namespace vostrelund::bench {

// Windows that show nothing: the benchmarks measure the work, not the painting.
struct NullViews : StatusView,
                   DialogView,
                   TimerView,
                   ConfigWindowView,
                   ProgressView,
                   AlertDialogView,
                   MainWindowView {
  void SetStatusText(StatusPanel, const std::string&) override {}
  void ShowError(const std::string& text, const std::string&) override { Errors.push_back(text); }
  // Notices go to Errors as well, so one list holds every message the core would have shown.
  void ShowNotice(const std::string& text, const std::string&) override { Errors.push_back(text); }
  // Every question is answered no, whatever the default asked for.
  bool AskYesNo(const std::string&, const std::string&, MessageIcon, bool) override { return false; }
  std::vector<std::string> ChooseFiles(const std::string&, const std::string&) override { return {}; }
  std::string ChooseFolder(const std::string&) override { return {}; }
  void Start() override {}
  void Stop() override {}
  // The timer always reports itself active.
  bool IsActive() const override { return true; }
  void SetEnabled(bool) override {}
  void SetBusyCursor(bool) override {}
  void Repaint() override {}
  void RefreshFileIcons() override {}
  std::vector<size_t> SelectedRows() const override { return {}; }
  void SetCaption(const std::string&) override {}
  void SetViewLogEnabled(bool) override {}
  void SetStatus(const std::string&) override {}
  void SetProgress(int) override {}
  void Show() override { Shown = true; }
  void Close() override { Shown = false; }
  bool IsVisible() const override { return Shown; }
  void SetFixCaption(const std::string&) override {}
  void SetIgnoreCaption(const std::string&) override {}
  void SetFixEnabled(bool) override {}
  void SetIgnoreEnabled(bool) override {}
  void SetPauseEnabled(bool) override {}
  void ClearRows() override {}
  // Each alert row adds one; a benchmark compares the count before and after a pass to tell
  // whether a change was found.
  void AddRow(const std::string&, const std::string&) override { ++Alerts; }
  void Hide() override { Shown = false; }
  void StartTimer() override {}
  void StopTimer() override {}
  void PlaySound(const std::string&) override {}
  void SetTrayImage(int) override {}
  void SetPauseChecked(bool) override {}

  std::vector<std::string> Errors;
  int Alerts = 0;
  bool Shown = false;
};

// The program's core over windows that show nothing, keeping its state in programFolder as the program
// keeps it beside itself.
struct Guard {
  // Names are kept in byte order, and the settings are loaded from the program folder at once; the
  // file list is not loaded here.
  explicit Guard(const std::string& programFolder)
      : Data(FileLocations::FromExecutable(programFolder + "/vostrelund"), ByteOrder()),
        Editor(Data),
        Core(Data, {Views, Policy, Policy, Views, Views, Views, Views, Views, Views, Views}) {
    Data.LoadSettings();
  }
  NullViews Views;
  // Built over Views, so it must be declared after it.
  DialogPolicy Policy{Views};
  ConfigData Data;
  WatchListEditor Editor;
  Checker Core;
};

}  // namespace vostrelund::bench
