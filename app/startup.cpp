#include "app/startup.h"

#include <QMessageBox>
#include <QSystemTrayIcon>
#include <cstdio>
#include <exception>

#include "app/application.h"
#include "app/program.h"
#include "app/single_instance.h"
#include "platform/file_system.h"
#include "storage/file_locations.h"
#include "storage/messages.h"
#include "ui/message_boxes.h"
#include "ui/product_forms.h"

namespace vostrelund {

namespace {

int RunStarted(Application& app) {
  {
    // Shown modally, and gone, before any other window exists.
    TSplashForm splash;
    splash.exec();
  }
  Program program(ExecutablePath());
  if (!program.Unread.empty()) {
    // Told where a desktop user looks and where a session's log keeps it; the file is left as it is.
    const std::string text = program.Unread + "\n" + kStoppedUnreadText;
    std::fprintf(stderr, "vostrelund: %s\n", text.c_str());
    program.Messages.ShowError(text, kFatalErrorCaption);
    return 0;
  }
  // Nothing is shown: the program lives as its notification-area icon. Without one, the configuration
  // window is the way in.
  const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
  program.ConfigForm.SetTrayAvailable(tray);
  if (!tray)
    program.ConfigForm.show();
  return app.exec();
}

}  // namespace

int RunVostrelund(const char* programName) {
  // Qt gets the program's name only: no argument changes what the program does.
  int argc = 1;
  char* argv[] = {const_cast<char*>(programName), nullptr};
  Application app(argc, argv);

  SingleInstance instance(kApplicationTitle, FileLocations::FromExecutable(ExecutablePath()).LockFile);
  // Another copy answering, or holding the lock of these state files, stops this one: a socket that cannot
  // be made says nothing of that.
  const SingleInstance::Claim claim = instance.TryClaim();
  if (claim == SingleInstance::Claim::AnotherCopyRuns) {
    QMessageBox box(QMessageBox::Critical, kApplicationTitle, "Vostrelund already running!", QMessageBox::Ok);
    WideEnoughForItsCaption(box);
    box.exec();
    return 0;
  }
  if (claim == SingleInstance::Claim::NoStateLock) {
    // Told as an unreadable state file is: on the screen and on the standard error stream.
    const std::string text = StateUnlockedText(instance.LockFailure()) + "\n" + kStoppedUnlockedText;
    std::fprintf(stderr, "vostrelund: %s\n", text.c_str());
    MessageBoxes().ShowError(text, kFatalErrorCaption);
    return 0;
  }
  try {
    RunStarted(app);
  } catch (const std::exception& e) {
    ShowException(e.what());
  } catch (...) {
    ShowException("Unknown exception");
  }
  return 0;
}

}  // namespace vostrelund
