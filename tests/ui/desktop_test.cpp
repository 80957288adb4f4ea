// The real windows, headless, wired to the core as the program wires them, with scripted message boxes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <stdexcept>

#include "checker/checker.h"
#include "desktop_fixture.h"
#include "platform/file_system.h"
#include "storage/watch_editor.h"
#include "ui/alert_form.h"
#include "ui/config_form.h"
#include "ui/main_form.h"
#include "ui/pictures.h"
#include "ui/progress_forms.h"

namespace vostrelund {
namespace {

using test::ReadAll;
using test::WriteAll;

// zeta.html is added first, yet the table lists rows by name, so alpha.html is row 0. zeta.html,
// at 2048 bytes, is row 1 and shows as 3 KB, and its second column holds the folder with a
// trailing slash.
TEST_F(Desktop, TheTableShowsTheRowsInNameOrderWithTheirColumns) {
  Watch({SiteFile("zeta.html", std::string(2048, 'z')), SiteFile("alpha.html", "a")});
  const QAbstractItemModel* model = Config.FilesView->model();
  ASSERT_EQ(model->rowCount(), 2);
  EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), "Filename");
  EXPECT_EQ(model->headerData(3, Qt::Horizontal).toString(), "Action history");
  EXPECT_EQ(model->index(0, 0).data().toString(), "alpha.html");
  EXPECT_EQ(model->index(1, 1).data().toString(), QString::fromStdString(Root / "site/"));
  EXPECT_EQ(model->index(1, 2).data().toString(), "3 KB");
  EXPECT_EQ(model->index(1, 3).data().toString(), "Not checked");
  EXPECT_EQ(Config.FilesView->horizontalHeader()->sectionSize(1), 200);
  EXPECT_EQ(Config.StatusText(kFileCountPanel), " 2 file(s)");
  // a file that is gone shows no icon; it comes back when the file does
  std::filesystem::remove(Root / "site/alpha.html");
  // Icons are looked up again only when RefreshFileIcons runs, so it is called after the removal
  // and again after the rewrite.
  Config.RefreshFileIcons();
  EXPECT_TRUE(model->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
  SiteFile("alpha.html", "a");
  Config.RefreshFileIcons();
  EXPECT_FALSE(model->index(0, 0).data(Qt::DecorationRole).value<QIcon>().isNull());
}

// One pass over three files moves the bar once per file: 0, 33, 66, 100. The file with no backup
// gives the NO BACKUP status and a one-row alert.
TEST_F(Desktop, APassWithAlertsWritesTheStatusPanelsAndTheCheckWindow) {
  const std::string a = SiteFile("a.html", "a"), b = SiteFile("b.html", "b"), c = SiteFile("c.html", "c");
  Watch({a, b, c});
  std::vector<int> positions;
  QObject::connect(CheckForm.Progress, &QProgressBar::valueChanged, [&](int v) { positions.push_back(v); });
  QString activityDuringPass;
  // This runs while the scripted message box is up, during the pass, so it captures the activity
  // text shown mid-check.
  Dialogs.WhileOpen = [&] { activityDuringPass = Config.StatusText(kActivityPanel); };
  std::filesystem::remove(Data.BackupPath(b));  // the interactive check says so in a message box
  Config.findChild<QToolButton*>("SpeedButton5")->click();
  EXPECT_EQ(positions, (std::vector<int>{0, 33, 66, 100}));
  EXPECT_EQ(activityDuringPass, " Checking in progress...");
  EXPECT_EQ(Config.StatusText(kActivityPanel), "");
  EXPECT_EQ(Config.StatusText(kStatusPanel), " Status: [NO BACKUP!]");
  EXPECT_FALSE(CheckForm.isVisible());
  EXPECT_TRUE(Alert.isVisible());
  // While the alert is up the window is disabled; Ignore hides the alert, enables the window again
  // and leaves the main timer running.
  EXPECT_FALSE(Config.isEnabled());
  EXPECT_EQ(Alert.AlertView->topLevelItemCount(), 1);
  EXPECT_EQ(Alert.AlertView->topLevelItem(0)->text(1), "NO BACKUP FOUND!");
  Alert.findChild<QPushButton*>("IgnoreButton")->click();
  EXPECT_FALSE(Alert.isVisible());
  EXPECT_TRUE(Config.isEnabled());
  EXPECT_TRUE(Main.MainTimer->isActive());
}

TEST_F(Desktop, TheTableIsToldOfEveryHistoryAPassChangesAndOfNothingWhenNoneChanged) {
  const std::string a = SiteFile("a.html", "a"), b = SiteFile("b.html", "b");
  Watch({a, b});
  const QAbstractItemModel* model = Config.FilesView->model();
  int told = 0;
  QObject::connect(model, &QAbstractItemModel::dataChanged, [&] { ++told; });
  // Each call runs one pass and returns how many dataChanged signals it caused, so a pass that
  // changes no history text must cause none.
  const auto pass = [&] {
    told = 0;
    Guard.RunCheckPass(true, true, false, false);
    return told;
  };
  EXPECT_GE(pass(), 1);  // "Not checked" becomes "Checked (OK)"
  EXPECT_EQ(model->index(1, 3).data().toString(), "Checked (OK)");
  EXPECT_EQ(pass(), 0);  // the same texts: nothing to lay out again
  WriteAll(b, "defaced");
  EXPECT_GE(pass(), 1);
  EXPECT_NE(model->index(1, 3).data().toString(), "Checked (OK)");
  // Dismisses the alert that the defaced file raised.
  Alert.findChild<QPushButton*>("IgnoreButton")->click();
}

TEST_F(Desktop, TheCountdownShowsTheSecondsLeftAndFixesAtZero) {
  const std::string page = SiteFile("index.html", "<h1>Welcome</h1>");
  Watch({page});
  Data.CurrentSettings().CheckDates = false;
  Data.CurrentSettings().CheckData = true;
  WriteAll(page, "<h1>pwned</h1>");
  Guard.MainTimerTimer();
  ASSERT_TRUE(Alert.isVisible());
  EXPECT_EQ(Caption("FixButton"), "Fix (auto fix in 20 sec)");
  EXPECT_EQ(Caption("IgnoreButton"), "Ignore this check");
  EXPECT_EQ(Caption("PauseButton"), "Ignore && pause");
  EXPECT_TRUE(Alert.Timer->isActive());
  // At 100 ms a tick, the twenty-second countdown takes 200 ticks.
  EXPECT_EQ(Alert.Timer->interval(), 100);

  // The dialog's own timer, sped up: every caption it shows, tick by tick.
  std::vector<QString> captions;
  // Each timeout appends the Fix caption as read at that tick. Tick n shows 20 - (n - 1) / 10
  // seconds in integer division: ticks 1 to 10 show 20, tick 11 shows 19, ticks 191 to 199 show 1,
  // and tick 200 starts the fix.
  QObject::connect(Alert.Timer, &QTimer::timeout, [&] { captions.push_back(Caption("FixButton")); });
  // A 1 ms interval lets the 200 ticks finish well within the ten-second wait instead of taking
  // twenty seconds.
  Alert.Timer->setInterval(1);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !Alert.isVisible(); }, 10000));
  ASSERT_EQ(captions.size(), 200u);
  EXPECT_EQ(captions[0], "Fix (auto fix in 20 sec)");   // tick 1
  EXPECT_EQ(captions[9], "Fix (auto fix in 20 sec)");   // tick 10
  EXPECT_EQ(captions[10], "Fix (auto fix in 19 sec)");  // tick 11
  EXPECT_EQ(captions[189], "Fix (auto fix in 2 sec)");  // tick 190
  EXPECT_EQ(captions[190], "Fix (auto fix in 1 sec)");  // tick 191
  EXPECT_EQ(captions[198], "Fix (auto fix in 1 sec)");  // tick 199
  EXPECT_EQ(captions[199], "Fixing...");                // tick 200: the automatic fix
  // The automatic fix restored the page's first content, released the window and stopped the
  // countdown.
  EXPECT_EQ(ReadAll(page), "<h1>Welcome</h1>");
  EXPECT_EQ(Config.StatusText(kStatusPanel), " Status: [FIXED]");
  EXPECT_TRUE(Config.isEnabled());
  EXPECT_FALSE(Alert.Timer->isActive());
}

TEST_F(Desktop, ThePauseButtonFollowsThePausingRule) {
  Watch({SiteFile("a.html", "a")});
  // With the watched file gone, every pass in the loop raises an alert.
  std::filesystem::remove(Root / "site/a.html");
  struct Case {
    bool PausingEnabled;
    uint32_t Interval;
    bool Enabled;
  };
  // Pause is offered when pausing is enabled or the interval is under ten seconds. With pausing
  // off, 10 seconds gives a disabled button and 9 gives an enabled one.
  for (const Case c : {Case{false, 10, false}, Case{false, 9, true}, Case{true, 60, true}}) {
    Data.CurrentSettings().PausingEnabled = c.PausingEnabled;
    Data.CurrentSettings().CheckInterval = c.Interval;
    Guard.RunCheckPass(true, false, false, false);
    ASSERT_TRUE(Alert.isVisible());
    EXPECT_EQ(Alert.PauseButton->isEnabled(), c.Enabled) << c.Interval;
    // Closing through the close box must undo what the alert held, just as its buttons do.
    Alert.close();  // the title bar's close box releases the timer and the window
    EXPECT_TRUE(Main.MainTimer->isActive());
    EXPECT_TRUE(Config.isEnabled());
  }
}

TEST_F(Desktop, TheTitleShowsThePauseAlsoAfterTheWindowWasShownAgain) {
  Config.show();
  Config.Pause1->trigger();
  EXPECT_TRUE(Guard.Paused);
  EXPECT_EQ(Config.windowTitle(), "Tessaryne Vostrelund ver 1.0 - Configuration - [PAUSED]");
  EXPECT_TRUE(Main.Pause1->isChecked());
  // Compares the tray icon with tray picture 1 while paused and 0 after resuming, by rendering
  // both at 16 pixels.
  const auto trayShows = [this](int image) {
    return Main.TrayIcon->icon().pixmap(16).toImage() == TrayImage(image).pixmap(16).toImage();
  };
  EXPECT_TRUE(trayShows(1));
  // Closing only hides the window, so showing it again must still give the paused title. Pausing
  // from either menu keeps both menus' check marks in step.
  Config.close();  // hidden, not ended
  EXPECT_FALSE(Config.isVisible());
  Config.show();
  EXPECT_EQ(Config.windowTitle(), "Tessaryne Vostrelund ver 1.0 - Configuration - [PAUSED]");
  Main.Pause1->trigger();
  EXPECT_FALSE(Guard.Paused);
  EXPECT_EQ(Config.windowTitle(), "Tessaryne Vostrelund ver 1.0 - Configuration");
  EXPECT_FALSE(Config.Pause1->isChecked());
  EXPECT_TRUE(trayShows(0));
}

TEST_F(Desktop, TrayClicksToggleTheWindowButNotWhileTheAlertIsUp) {
  ASSERT_FALSE(Config.isVisible());
  // A left click toggles the configuration window, a middle click does nothing, and a right click
  // opens the tray menu.
  Main.TrayIconMouseDown(Qt::LeftButton, QPoint(10, 10));
  EXPECT_TRUE(Config.isVisible());
  Main.TrayIconMouseDown(Qt::LeftButton, QPoint(10, 10));
  EXPECT_FALSE(Config.isVisible());
  Main.TrayIconMouseDown(Qt::MiddleButton, QPoint(10, 10));
  EXPECT_FALSE(Config.isVisible());
  Main.TrayIconMouseDown(Qt::RightButton, QPoint(10, 10));
  EXPECT_TRUE(Main.TrayPopup->isVisible());
  Main.TrayPopup->hide();

  Watch({SiteFile("a.html", "a")});
  std::filesystem::remove(Root / "site/a.html");
  Guard.RunCheckPass(true, false, false, false);
  ASSERT_TRUE(Alert.isVisible());
  // With the alert up, neither click may open the window or the menu.
  Main.TrayIconMouseDown(Qt::LeftButton, QPoint(10, 10));
  Main.TrayIconMouseDown(Qt::RightButton, QPoint(10, 10));
  EXPECT_FALSE(Config.isVisible());
  EXPECT_FALSE(Main.TrayPopup->isVisible());
}

TEST_F(Desktop, TheTrayCheckRunsTheSameCheckAsTheConfigurationWindow) {
  const std::string page = SiteFile("a.html", "a");
  Watch({page});
  // With the backup removed, the tray's check gives the same NO BACKUP history and single error
  // box as the window's check.
  std::filesystem::remove(Data.BackupPath(page));
  Main.Checknow1->trigger();
  EXPECT_EQ(Data.Files().ActionHistory(0), "NO BACKUP FOUND!");
  EXPECT_EQ(Dialogs.Errors.size(), 1u);  // the interactive check's message box
}

TEST_F(Desktop, TheAddButtonsOpenTheirChoosersWithTheTimerAndTheWindowHeld) {
  const std::string a = SiteFile("a.html", "a");
  std::vector<std::string> held;  // the timer and the window while each chooser is open
  // Records, while each chooser is open, whether the main timer runs and the window is enabled.
  // The file chooser stops only the timer; the folder chooser holds both.
  Dialogs.WhileOpen = [&] {
    held.push_back(std::string(Main.MainTimer->isActive() ? "timer" : "no timer") +
                   (Config.isEnabled() ? ", window" : ", no window"));
  };
  // Started by hand because the fixture stops it, so the chooser's stopping it can be seen.
  Main.MainTimer->start();
  Dialogs.FileChoices.push_back({a});
  Config.findChild<QToolButton*>("SpeedButton1")->click();
  Dialogs.FolderChoices.push_back(Root / "site");
  Config.Addfolderstructure1Click();
  Dialogs.WhileOpen = nullptr;
  EXPECT_EQ(Dialogs.ChooserTitles,
            (std::vector<std::string>{"Add file(s) | All files (*.*)|*.*", "Add folder structure"}));
  EXPECT_EQ(held, (std::vector<std::string>{"no timer, window", "no timer, no window"}));
  EXPECT_TRUE(Main.MainTimer->isActive());
  EXPECT_TRUE(Config.isEnabled());
  EXPECT_EQ(Data.Files().Size(), 1u);
  EXPECT_TRUE(Dialogs.Errors.empty());
}

TEST_F(Desktop, InsertAndDeleteInTheListAddAndRemoveWhateverModifiersAreHeld) {
  const std::string a = SiteFile("a.html", "a");
  const std::string b = SiteFile("b.html", "b");
  Dialogs.FileChoices.push_back({a, b});
  // Insert opens the file chooser even with Ctrl held. Delete removes the selected row even with
  // Shift held, once the scripted yes confirms it.
  QTest::keyClick(Config.FilesView, Qt::Key_Insert, Qt::ControlModifier);
  ASSERT_EQ(Data.Files().Size(), 2u);
  Config.FilesView->selectRow(0);
  Dialogs.Answers = {true};
  QTest::keyClick(Config.FilesView, Qt::Key_Delete, Qt::ShiftModifier);
  ASSERT_EQ(Data.Files().Size(), 1u);
  EXPECT_EQ(Data.Files().LeafName(0), "b.html");
  EXPECT_EQ(Config.FilesView->model()->rowCount(), 1);
}

TEST_F(Desktop, RowsThatBackupNowDropsLeaveTheTable) {
  const std::string a = SiteFile("a.html", "a"), b = SiteFile("b.html", "b"), c = SiteFile("c.html", "c");
  Watch({a, b, c});
  // Two of the three files are gone; the two scripted yes answers let Backup now drop their rows.
  std::filesystem::remove(a);
  std::filesystem::remove(b);
  Dialogs.Answers = {true, true};
  const QAbstractItemModel* model = Config.FilesView->model();
  int resets = 0;  // the view must be told that rows went, not only find fewer when it asks
  QObject::connect(model, &QAbstractItemModel::modelReset, [&] { ++resets; });
  Config.findChild<QToolButton*>("SpeedButton3")->click();
  EXPECT_GE(resets, 1);
  ASSERT_EQ(model->rowCount(), 1);
  EXPECT_EQ(model->index(0, 0).data().toString(), "c.html");
  EXPECT_EQ(model->index(0, 3).data().toString(), "Backup (OK)");
  EXPECT_EQ(Config.StatusText(kFileCountPanel), " 1 file(s)");
}

TEST_F(Desktop, TheToolBarAndMenusCarryTheirCaptions) {
  std::vector<QString> captions;
  for (const QToolButton* button : Config.ToolButtons)
    captions.push_back(button->text());
  EXPECT_EQ(captions, (std::vector<QString>{"Add folder", "Add file(s)", "Remove", "Backup now",
                                            "Timer setup", "Check / fix", "Stop (exit)"}));
  EXPECT_EQ(Config.ToolButtons[6]->x(), 500);
  std::vector<QString> tray;
  for (const QAction* action : Main.TrayPopup->actions())
    tray.push_back(action->text());
  EXPECT_EQ(tray, (std::vector<QString>{"&Configure...", "Check / &fix", "&Backup now", "", "&Pause",
                                        "&Stop (exit)"}));
  // Configure is the tray menu's default item, and Check / fix now is the list menu's.
  EXPECT_EQ(Main.TrayPopup->defaultAction(), Main.Restore1);
  EXPECT_EQ(Config.ListPopup->defaultAction()->text(), "&Check / fix now");
  // The log item stays disabled while logging is off and is enabled once UseLog is saved and the
  // settings are loaded again.
  EXPECT_FALSE(Config.Viewlog1->isEnabled());
  Data.CurrentSettings().UseLog = true;
  Data.SaveSettings();
  Data.LoadSettings();
  EXPECT_TRUE(Config.Viewlog1->isEnabled());
}

TEST_F(Desktop, WithoutANotificationAreaTheCloseBoxMinimisesTheWindow) {
  // With no tray to bring the window back, the close box minimises the window instead of hiding
  // it.
  Config.SetTrayAvailable(false);
  Config.show();
  Config.close();
  EXPECT_TRUE(Config.isVisible());
  EXPECT_TRUE(Config.isMinimized());
}

// An object whose event handler throws, as a failing handler would.
class Throwing : public QObject {
 protected:
  // Throws only for QEvent::User and passes every other event on, so the object is built and
  // destroyed normally.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User)
      throw std::runtime_error("handler failed");
    return QObject::event(e);
  }
};

// The posted User event makes the handler throw inside the event loop. The application must show
// the exception's text in a box titled with the program name, and keep processing events.
TEST(Application, AnExceptionFromAnEventHandlerIsShownAndTheLoopGoesOn) {
  QString title, text;
  QTimer dismiss;  // answers the message box once it is up
  // Polls every 10 ms for a modal message box, copies its title and text and accepts it, so the
  // wait below never stays blocked on the box.
  QObject::connect(&dismiss, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      title = box->windowTitle();
      text = box->text();
      box->accept();
    }
  });
  dismiss.start(10);
  Throwing target;
  QCoreApplication::postEvent(&target, new QEvent(QEvent::User));
  bool later = false;
  // Fires only if the event loop kept running after the exception.
  QTimer::singleShot(50, [&] { later = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return later && !text.isEmpty(); }, 5000));
  EXPECT_EQ(title, "Tessaryne Vostrelund");
  EXPECT_EQ(text, "handler failed");
}

}  // namespace
}  // namespace vostrelund
