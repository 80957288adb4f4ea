/*
 * Builds every window, the settings store, the watch-list editor and commands, and the checker,
 * then joins them as the program does. The main timer is stopped, so each test drives its own
 * ticks. Dialogs supplies queued file choices and answers, and records chooser titles and error
 * boxes. SiteFile writes a page under the temporary root, and Watch adds pages through the
 * configuration window's own button.
 */
#pragma once

// The real windows wired to the core as the program wires them, with scripted message boxes.
#include <gtest/gtest.h>

#include <QToolButton>
#include <filesystem>

#include "checker/checker.h"
#include "checker/list_commands.h"
#include "storage/watch_editor.h"
#include "ui/alert_form.h"
#include "ui/config_form.h"
#include "ui/main_form.h"
#include "ui/progress_forms.h"
#include "unit/test_support.h"

namespace vostrelund {

class Desktop : public ::testing::Test {
 protected:
  Desktop()
      : Data(FileLocations::FromExecutable(Root / "guard/vostrelund"), ByteOrder()),
        Alert(CheckForm),
        Editor(Data),
        Commands(Data, Editor, Policy, Policy, Main, Config),
        Guard(Data, {Config, Policy, Policy, Config, Main, Main, CheckForm, BackupForm, FixForm, Alert}) {
    Alert.Attach(Guard.Alerts());
    Config.Attach(Data, Commands, Guard, Dialogs);
    // Sound is switched off only after the settings are loaded, so the test's value is the one in
    // force.
    Data.LoadSettings();
    Data.CurrentSettings().UseSound = false;
    Main.Attach(Config, Alert, Guard);
    Main.MainTimer->stop();  // ticks are called by hand
  }
  ~Desktop() override {
    Alert.hide();
    Config.hide();
  }

  std::string SiteFile(const std::string& name, const std::string& content) {
    std::filesystem::create_directories(Root / "site");
    test::WriteAll(Root / ("site/" + name), content);
    return Root / ("site/" + name);
  }
  void Watch(const std::vector<std::string>& paths) {
    // The queued choice is what the chooser behind SpeedButton1 returns, so it must be pushed
    // before the click.
    Dialogs.FileChoices.push_back(paths);
    Config.findChild<QToolButton*>("SpeedButton1")->click();
  }
  QString Caption(const char* button) const { return Alert.findChild<QPushButton*>(button)->text(); }

  // Members are built in declaration order, so each must stay below everything its constructor
  // takes: Data before Editor, CheckForm before Alert, and all of them before Guard.
  test::TempDir Root;
  test::RecordingDialogs Dialogs;
  DialogPolicy Policy{Dialogs};
  TMainForm Main;
  TConfigForm Config;
  ConfigData Data;
  TCheckForm CheckForm;
  TBackupForm BackupForm;
  TAlertForm Alert;
  TFixForm FixForm;
  WatchListEditor Editor;
  WatchListCommands Commands;
  Checker Guard;
};

}  // namespace vostrelund
