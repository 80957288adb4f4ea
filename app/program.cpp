#include "app/program.h"

#include "storage/messages.h"
#include "ui/name_collation.h"
#include "ui/window_tools.h"

namespace vostrelund {

Program::Program(const std::string& executable)
    : Messages([this] { return MessageOwner(); }),
      Policy(Messages),
      Data(FileLocations::FromExecutable(executable), LocaleNameOrder()),
      Changes(Data.Files(), Data.Locations().BackupFolder),
      AlertForm(CheckForm),
      Editor(Data),
      Commands(Data, Editor, Policy, Policy, MainForm, ConfigForm),
      Core(Data, {ConfigForm, Policy, Policy, ConfigForm, MainForm, MainForm, CheckForm, BackupForm, FixForm,
                  AlertForm}),
      LogForm(Data, Messages),
      SetupForm(Data, Core, LogForm, Autostart, Messages, AutostartEntry::CommandFor(executable)) {
  // Timer passes compare what the change events name, and the rest in full over ten minutes.
  Core.SetChangeTracker(&Changes);
  AlertForm.Attach(Core.Alerts());
  ConfigForm.Attach(Data, Commands, Core, Messages);
  ConfigForm.AttachDialogs(SetupForm, LogForm, AboutBox);
  MainForm.SetSetupForm(&SetupForm);
  // The main window first: the settings' pause state reaches both "&Pause" items. MainTimer runs from
  // here; its first tick comes once the event loop runs, and checks.
  MainForm.Attach(ConfigForm, AlertForm, Core);
  Data.SetListener(&Core);

  // What the configuration window does when it is created.
  if (const Status settings = Data.LoadSettings(); !settings.IsOk()) {
    Unread = SettingsUnreadableText(settings);
    return;
  }
  MainForm.Pause1->setEnabled(Data.CurrentSettings().PausingEnabled);
  if (const Status list = Data.LoadFileList(); !list.IsOk()) {
    Unread = ListUnreadableText(list);
    return;
  }
  ConfigForm.RefreshFileIcons();
  // What a killed run was writing is worth nothing, and no copy of this run is under way yet.
  Data.RemoveLeftoverFiles();
}

QWidget* Program::MessageOwner() {
  if (QDialog* modal = CurrentModal())
    return modal;
  for (QWidget* window : {static_cast<QWidget*>(&BackupForm), static_cast<QWidget*>(&FixForm),
                          static_cast<QWidget*>(&CheckForm)}) {
    if (window->isVisible())
      return window;
  }
  return &ConfigForm;
}

}  // namespace vostrelund
