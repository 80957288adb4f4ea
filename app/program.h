#pragma once

#include <string>

#include "checker/change_tracker.h"
#include "checker/checker.h"
#include "ui/dialog_policy.h"
#include "storage/autostart.h"
#include "storage/config_data.h"
#include "checker/list_commands.h"
#include "storage/watch_editor.h"
#include "ui/alert_form.h"
#include "ui/config_form.h"
#include "ui/log_form.h"
#include "ui/main_form.h"
#include "ui/message_boxes.h"
#include "ui/product_forms.h"
#include "ui/progress_forms.h"
#include "ui/setup_form.h"

namespace vostrelund {

// The program's windows and its core, created in the order of start-up: the main window first, since
// loading the settings applies the pause state to its menu and to the configuration window's; then the
// configuration window with the data it owns, which loads the settings and the list; then the others.
// Nothing is shown.
class Program {
 public:
  // `executable`: the program's own path, beside which it keeps its state.
  explicit Program(const std::string& executable);

  // The window that owns a message box opened now: the dialog or progress window of the operation that
  // asks, else the configuration window.
  QWidget* MessageOwner();

  TMainForm MainForm;
  TConfigForm ConfigForm;
  MessageBoxes Messages;
  DialogPolicy Policy;
  ConfigData Data;
  ChangeTracker Changes;
  TAboutBox AboutBox;
  TCheckForm CheckForm;
  TBackupForm BackupForm;
  TAlertForm AlertForm;
  TFixForm FixForm;
  WatchListEditor Editor;
  WatchListCommands Commands;
  Checker Core;
  TLogForm LogForm;
  AutostartEntry Autostart;
  TSetupForm SetupForm;

  // Why a state file that is there could not be read at start-up, in the words the user is told; empty
  // when both were read. The program then stops rather than guard an empty list and save it over the
  // user's.
  std::string Unread;
};

}  // namespace vostrelund
