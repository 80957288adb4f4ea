/*
 * Builds and runs the timer setup dialog: an Options tab and a Settings tab inside a scroll area,
 * with OK and Cancel below. The constructor builds both pages and sizes the window; showEvent
 * stops the main timer and loads the current settings into the controls. It sets Loading_ while it
 * does so, which keeps the auto-fix confirmation quiet. Signal connections keep the interval edit,
 * the TUpDown arrows and the enabled state of dependent controls in step. OKButtonClick checks the
 * path lengths, writes the settings, pause state and autostart entry, then accepts, and done
 * restarts the main timer on any close.
 */
#include "ui/setup_form.h"

#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>

#include "checker/checker.h"
#include "storage/autostart.h"
#include "storage/config_data.h"
#include "ui/log_form.h"
#include "ui/message_boxes.h"
#include "ui/pictures.h"
#include "ui/window_tools.h"

namespace vostrelund {

TUpDown::TUpDown(QWidget* parent) : QWidget(parent) {
  // Two arrows, one above the other, filling the height of the edit they are attached to.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The up arrow comes first so it sits above the down arrow; each lambda captures its own step
  // and passes it to Click.
  for (const int step : {+1, -1}) {
    auto* arrow = new QToolButton(this);
    arrow->setObjectName(step > 0 ? "Up" : "Down");
    arrow->setArrowType(step > 0 ? Qt::UpArrow : Qt::DownArrow);
    arrow->setFixedWidth(16);
    // Expanding vertically lets the two arrows share whatever fixed height the owner gives the
    // widget, as BuildOptions does to match the edit.
    arrow->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    connect(arrow, &QToolButton::clicked, this, [this, step] { Click(step); });
    layout->addWidget(arrow);
  }
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Clamps but emits no Moved, so syncing the arrows from the edit cannot feed back into the edit;
// SetPosition(75) stores 60.
void TUpDown::SetPosition(int position) {
  Position_ = std::clamp(position, 1, 60);
}

// Moves five per click within 1..60. From 58, up gives clamp(63) = 60 and emits Moved(60); a
// second up computes 60 again and returns silently. From 1, up gives 6, not 5.
void TUpDown::Click(int steps) {
  const int moved = std::clamp(Position_ + 5 * steps, 1, 60);
  if (moved == Position_)
    return;
  Position_ = moved;
  emit Moved(Position_);
}

namespace {

// Returns the box and hands its inner column back through body for the caller to fill. The picture
// is pinned top-left only when one was given, and the column takes stretch 1 so it gets all the
// remaining width.
QGroupBox* Group(QWidget* page, const char* title, const QPixmap& picture, QLayout*& body) {
  auto* box = new QGroupBox(title, page);
  auto* row = new QHBoxLayout(box);
  if (!picture.isNull()) {
    auto* image = new QLabel(box);
    image->setPixmap(picture);
    image->setAlignment(Qt::AlignTop);
    row->addWidget(image, 0, Qt::AlignTop);
  }
  auto* column = new QVBoxLayout();
  row->addLayout(column, 1);
  body = column;
  return box;
}

// Word-wrapped so long explanations break at whatever width FitToScreen settles on, instead of
// widening the dialog.
QLabel* Text(QWidget* parent, const char* text) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// CustomizeWindowHint with only the title and close hints leaves the window without minimise or
// maximise buttons.
TSetupForm::TSetupForm(ConfigData& data, Checker& checker, TLogForm& log, const AutostartEntry& autostart,
                       DialogView& dialogs, std::string executable)
    : QDialog(nullptr,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      Data_(data),
      Checker_(checker),
      Log_(log),
      Autostart_(autostart),
      Dialogs_(dialogs),
      Executable_(std::move(executable)) {
  setObjectName("TSetupForm");
  setWindowTitle("Vostrelund - Timer Setup");
  // Laid out rather than placed: the desktop's faces are wider than the ones the 361 x 379 design was
  // drawn for, and its texts must not clip. The pages scroll when the screen cannot hold them (a large
  // scale factor), so that OK and Cancel stay in reach.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  // Created without a parent; setWidget below reparents it into the scroll area.
  PageControl1 = new QTabWidget();
  PageControl1->setObjectName("PageControl1");
  Pages_ = new QScrollArea(this);
  Pages_->setObjectName("Pages");
  Pages_->setFrameShape(QFrame::NoFrame);
  Pages_->setWidgetResizable(true);
  Pages_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  Pages_->setFocusPolicy(Qt::NoFocus);  // the keys go to the pages' controls, Ctrl+Tab to the page control
  Pages_->setWidget(PageControl1);
  layout->addWidget(Pages_, 1);
  auto* options = new QWidget();
  options->setObjectName("Options");
  auto* settings = new QWidget();
  settings->setObjectName("Settings");
  PageControl1->addTab(options, "&Options");
  PageControl1->addTab(settings, "&Settings");
  // Both pages must be built before FitToScreen, which measures PageControl1's size hints.
  BuildOptions(options);
  BuildSettings(settings);
  OKButton = new QPushButton("OK", this);
  OKButton->setObjectName("OKButton");
  OKButton->setFixedSize(75, 25);
  OKButton->setDefault(true);
  CancelButton = new QPushButton("Cancel", this);
  CancelButton->setObjectName("CancelButton");
  CancelButton->setFixedSize(75, 25);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  buttons->addWidget(OKButton);
  buttons->addWidget(CancelButton);
  layout->addLayout(buttons);
  // Runs after the buttons are in the layout, because it adds OKButton's height to the pages'
  // height.
  FitToScreen();
  connect(OKButton, &QPushButton::clicked, this, &TSetupForm::OKButtonClick);
  // reject goes through done, so Cancel also restarts the main timer.
  connect(CancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TSetupForm::BuildOptions(QWidget* page) {
  auto* layout = new QVBoxLayout(page);

  // A group of its own for each comparison: picture, explanation, the box that turns it on for the timer,
  // and the button that runs it at once.
  const auto comparison = [&](const char* title, GroupPictureKind picture, const char* text,
                              const char* checkName, const char* checkCaption, const char* buttonName,
                              const char* buttonCaption, QCheckBox*& check, QPushButton*& button) {
    // Filled by Group with its inner column before anything is added to it.
    QLayout* body = nullptr;
    QGroupBox* group = Group(page, title, GroupPicture(picture), body);
    body->addWidget(Text(group, text));
    check = new QCheckBox(checkCaption, group);
    check->setObjectName(checkName);
    button = new QPushButton(buttonCaption, group);
    button->setObjectName(buttonName);
    // in the design's order: the text, the button, the box
    body->addWidget(button);
    body->setAlignment(button, Qt::AlignRight);
    body->addWidget(check);
    layout->addWidget(group);
  };
  comparison(
      " File dates ", GroupPictureKind::FileDates,
      "The file modification timer matches the modification/creation dates of your site's files with the "
      "dates of the files in your backup folder.",
      "ModCheck", "Check for &date changes in files", "CheckModifButton", "Check dates &now", ModCheck,
      CheckModifButton);
  comparison(
      " Checksum ", GroupPictureKind::Checksum,
      "The file checksum timer checks for data changes in your site folder by matching its files with the "
      "ones in your backup folder. ",
      "CsumCheck", "Check for &checksum changes in files", "CheckCsumButton", "Check check&sum now",
      CsumCheck, CheckCsumButton);

  auto* timer = new QGroupBox(" Timer settings ", page);
  auto* line = new QHBoxLayout(timer);
  TimerLabel = new QLabel("Check files &every", timer);
  TimerEdit = new QLineEdit(timer);
  TimerEdit->setObjectName("TimerEdit");
  TimerEdit->setFixedWidth(33);
  TimerLabel->setBuddy(TimerEdit);
  TimerUpDown = new TUpDown(timer);
  TimerUpDown->setObjectName("TimerUpDown");
  SecondsLabel = new QLabel("second(s).", timer);
  PauseCheck = new QCheckBox("Timer &paused", timer);
  PauseCheck->setObjectName("PauseCheck");
  // The arrows are attached to the edit: no gap between them, and as high as it is.
  TimerUpDown->setFixedHeight(TimerEdit->sizeHint().height());
  auto* attached = new QHBoxLayout();
  attached->setSpacing(0);
  attached->addWidget(TimerEdit);
  attached->addWidget(TimerUpDown);
  line->addWidget(TimerLabel);
  line->addLayout(attached);
  line->addWidget(SecondsLabel);
  line->addStretch(1);
  line->addWidget(PauseCheck);
  layout->insertStretch(1, 1);  // the other page is taller: what it leaves over goes between the boxes
  // After the first insert the order is box, stretch, box, so index 3 puts this stretch between
  // the checksum box and the timer box appended next.
  layout->insertStretch(3, 1);
  layout->addWidget(timer);

  // The two buttons differ only in which of the first two flags they pass, and both run a pass at
  // once, outside the timer.
  connect(CheckModifButton, &QPushButton::clicked, this,
          [this] { Checker_.RunCheckPass(true, false, true, true); });
  connect(CheckCsumButton, &QPushButton::clicked, this,
          [this] { Checker_.RunCheckPass(false, true, true, true); });
  // Timer controls are usable only while at least one comparison is ticked; ApplyEnabling
  // re-derives that on each toggle.
  connect(ModCheck, &QCheckBox::toggled, this, &TSetupForm::ApplyEnabling);
  connect(CsumCheck, &QCheckBox::toggled, this, &TSetupForm::ApplyEnabling);
  // textChanged also fires on setText from code, so every load or arrow click passes through
  // IntervalRule too.
  connect(TimerEdit, &QLineEdit::textChanged, this, &TSetupForm::IntervalRule);
  // Arrow click → setText → IntervalRule → SetPosition, which emits nothing, so the round trip
  // ends there.
  connect(TimerUpDown, &TUpDown::Moved, this,
          [this](int position) { TimerEdit->setText(QString::number(position)); });
}

void TSetupForm::BuildSettings(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  QLayout* body = nullptr;

  QGroupBox* actions = Group(page, " Actions ", GroupPicture(GroupPictureKind::Actions), body);
  RunCheck = new QCheckBox("&Startup Vostrelund every time Windows starts", actions);
  RunCheck->setObjectName("RunCheck");
  ProgressCheck = new QCheckBox("Show &progress window on check (affects timer only)", actions);
  ProgressCheck->setObjectName("ProgressCheck");
  AutofixCheck = new QCheckBox("Auto &fix files on mismatch (recommended)", actions);
  AutofixCheck->setObjectName("AutofixCheck");
  PauseEnabledCheck = new QCheckBox("&Enable pausing timer", actions);
  PauseEnabledCheck->setObjectName("PauseEnabledCheck");
  for (QCheckBox* box : {RunCheck, ProgressCheck, AutofixCheck, PauseEnabledCheck})
    body->addWidget(box);
  // body is the QVBoxLayout that Group created, so the cast holds; the base QLayout has no
  // setSpacing with this meaning.
  static_cast<QVBoxLayout*>(body)->setSpacing(2);  // a list of boxes, read as one
  layout->addWidget(actions);

  QGroupBox* sound = Group(page, " Alert sound ", GroupPicture(GroupPictureKind::Sound), body);
  body->addWidget(Text(sound,
                       "If you wish, you can make the timer play a sound if there is an alert during the "
                       "check. The sound will only be played once - not for each file alert."));
  auto* soundRow = new QHBoxLayout();
  SoundCheck = new QCheckBox(sound);
  SoundCheck->setObjectName("SoundCheck");
  SoundLabel = new QLabel("&Use sound:", sound);
  SoundEdit = new QLineEdit(sound);
  SoundEdit->setObjectName("SoundEdit");
  SoundLabel->setBuddy(SoundEdit);
  PlayButton = new QToolButton(sound);
  PlayButton->setObjectName("PlayButton");
  PlayButton->setIcon(QIcon(GroupPicture(GroupPictureKind::Play)));
  soundRow->addWidget(SoundCheck);
  soundRow->addWidget(SoundLabel);
  soundRow->addWidget(SoundEdit, 1);
  soundRow->addWidget(PlayButton);
  // addLayout belongs to QBoxLayout rather than QLayout, hence the same cast.
  static_cast<QVBoxLayout*>(body)->addLayout(soundRow);
  SoundBrowse = new QPushButton("Browse...", sound);
  SoundBrowse->setObjectName("SoundBrowse");
  body->addWidget(SoundBrowse);
  body->setAlignment(SoundBrowse, Qt::AlignRight);
  layout->addWidget(sound);

  // Built by hand because it has no picture, with the buttons on a row of their own.
  auto* log = new QGroupBox(" Log file ", page);
  auto* logColumn = new QVBoxLayout(log);
  auto* logRow = new QHBoxLayout();
  LogCheck = new QCheckBox(log);
  LogCheck->setObjectName("LogCheck");
  LogLabel = new QLabel("Use &log file:", log);
  LogEdit = new QLineEdit(log);
  LogEdit->setObjectName("LogEdit");
  LogLabel->setBuddy(LogEdit);
  logRow->addWidget(LogCheck);
  logRow->addWidget(LogLabel);
  logRow->addWidget(LogEdit, 1);
  logColumn->addLayout(logRow);
  auto* logButtons = new QHBoxLayout();
  LogView = new QPushButton("View log", log);
  LogView->setObjectName("LogView");
  LogBrowse = new QPushButton("Browse...", log);
  LogBrowse->setObjectName("LogBrowse");
  logButtons->addStretch(1);
  logButtons->addWidget(LogView);
  logButtons->addWidget(LogBrowse);
  logColumn->addLayout(logButtons);
  layout->addWidget(log);
  layout->addStretch(1);

  // Each of these boxes governs the controls beside it; ApplyEnabling sets all groups at once from
  // the current ticks.
  connect(LogCheck, &QCheckBox::toggled, this, &TSetupForm::ApplyEnabling);
  connect(SoundCheck, &QCheckBox::toggled, this, &TSetupForm::ApplyEnabling);
  connect(PauseEnabledCheck, &QCheckBox::toggled, this, &TSetupForm::ApplyEnabling);
  connect(AutofixCheck, &QCheckBox::toggled, this, &TSetupForm::AutofixChanged);
  // The source is set on every click so an edited path takes effect, and the sound plays a single
  // time.
  connect(PlayButton, &QToolButton::clicked, this, [this] {
    Sound_.setSource(QUrl::fromLocalFile(SoundEdit->text()));
    Sound_.setLoopCount(1);
    Sound_.play();
  });
  // ExecModal disables every other visible top-level window, this dialog included, until the log
  // window closes.
  connect(LogView, &QPushButton::clicked, this, [this] { ExecModal(&Log_); });
  connect(SoundBrowse, &QPushButton::clicked, this, [this] {
    const QString chosen =
        QFileDialog::getOpenFileName(this, "Browse for Alert sound...", SoundEdit->text(),
                                     FileFilter("Supported sound file (*.wav)|*.wav|All files (*.*)|*.*"),
                                     nullptr, QFileDialog::HideNameFilterDetails);
    // An empty result means the dialog was cancelled, so the current path is kept.
    if (!chosen.isEmpty())
      SoundEdit->setText(chosen);
  });
  connect(LogBrowse, &QPushButton::clicked, this, [this] {
    QFileDialog dialog(this, "Save log file as...", LogEdit->text(),
                       FileFilter("Log file (*.log)|*.log|All files (*.*)|*.*"));
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("log");
    dialog.setOption(QFileDialog::DontConfirmOverwrite);  // the log is appended to, never overwritten
    // The path changes only on acceptance with at least one selected file.
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
      LogEdit->setText(dialog.selectedFiles().front());
    }
  });
}

// Takes the design width of 361 less the margins, or the pages' minimum width if larger, and the
// height the pages need at that width plus spacing, button and margins. The result is never below
// 361 x 379. If taller than the screen allows, the height is capped and the width grows by a
// scroll bar, since horizontal scrolling is off.
void TSetupForm::FitToScreen() {
  const QMargins margins = layout()->contentsMargins();
  const int frame = margins.left() + margins.right();
  const int width = std::max(361 - frame, PageControl1->minimumSizeHint().width());
  QSize size(width + frame, PageControl1->heightForWidth(width) + layout()->spacing() +
                                OKButton->height() + margins.top() + margins.bottom());
  size = size.expandedTo(QSize(361, 379));
  const QSize room = RoomOnScreen(this);
  if (size.height() > room.height()) {
    size.setHeight(room.height());
    // Otherwise the vertical scroll bar would cover the right edge of the pages.
    size.rwidth() += Pages_->verticalScrollBar()->sizeHint().width();
  }
  size.setWidth(std::min(size.width(), room.width()));
  // Fixed, so the user cannot resize the dialog away from the computed fit.
  setFixedSize(size);
}

void TSetupForm::ApplyEnabling() {
  // Timer controls follow the two comparisons; the log and sound rows follow their own boxes.
  // PauseEnabledCheck's own enabling is left to IntervalRule.
  const bool timer = ModCheck->isChecked() || CsumCheck->isChecked();
  for (QWidget* w : {static_cast<QWidget*>(TimerEdit), static_cast<QWidget*>(TimerUpDown),
                     static_cast<QWidget*>(TimerLabel), static_cast<QWidget*>(SecondsLabel)}) {
    w->setEnabled(timer);
  }
  for (QWidget* w : {static_cast<QWidget*>(LogLabel), static_cast<QWidget*>(LogEdit),
                     static_cast<QWidget*>(LogView), static_cast<QWidget*>(LogBrowse)}) {
    w->setEnabled(LogCheck->isChecked());
  }
  for (QWidget* w : {static_cast<QWidget*>(SoundLabel), static_cast<QWidget*>(SoundEdit),
                     static_cast<QWidget*>(PlayButton), static_cast<QWidget*>(SoundBrowse)}) {
    w->setEnabled(SoundCheck->isChecked());
  }
  PauseCheck->setEnabled(PauseEnabledCheck->isChecked());
}

// Text that is not a number (empty included) becomes "1", and the setText re-enters this rule. "5"
// disables PauseEnabledCheck and forces it ticked. "75" is rewritten to "60", and "07" becomes
// "7", each by a further pass.
void TSetupForm::IntervalRule() {
  bool number = false;
  const int v = TimerEdit->text().toInt(&number);
  if (!number) {
    TimerEdit->setText("1");  // runs the rule again with 1
    return;
  }
  PauseEnabledCheck->setEnabled(v >= 10);
  if (v < 10)
    PauseEnabledCheck->setChecked(true);
  const QString corrected = QString::number(std::clamp(v, 1, 60));
  // Kept in step without emitting Moved.
  TimerUpDown->SetPosition(std::clamp(v, 1, 60));
  // Comparing first stops the re-entry once the text is already in its corrected form.
  if (corrected != TimerEdit->text())
    TimerEdit->setText(corrected);
}

// Only an untick made by the user asks; loading or re-ticking never does.
void TSetupForm::AutofixChanged(bool ticked) {
  if (ticked || Loading_)
    return;
  if (!Dialogs_.AskYesNo("Are you sure? Unchecking this will cause program to show alerts only!",
                         "Auto fix files on mismath", MessageIcon::Question, false)) {
    // Re-ticks without emitting toggled, so no other listener sees the refused change.
    const QSignalBlocker quiet(AutofixCheck);
    AutofixCheck->setChecked(true);
  }
}

void TSetupForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous shows come from the window system, such as a restore after minimising; reloading
  // then would discard unsaved edits.
  if (event->spontaneous())
    return;
  FitToScreen();  // the screen it opens on may be another
  // Kept stopped while the dialog is open; done starts it again.
  Checker_.Views().MainTimer.Stop();
  const Settings& s = Data_.CurrentSettings();
  // Setting AutofixCheck from a stored false would otherwise raise the confirmation.
  Loading_ = true;
  TimerEdit->setText(QString::number(s.CheckInterval));
  // Capped before the cast so a large unsigned value cannot overflow int: 4294967295 gives 60.
  TimerUpDown->SetPosition(static_cast<int>(std::min<uint32_t>(s.CheckInterval, 60)));
  ModCheck->setChecked(s.CheckDates);
  CsumCheck->setChecked(s.CheckData);
  RunCheck->setChecked(s.RunAtStartup);
  AutofixCheck->setChecked(s.AutoFix);
  ProgressCheck->setChecked(s.ShowProgress);
  PauseEnabledCheck->setChecked(s.PausingEnabled);
  LogCheck->setChecked(s.UseLog);
  LogEdit->setText(FromBytes(s.LogPath));
  SoundCheck->setChecked(s.UseSound);
  SoundEdit->setText(FromBytes(s.SoundPath));
  // Called explicitly because setChecked emits toggled only when a box's state actually changes.
  ApplyEnabling();
  PageControl1->setCurrentIndex(0);
  PauseCheck->setChecked(Checker_.Paused);
  // Needed after PauseEnabledCheck was loaded: a stored interval of 5 with pausing off would leave
  // the box unticked, and this pass forces it back on.
  IntervalRule();
  Loading_ = false;
}

void TSetupForm::OKButtonClick() {
  const std::string soundPath = ToBytes(SoundEdit->text());
  const std::string logPath = ToBytes(LogEdit->text());
  // The settings record holds 259 bytes of a path: a longer one is refused rather than cut.
  for (const auto& [path, what] : {std::pair{&soundPath, "sound file"}, std::pair{&logPath, "log file"}}) {
    if (path->size() > kMaxSettingsText) {
      Dialogs_.ShowError("The path of the " + std::string(what) + " is " + std::to_string(path->size()) +
                             " bytes long; at most " + std::to_string(kMaxSettingsText) + " fit.",
                         "Vostrelund - Timer Setup");
      return;
    }
  }
  Settings& s = Data_.CurrentSettings();
  // The text is already 1..60 after IntervalRule, so toUInt gets a valid number.
  s.CheckInterval = TimerEdit->text().toUInt();
  s.CheckDates = ModCheck->isChecked();
  s.CheckData = CsumCheck->isChecked();
  s.RunAtStartup = RunCheck->isChecked();
  s.AutoFix = AutofixCheck->isChecked();
  s.ShowProgress = ProgressCheck->isChecked();
  s.PausingEnabled = PauseEnabledCheck->isChecked();
  s.UseSound = SoundCheck->isChecked();
  s.UseLog = LogCheck->isChecked();
  s.LogPath = logPath;
  s.SoundPath = soundPath;
  Checker_.SetPaused(PauseCheck->isChecked());
  if (s.RunAtStartup) {
    // On failure the dialog stays open; the values written above remain in the settings record.
    if (!Autostart_.Set(Executable_)) {
      Dialogs_.ShowError("Failed to set data for 'Vostrelund'", "Tessaryne Vostrelund");
      return;
    }
  } else {
    Autostart_.Remove();
  }
  accept();
}

// accept and reject both arrive here, so every close restarts the timer that showEvent stopped.
void TSetupForm::done(int result) {
  QDialog::done(result);
  Checker_.Views().MainTimer.Start();
}

}  // namespace vostrelund
