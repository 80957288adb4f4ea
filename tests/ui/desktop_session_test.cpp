// What the real desktop session needs of the windows, headless: modal showings that hold only the windows
// there when they open, an alert that keeps clear of other dialogs' buttons, message boxes that open by
// the operation they belong to, the order of start-up, file filters, and texts read whole.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "app/program.h"
#include "desktop_fixture.h"
#include "platform/file_system.h"
#include "storage/autostart.h"
#include "storage/settings.h"
#include "ui/log_form.h"
#include "ui/message_boxes.h"
#include "ui/product_forms.h"
#include "ui/setup_form.h"
#include "ui/window_tools.h"

namespace vostrelund {
namespace {

using test::WriteAll;

// The program as start-up makes it, over a folder of its own.
class Started : public ::testing::Test {
 protected:
  std::string Executable() const { return Root / "guard/vostrelund"; }
  test::TempDir Root;
};

TEST_F(Started, BothPauseItemsFollowTheSettingsFromTheStart) {
  struct Case {
    bool PausingEnabled;
    uint32_t Interval;
    bool Tray;    // the tray menu's item
    bool Config;  // the configuration window's
  };
  // Under ten seconds pausing is always allowed; the tray's item still follows PausingEnabled at start.
  const Case cases[] = {{false, 30, false, false}, {true, 30, true, true}, {false, 5, false, true}};
  for (const Case& c : cases) {
    std::filesystem::create_directories(Root / "guard");
    Settings settings = DefaultSettings(Root.Path(), Root.Path());
    settings.PausingEnabled = c.PausingEnabled;
    settings.CheckInterval = c.Interval;
    ASSERT_TRUE(WriteSettingsFile(Root / "guard/vostrelund.ini", settings).IsOk());
    Program program(Executable());
    program.MainForm.MainTimer->stop();
    EXPECT_EQ(program.MainForm.Pause1->isEnabled(), c.Tray) << c.Interval;
    EXPECT_EQ(program.ConfigForm.Pause1->isEnabled(), c.Config) << c.Interval;
  }
}

TEST_F(Started, AMessageBoxOpensByTheWindowOfTheOperationThatAsks) {
  Program program(Executable());
  program.MainForm.MainTimer->stop();
  EXPECT_EQ(program.MessageOwner(), &program.ConfigForm);  // hidden: the box is then centred instead
  program.BackupForm.show();
  EXPECT_EQ(program.MessageOwner(), &program.BackupForm);
  QDialog* owner = nullptr;
  QTimer::singleShot(0, [&] {
    owner = qobject_cast<QDialog*>(program.MessageOwner());
    program.AboutBox.CloseButton->click();
  });
  ExecModal(&program.AboutBox);
  EXPECT_EQ(owner, &program.AboutBox);
  program.BackupForm.hide();
}

class Session : public Desktop {
 protected:
  Session() : Log(Data, Dialogs), Setup(Data, Guard, Log, Autostart, Dialogs, "/opt/guard/vostrelund") {
    Config.AttachDialogs(Setup, Log, About);
    Main.SetSetupForm(&Setup);
  }
  ~Session() override {
    Setup.hide();
    About.hide();
  }
  TAboutBox About;
  TLogForm Log;
  AutostartEntry Autostart{Root / "autostart"};
  TSetupForm Setup;
};

TEST_F(Session, AnAlertRaisedOverTheSetupDialogTakesInputWhileTheWindowStaysHeld) {
  const std::string page = SiteFile("a.html", "a");
  Watch({page});
  Config.show();
  bool configHeld = false, alertUsable = false, heldAfterAlert = false;
  QTimer::singleShot(0, [&] {
    configHeld = !Config.isEnabled();
    WriteAll(page, "defaced");
    Setup.CheckCsumButton->click();  // the alert comes after the dialog opened
    alertUsable = Alert.isVisible() && Alert.isEnabled() && Alert.FixButton->isEnabled();
    Alert.FixButton->click();
    heldAfterAlert = !Config.isEnabled();  // the dialog still holds it
    Setup.CancelButton->click();
  });
  Config.Timersetup1Click();
  EXPECT_TRUE(configHeld);
  EXPECT_TRUE(alertUsable);
  EXPECT_TRUE(heldAfterAlert);
  EXPECT_EQ(test::ReadAll(page), "a");  // the fix ran
  EXPECT_TRUE(Config.isEnabled());
  Config.hide();
}

TEST_F(Session, TheAlertKeepsClearOfTheButtonsOfADialogItComesOver) {
  const std::string page = SiteFile("a.html", "a");
  Watch({page});
  WriteAll(page, "defaced");
  Guard.RunCheckPass(false, true, false, false);
  Alert.IgnoreButton->click();
  // From its second showing on the alert opens below the check window, which is centred: over the about
  // box's Close button, were it not for the rule.
  About.show();
  Guard.RunCheckPass(false, true, false, true);
  ASSERT_TRUE(Alert.isVisible());
  const QRect alert = Alert.frameGeometry();
  for (const QAbstractButton* button : About.findChildren<QAbstractButton*>()) {
    const QRect at(button->mapToGlobal(QPoint(0, 0)), button->size());
    EXPECT_FALSE(alert.intersects(at)) << button->text().toStdString();
  }
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_TRUE(screen.contains(alert)) << alert.x() << "," << alert.y();
}

TEST_F(Session, EveryTextOfTheSystemFitsItsControl) {
  Config.show();  // laid out as on the screen
  const auto fits = [](const QWidget* control, const QString& text, int padding) {
    return control->fontMetrics().horizontalAdvance(text) + padding <= control->width();
  };
  const auto* panel = Config.findChild<QLabel*>("StatusPanel1");
  for (const char* text :
       {"Status: [Unchecked]", " Status: [OK]", " Status: [NO BACKUP!]", " Status: [ALERT]", " Status: [FIXED]",
        " Status: [NOT ALL FIXED]"})
    EXPECT_TRUE(fits(panel, text, 0)) << text;
  EXPECT_TRUE(fits(Config.findChild<QLabel*>("StatusPanel0"), " 1000000 file(s)", 0));
  const int history = Config.FilesView->horizontalHeader()->sectionSize(3);
  for (const char* text : {"File data changed (fixed)", "Doesn't exist (fixed)", "NO BACKUP FOUND!"}) {
    EXPECT_LE(Config.FilesView->fontMetrics().horizontalAdvance(text) + 6, history) << text;
  }
  // the table still shows all four columns without scrolling sideways
  EXPECT_LE(150 + 200 + 80 + history + Config.FilesView->verticalScrollBar()->sizeHint().width(),
            Config.FilesView->width());
  const std::pair<QPushButton*, std::vector<const char*>> buttons[] = {
      {Alert.IgnoreButton, {"Ignore this check", "Ignore in 20 sec"}},
      {Alert.FixButton, {"Fix (auto fix in 20 sec)", "Ignored (stopping check...)"}},
      {Alert.PauseButton, {"Ignore && pause"}}};
  QRect row;
  for (const auto& [button, texts] : buttons) {
    for (const char* text : texts) {
      QPushButton probe(text);
      probe.setFont(button->font());
      EXPECT_LE(probe.sizeHint().width(), button->width()) << text;
    }
    EXPECT_FALSE(row.intersects(button->geometry()));  // side by side, not over each other
    row = row.united(button->geometry());
  }
  EXPECT_LE(row.right(), Alert.width() - 1);
  Config.hide();
}

TEST(FileFilter, ShowsThePartsWordsAndListsEveryFile) {
  test::TempDir dir;
  for (const char* name : {"README", "index.html", "alert.wav"})
    WriteAll(dir / name, "x");
  EXPECT_EQ(FileFilter("All files (*.*)|*.*").toStdString(), "All files (*.*) (*)");
  EXPECT_EQ(FileFilter("Log file (*.log)|*.log|All files (*.*)|*.*").toStdString(),
            "Log file (*.log) (*.log);;All files (*.*) (*)");
  QFileDialog dialog(nullptr, "Add file(s)", QString::fromStdString(dir.Path()),
                     FileFilter("All files (*.*)|*.*"));
  dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails);
  dialog.show();
  const auto* types = dialog.findChild<QComboBox*>("fileTypeCombo");
  ASSERT_NE(types, nullptr);
  EXPECT_EQ(types->currentText(), "All files (*.*)");
  // every file is listed, the one without a dot included
  auto* model = dialog.findChild<QFileSystemModel*>();
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] {
    const QModelIndex root = model->index(QString::fromStdString(dir.Path()));
    return model->rowCount(root) == 3;
  }));
  QStringList shown;
  const QModelIndex root = model->index(QString::fromStdString(dir.Path()));
  for (int i = 0; i < model->rowCount(root); ++i) {
    const QModelIndex index = model->index(i, 0, root);
    // the dialog hides what its filter leaves out by disabling or filtering it in the model
    if (model->flags(index) & Qt::ItemIsEnabled)
      shown << index.data().toString();
  }
  shown.sort();
  EXPECT_EQ(shown, (QStringList{"README", "alert.wav", "index.html"}));
  dialog.hide();
}

}  // namespace
}  // namespace vostrelund
