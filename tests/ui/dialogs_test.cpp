// The setup dialog, the log viewer, the about box and the splash screen, headless, over real files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <QDesktopServices>
#include <QTest>
#include <QTimer>

#include <filesystem>

#include "checker/checker.h"
#include "desktop_fixture.h"
#include "platform/file_system.h"
#include "storage/autostart.h"
#include "storage/watch_editor.h"
#include "ui/alert_form.h"
#include "ui/config_form.h"
#include "ui/log_form.h"
#include "ui/main_form.h"
#include "ui/product_forms.h"
#include "ui/progress_forms.h"
#include "ui/setup_form.h"

namespace vostrelund {
namespace {

using test::ReadAll;
using test::WriteAll;

// Fixture that adds the setup dialog, log viewer, about box and autostart entry to the desktop
// fixture, all sharing its settings, guard, main window and recording dialogs.
class Dialogs : public Desktop {
 protected:
  // Members are built in declaration order, so About, Log and Autostart exist before Setup
  // receives references to them; reordering the declarations would hand Setup objects not yet
  // constructed.
  Dialogs()
      : Log(Data, Dialogs_()),
        Autostart(Root / "autostart"),
        Setup(Data, Guard, Log, Autostart, Dialogs_(), "/opt/guard/vostrelund") {
    // The configuration window's menu actions, such as Timersetup1Click and Viewlog1Click, reach
    // these three dialogs only through this call.
    Config.AttachDialogs(Setup, Log, About);
    // Keeps the log file inside the test's own folder, so the viewer tests read and delete a file
    // they created.
    Data.CurrentSettings().LogPath = Root / "guard/vostrelund.log";
  }
  // Several tests end with the setup dialog still shown, for example after a refused autostart
  // entry, so it is hidden before the members are destroyed.
  ~Dialogs() override { Setup.hide(); }
  // Inside this class the bare name Dialogs means the fixture class itself, so the base's member
  // has to be qualified and gets its own accessor.
  test::RecordingDialogs& Dialogs_() { return Desktop::Dialogs; }
  Settings& Options() { return Data.CurrentSettings(); }
  void ShowSetup() {
    Setup.show();
    ASSERT_TRUE(Setup.isVisible());
  }

  TAboutBox About;
  TLogForm Log;
  AutostartEntry Autostart;
  TSetupForm Setup;
  // A second name for the same recording object: it logs questions and errors, and hands out
  // queued Answers and FileChoices in order.
  test::RecordingDialogs& Messages = Desktop::Dialogs;
};

TEST_F(Dialogs, TheIntervalBoxHoldsAWholeNumberFromOneToSixty) {
  ShowSetup();
  // Each pair is typed text and what the box shows: out of range is clamped, empty or non-numeric
  // text becomes 1, and leading zeros are dropped.
  const std::pair<const char*, const char*> typed[] = {{"0", "1"},   {"75", "60"}, {"", "1"},   {"007", "7"},
                                                       {"abc", "1"}, {"-3", "1"},  {"30", "30"}};
  for (const auto& [text, shown] : typed) {
    Setup.TimerEdit->setText(text);
    EXPECT_EQ(Setup.TimerEdit->text(), shown) << text;
  }
  Setup.TimerEdit->setText("58");
  // The arrows step by five within 1..60: 58 up gives 60, not 63; 60 down gives 55; 3 down would
  // be -2 and is clamped to 1.
  Setup.TimerUpDown->Click(+1);
  EXPECT_EQ(Setup.TimerEdit->text(), "60");
  Setup.TimerUpDown->Click(-1);
  EXPECT_EQ(Setup.TimerEdit->text(), "55");
  Setup.TimerEdit->setText("3");
  Setup.TimerUpDown->Click(-1);
  EXPECT_EQ(Setup.TimerEdit->text(), "1");
}

TEST_F(Dialogs, UnderTenSecondsPausingIsTickedAndGreyed) {
  Options().PausingEnabled = false;
  // An interval of 5 is under ten seconds, so the box is ticked and greyed even though the stored
  // value is false.
  Options().CheckInterval = 5;
  ShowSetup();
  EXPECT_TRUE(Setup.PauseEnabledCheck->isChecked());
  EXPECT_FALSE(Setup.PauseEnabledCheck->isEnabled());
  EXPECT_TRUE(Setup.PauseCheck->isEnabled());
  // At 30 seconds the box becomes enabled again but keeps the forced tick.
  Setup.TimerEdit->setText("30");
  EXPECT_TRUE(Setup.PauseEnabledCheck->isEnabled());
  EXPECT_TRUE(Setup.PauseEnabledCheck->isChecked());  // until the user unticks it
  Setup.PauseEnabledCheck->setChecked(false);
  EXPECT_FALSE(Setup.PauseCheck->isEnabled());
}

TEST_F(Dialogs, TheEnablingRulesFollowTheirBoxes) {
  Options().CheckDates = false;
  Options().CheckData = false;
  Options().UseLog = false;
  Options().UseSound = false;
  ShowSetup();
  // With every option off, each dependent field starts disabled; ticking its box enables it again.
  EXPECT_FALSE(Setup.TimerEdit->isEnabled());
  EXPECT_FALSE(Setup.TimerUpDown->isEnabled());
  EXPECT_FALSE(Setup.LogEdit->isEnabled());
  EXPECT_FALSE(Setup.LogView->isEnabled());
  EXPECT_FALSE(Setup.LogBrowse->isEnabled());
  EXPECT_FALSE(Setup.SoundEdit->isEnabled());
  EXPECT_FALSE(Setup.PlayButton->isEnabled());
  EXPECT_FALSE(Setup.SoundBrowse->isEnabled());
  Setup.CsumCheck->setChecked(true);
  Setup.LogCheck->setChecked(true);
  Setup.SoundCheck->setChecked(true);
  EXPECT_TRUE(Setup.TimerEdit->isEnabled());
  EXPECT_TRUE(Setup.LogView->isEnabled());
  EXPECT_TRUE(Setup.PlayButton->isEnabled());
  // The dialog opens on its first page.
  EXPECT_EQ(Setup.PageControl1->currentIndex(), 0);
}

TEST_F(Dialogs, UntickingAutoFixAsksAndNoTicksItAgain) {
  ShowSetup();
  EXPECT_TRUE(Messages.Questions.empty());  // loading the box asks nothing
  // The answers are used in order: the first question gets No, so the tick stays; the second gets
  // Yes.
  Messages.Answers = {false, true};
  Setup.AutofixCheck->setChecked(false);
  EXPECT_TRUE(Setup.AutofixCheck->isChecked());
  Setup.AutofixCheck->setChecked(false);
  EXPECT_FALSE(Setup.AutofixCheck->isChecked());
  ASSERT_EQ(Messages.Questions.size(), 2u);
  EXPECT_EQ(Messages.Questions[0].Text,
            "Are you sure? Unchecking this will cause program to show alerts only!");
  EXPECT_EQ(Messages.Questions[0].Caption, "Auto fix files on mismath");
  // Both questions were asked with No as the default button.
  EXPECT_EQ(Messages.QuestionDefaultsYes, (std::vector<bool>{false, false}));
  Setup.AutofixCheck->setChecked(true);  // ticking asks nothing
  EXPECT_EQ(Messages.Questions.size(), 2u);
  Messages.Answers = {true};
  Setup.AutofixCheck->setChecked(false);
  Setup.OKButtonClick();
  EXPECT_FALSE(Options().AutoFix);
}

// The main timer stops while the dialog is open and restarts on OK, which also applies the pause
// to the guard and the window title.
TEST_F(Dialogs, OkStoresEveryFieldAppliesThePauseAndWritesTheAutostartEntry) {
  ShowSetup();
  EXPECT_FALSE(Main.MainTimer->isActive());  // stopped while the dialog is up
  Setup.TimerEdit->setText("45");
  Setup.ModCheck->setChecked(false);
  Setup.CsumCheck->setChecked(true);
  Setup.RunCheck->setChecked(true);
  Setup.ProgressCheck->setChecked(true);
  Setup.PauseEnabledCheck->setChecked(true);
  Setup.PauseCheck->setChecked(true);
  Setup.SoundCheck->setChecked(true);
  Setup.SoundEdit->setText("/usr/share/sounds/bell.wav");
  Setup.LogCheck->setChecked(true);
  Setup.LogEdit->setText(QString::fromStdString(Root / "site.log"));
  Setup.OKButtonClick();
  EXPECT_FALSE(Setup.isVisible());
  EXPECT_TRUE(Main.MainTimer->isActive());
  const Settings& s = Options();
  EXPECT_EQ(s.CheckInterval, 45u);
  EXPECT_FALSE(s.CheckDates);
  EXPECT_TRUE(s.CheckData);
  EXPECT_TRUE(s.RunAtStartup);
  EXPECT_TRUE(s.ShowProgress);
  EXPECT_TRUE(s.PausingEnabled);
  EXPECT_TRUE(s.UseSound);
  EXPECT_EQ(s.SoundPath, "/usr/share/sounds/bell.wav");
  EXPECT_TRUE(s.UseLog);
  EXPECT_EQ(s.LogPath, Root / "site.log");
  EXPECT_TRUE(Guard.Paused);
  EXPECT_EQ(Config.windowTitle(), "Tessaryne Vostrelund ver 1.0 - Configuration - [PAUSED]");
  // The Exec line quotes the program path given to the setup form in the fixture's constructor.
  EXPECT_NE(ReadAll(Autostart.Path()).find("Exec=\"/opt/guard/vostrelund\"\n"), std::string::npos);

  // unticked: the entry goes, and pausing that is not allowed is refused
  ShowSetup();
  // On reopening, the pause box shows the guard's paused state.
  EXPECT_TRUE(Setup.PauseCheck->isChecked());
  Setup.RunCheck->setChecked(false);
  Setup.PauseEnabledCheck->setChecked(false);
  Setup.OKButtonClick();
  EXPECT_FALSE(FileExists(Autostart.Path()));
  EXPECT_FALSE(Guard.Paused);
  ShowSetup();
  // OK with autostart unticked and no entry present must raise no error.
  Setup.OKButtonClick();  // no entry to remove: nothing happens
  EXPECT_FALSE(FileExists(Autostart.Path()));
  EXPECT_TRUE(Messages.Errors.empty());
}

TEST_F(Dialogs, ARefusedAutostartEntryIsReportedAndTheDialogStaysOpen) {
  // A plain file where the autostart folder should be makes writing the entry fail.
  WriteAll(Root / "autostart", "a file where the folder should be");
  ShowSetup();
  Setup.RunCheck->setChecked(true);
  Setup.TimerEdit->setText("20");
  Setup.OKButtonClick();
  EXPECT_EQ(Messages.Errors, (std::vector<test::RecordingDialogs::Message>{
                                 {"Failed to set data for 'Vostrelund'", "Tessaryne Vostrelund"}}));
  EXPECT_TRUE(Setup.isVisible());
  // The fields are stored before the entry is written, so the interval is already 20 when the
  // failure is reported.
  EXPECT_EQ(Options().CheckInterval, 20u);  // the values before the entry are already stored
}

TEST_F(Dialogs, APathTooLongForTheSettingsIsRefusedAndNothingIsStored) {
  ShowSetup();
  Setup.TimerEdit->setText("33");
  // One slash plus 259 characters is 260 bytes, which is refused, and nothing is stored: the
  // interval keeps its default of 1.
  Setup.LogEdit->setText("/" + QString(259, 'l'));
  Setup.OKButtonClick();
  ASSERT_EQ(Messages.Errors.size(), 1u);
  EXPECT_NE(Messages.Errors[0].Text.find("260 bytes"), std::string::npos);
  EXPECT_TRUE(Setup.isVisible());
  EXPECT_EQ(Options().CheckInterval, 1u);
  Setup.LogEdit->setText(QString(259, 'l'));  // exactly 259 fits
  Setup.OKButtonClick();
  EXPECT_EQ(Options().LogPath, std::string(259, 'l'));
}

TEST_F(Dialogs, CancelLeavesEverythingAsItWas) {
  // The whole settings struct is compared, so a cancel that changed any field would fail this
  // test.
  const Settings before = Options();
  ShowSetup();
  Setup.TimerEdit->setText("50");
  Setup.RunCheck->setChecked(true);
  Setup.PauseCheck->setChecked(true);
  Setup.PageControl1->setCurrentIndex(1);
  Setup.CancelButton->click();
  EXPECT_FALSE(Setup.isVisible());
  EXPECT_EQ(Options(), before);
  EXPECT_FALSE(Guard.Paused);
  EXPECT_FALSE(FileExists(Autostart.Path()));
  EXPECT_TRUE(Main.MainTimer->isActive());
  ShowSetup();
  EXPECT_EQ(Setup.TimerEdit->text(), "1");
  // On reopening, the dialog shows the stored values and the first page, not the tab left open
  // before cancelling.
  EXPECT_EQ(Setup.PageControl1->currentIndex(), 0);
}

TEST_F(Dialogs, TheCheckButtonsCompareOnlyWhatTheySay) {
  const std::string page = Root / "site/a.html";
  std::filesystem::create_directories(Root / "site");
  WriteAll(page, "a");
  Messages.FileChoices.push_back({page});
  // Takes the backup of the queued file choice.
  Config.SpeedButton1Click();
  WriteAll(page, "b");  // same length, maybe the same second: only the contents tell
  // The access time is omitted and both modification times are set to the same second, so the
  // dates match and only the contents differ.
  const timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
  utimensat(AT_FDCWD, Data.BackupPath(page).c_str(), times, 0);
  utimensat(AT_FDCWD, page.c_str(), times, 0);
  Options().CheckDates = false;
  Options().CheckData = false;
  ShowSetup();
  // Compares dates only, so a file whose bytes changed still reads as OK.
  Setup.CheckModifButton->click();
  EXPECT_EQ(Data.Files().ActionHistory(0), "Checked (OK)");
  EXPECT_TRUE(CheckForm.Progress->value() == 100);
  Setup.CheckCsumButton->click();
  EXPECT_EQ(Data.Files().ActionHistory(0), "File data changed");
}

TEST_F(Dialogs, AfterAPassFromTheSetupDialogTheWindowWaitsForTheAlert) {
  const std::string page = Root / "site/a.html";
  std::filesystem::create_directories(Root / "site");
  WriteAll(page, "a");
  Messages.FileChoices.push_back({page});
  Config.SpeedButton1Click();
  std::filesystem::remove(page);
  // Queued so that it runs from the event loop Timersetup1Click enters while the setup dialog is
  // shown.
  QTimer::singleShot(0, [this] {
    Setup.CheckModifButton->click();  // raises "Doesn't exist"
    Setup.OKButton->click();
  });
  Config.Timersetup1Click();
  EXPECT_TRUE(Alert.isVisible());
  // The configuration window stays disabled until the alert is answered.
  EXPECT_FALSE(Config.isEnabled());
  EXPECT_TRUE(FileExists(Data.Locations().SettingsFile));  // saved after the dialog closed
  Alert.IgnoreButton->click();
  EXPECT_TRUE(Config.isEnabled());
}

TEST_F(Dialogs, WhileTheSetupDialogIsUpATrayClickOnlyBringsItToTheFront) {
  // Lets the tray handler know the setup dialog, so a tray click only brings it to the front.
  Main.SetSetupForm(&Setup);
  ShowSetup();
  Main.TrayIconMouseDown(Qt::LeftButton, QPoint(10, 10));
  EXPECT_FALSE(Config.isVisible());  // not toggled
  Main.TrayIconMouseDown(Qt::RightButton, QPoint(10, 10));
  EXPECT_FALSE(Main.TrayPopup->isVisible());
  EXPECT_TRUE(Setup.isVisible());
}

TEST_F(Dialogs, TheLogViewerShowsTheLogAndClearDeletesItAfterAsking) {
  WriteAll(Options().LogPath,
           "Alert [Mon 03 Jul 14:05]: /s/a.html - Date mismatch\r\n *** FIXED ***\r\n\r\nAlert [Mon 03 Jul "
           "15:10]: "
           "/s/b.html - File data changed\r\n (Ignored by user)\r\n\r\n");
  Log.show();
  EXPECT_EQ(
      Log.LogEdit->toPlainText(),
      "Alert [Mon 03 Jul 14:05]: /s/a.html - Date mismatch\n *** FIXED ***\n\nAlert [Mon 03 Jul 15:10]: "
      "/s/b.html - File data changed\n (Ignored by user)\n\n");
  // The CRLF pairs become six line breaks, which makes seven blocks, the last one empty.
  EXPECT_EQ(Log.LogEdit->document()->blockCount(), 7);
  // The first Clear is refused and leaves the file; the second deletes it and empties the viewer
  // without closing it.
  Messages.Answers = {false, true};
  Log.ClearButton->click();
  EXPECT_TRUE(FileExists(Options().LogPath));
  EXPECT_FALSE(Log.LogEdit->toPlainText().isEmpty());
  Log.ClearButton->click();
  EXPECT_FALSE(FileExists(Options().LogPath));
  EXPECT_TRUE(Log.LogEdit->toPlainText().isEmpty());
  EXPECT_TRUE(Log.isVisible());
  EXPECT_EQ(Messages.Questions[0].Caption, "Clear log file");
  Log.hide();
  Log.show();  // no file: an empty viewer, no message
  EXPECT_TRUE(Log.LogEdit->toPlainText().isEmpty());
  Log.hide();
}

TEST_F(Dialogs, ViewLogHoldsTheTimerAndFollowsUseLog) {
  // Disabled under the fixture's settings; the log is not in use.
  EXPECT_FALSE(Config.Viewlog1->isEnabled());
  bool timerStopped = false;
  // Runs inside the viewer's event loop, where it records whether the main timer stopped and then
  // closes the viewer.
  QTimer::singleShot(0, [&] {
    timerStopped = !Main.MainTimer->isActive();
    Log.OKButton->click();
  });
  Config.Viewlog1Click();
  EXPECT_TRUE(timerStopped);
  EXPECT_TRUE(Main.MainTimer->isActive());
}

// Receives the URLs that QDesktopServices opens; Q_OBJECT makes the slot callable by name, which
// is why the file includes its moc output.
class UrlCatcher : public QObject {
  Q_OBJECT
 public:
  QList<QUrl> Opened;
 public slots:
  void Open(const QUrl& url) { Opened.push_back(url); }
};

TEST(ProductForms, TheSplashClosesItselfOnTheThirdTick) {
  TSplashForm splash;
  EXPECT_EQ(splash.windowTitle(), "Vostrelund");
  EXPECT_TRUE(splash.Timer->isActive());
  EXPECT_EQ(splash.Timer->interval(), 1000);
  splash.show();
  // Calls the timer slot directly rather than waiting a second for each tick.
  splash.TimerTimer();
  splash.TimerTimer();
  EXPECT_TRUE(splash.isVisible());
  // The third tick closes the splash with an Accepted result.
  splash.TimerTimer();
  EXPECT_FALSE(splash.isVisible());
  EXPECT_EQ(splash.result(), QDialog::Accepted);
}

TEST(ProductForms, TheAboutBoxShowsTheVersionAndItsLinkOpensTheBrowser) {
  TAboutBox about;
  EXPECT_EQ(about.windowTitle(), "About");
  EXPECT_EQ(about.VersionLabel->text(), "Version 1.0");
  EXPECT_EQ(about.CloseButton->text(), "Close");
  EXPECT_TRUE(about.CloseButton->isDefault());
  UrlCatcher catcher;
  // Sends https links to the catcher instead of a browser; the handler is removed before the
  // assertion so later tests open URLs as usual.
  QDesktopServices::setUrlHandler("https", &catcher, "Open");
  emit about.WebLink->linkActivated(kMakerAddress);
  QDesktopServices::unsetUrlHandler("https");
  EXPECT_EQ(catcher.Opened, QList<QUrl>{QUrl(kMakerAddress)});
  QTimer::singleShot(0, [&] { about.CloseButton->click(); });
  // Run modally twice, each time closed by a queued click, to show the box can be shown again
  // after closing.
  about.exec();
  QTimer::singleShot(0, [&] { about.CloseButton->click(); });
  EXPECT_EQ(about.exec(), QDialog::Accepted);  // any number of times
}

}  // namespace
}  // namespace vostrelund

#include "dialogs_test.moc"
