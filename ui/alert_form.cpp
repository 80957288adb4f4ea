#include "ui/alert_form.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <vector>

#include "checker/alert_dialog.h"
#include "ui/message_boxes.h"
#include "ui/pictures.h"
#include "ui/progress_forms.h"
#include "ui/window_tools.h"

namespace vostrelund {

TAlertForm::TAlertForm(const TCheckForm& checkForm)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint),
      CheckForm_(checkForm) {
  setObjectName("TAlertForm");
  setWindowTitle("Alert!");
  setModal(false);
  setFixedSize(401, 261);
  auto* panel = new QFrame(this);
  panel->setObjectName("Panel1");
  panel->setGeometry(0, 0, 401, 227);
  auto* image = new QLabel(panel);
  image->setObjectName("Image1");
  image->setPixmap(StartledFace());
  image->setGeometry(56, 8, 41, 32);
  Label1 = new QLabel(
      "Alert! One or many of the files on your site doesn't match the ones in the backup folder:", panel);
  Label1->setObjectName("Label1");
  Label1->setWordWrap(true);
  Label1->setGeometry(112, 6, 280, 38);
  AlertView = new QTreeWidget(panel);
  AlertView->setObjectName("AlertView");
  AlertView->setGeometry(8, 48, 385, 169);
  AlertView->setColumnCount(2);
  AlertView->setHeaderLabels({"File", "Alert type"});
  AlertView->setRootIsDecorated(false);
  AlertView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  AlertView->setSelectionBehavior(QAbstractItemView::SelectRows);
  AlertView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  AlertView->header()->resizeSection(0, 240);
  AlertView->header()->resizeSection(1, 123);

  IgnoreButton = new QPushButton(this);
  IgnoreButton->setObjectName("IgnoreButton");
  IgnoreButton->setGeometry(2, 232, 97, 25);
  FixButton = new QPushButton(this);
  FixButton->setObjectName("FixButton");
  FixButton->setGeometry(104, 232, 193, 28);
  FixButton->setDefault(true);
  PauseButton = new QPushButton("Ignore && pause", this);
  PauseButton->setObjectName("PauseButton");
  PauseButton->setGeometry(302, 232, 97, 25);
  // Each button as wide as the widest caption it shows, at least its given width; the row grows to the
  // right as much as they do.
  const std::pair<QPushButton*, std::vector<const char*>> captions[] = {
      {IgnoreButton, {"Ignore this check", "Ignore in 20 sec"}},
      {FixButton,
       {"Fix (auto fix in 20 sec)", "Fix (auto fix disabled)", "Fixing...", "Ignored (stopping check...)"}},
      {PauseButton, {"Ignore && pause"}}};
  int x = 2;
  for (const auto& [button, texts] : captions) {
    const QString given = button->text();
    int width = button->width();
    for (const char* text : texts) {
      button->setText(text);
      width = std::max(width, button->sizeHint().width());
    }
    button->setText(given);
    button->setGeometry(x, button->y(), width, button->height());
    x += width + 5;
  }
  if (x - 5 + 2 > 401) {
    setFixedSize(x - 5 + 2, 261);
    panel->resize(x - 5 + 2, 227);
    AlertView->resize(x - 5 + 2 - 16, 169);
  }
  setTabOrder(AlertView, FixButton);
  setTabOrder(FixButton, IgnoreButton);
  setTabOrder(IgnoreButton, PauseButton);

  Timer = new QTimer(this);
  Timer->setObjectName("Timer");
  Timer->setInterval(100);
}

void TAlertForm::Attach(AlertDialog& logic) {
  Logic_ = &logic;
  connect(Timer, &QTimer::timeout, this, [this] { Logic_->TimerTimer(); });
  connect(FixButton, &QPushButton::clicked, this, [this] { Logic_->FixButtonClick(); });
  connect(IgnoreButton, &QPushButton::clicked, this, [this] { Logic_->IgnoreButtonClick(); });
  connect(PauseButton, &QPushButton::clicked, this, [this] { Logic_->PauseButtonClick(); });
}

// A caption's '&' is shown as it is, not taken as a mnemonic.
void TAlertForm::SetFixCaption(const std::string& caption) {
  FixButton->setText(FromBytes(caption).replace("&", "&&"));
  ControlsChanged_ = true;
}

void TAlertForm::SetIgnoreCaption(const std::string& caption) {
  IgnoreButton->setText(FromBytes(caption).replace("&", "&&"));
  ControlsChanged_ = true;
}

void TAlertForm::SetButtonEnabled(QPushButton* button, bool enabled) {
  button->setEnabled(enabled);
  ControlsChanged_ = true;
}

void TAlertForm::AddRow(const std::string& path, const std::string& alert) {
  auto* item = new QTreeWidgetItem(AlertView, {FromBytes(path), FromBytes(alert)});
  item->setToolTip(0, item->text(0));  // a path cut at the column's edge shows whole over it
}

namespace {

// A button of another dialog that takes input, under this frame: the alert stays on top, and would
// leave the user no way to that button but to wait the countdown out.
bool CoversAButton(const QWidget* self, const QRect& frame) {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window == self || !window->isVisible() || !window->isEnabled() ||
        qobject_cast<QDialog*>(window) == nullptr)
      continue;
    for (const QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
      if (button->isVisible() && frame.intersects(QRect(button->mapToGlobal(QPoint(0, 0)), button->size())))
        return true;
    }
  }
  return false;
}

}  // namespace

void TAlertForm::AvoidButtons() {
  QRect frame = frameGeometry();
  if (frame == geometry()) {
    // Before its first showing the frame is not known yet: a title bar is most likely.
    frame.setTop(frame.top() - style()->pixelMetric(QStyle::PM_TitleBarHeight));
  }
  if (!CoversAButton(this, frame))
    return;
  const QScreen* screen = QGuiApplication::screenAt(frame.center());
  if (screen == nullptr)
    screen = QGuiApplication::primaryScreen();
  if (screen == nullptr)
    return;
  const QRect desk = screen->availableGeometry();
  // Beside, below or above the dialogs it would cover, else in a corner of the screen: the nearest place
  // from which it hides nothing.
  std::vector<QPoint> places;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window == this || !window->isVisible() || qobject_cast<QDialog*>(window) == nullptr)
      continue;
    const QRect other = window->frameGeometry();
    places.insert(
        places.end(),
        {QPoint(other.right() + 1, frame.top()), QPoint(other.left() - frame.width(), frame.top()),
         QPoint(frame.left(), other.bottom() + 1), QPoint(frame.left(), other.top() - frame.height())});
  }
  places.insert(places.end(), {desk.topLeft(), QPoint(desk.right() - frame.width() + 1, desk.top()),
                               QPoint(desk.left(), desk.bottom() - frame.height() + 1),
                               QPoint(desk.right() - frame.width() + 1, desk.bottom() - frame.height() + 1)});
  const QPoint from = frame.topLeft();
  std::stable_sort(places.begin(), places.end(), [&](const QPoint& a, const QPoint& b) {
    return (a - from).manhattanLength() < (b - from).manhattanLength();
  });
  for (QPoint place : places) {
    place.setX(std::clamp(place.x(), desk.left(), std::max(desk.left(), desk.right() - frame.width() + 1)));
    place.setY(std::clamp(place.y(), desk.top(), std::max(desk.top(), desk.bottom() - frame.height() + 1)));
    if (!CoversAButton(this, QRect(place, frame.size()))) {
      move(place + (pos() - frame.topLeft()));
      return;
    }
  }
}

void TAlertForm::Show() {
  if (!isVisible()) {
    QWidget* active = QApplication::activeWindow();
    ActiveBefore_ = active != this ? active : nullptr;
    // A window the user minimised stays so while hidden, and would be mapped minimised at its next
    // showing: an alert nobody sees.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    if (!ShownBefore_) {
      CentreOnDesktop(this);
    } else if (CheckForm_.isVisible()) {
      // just below the check window
      const QRect check = CheckForm_.frameGeometry();
      move(check.left() - 35, check.bottom() + 1);
    }
    ShownBefore_ = true;
    AvoidButtons();
    // Shown inside the check pass, which processes no events: on the screen before the pass goes on.
    ShowExposed(this);
    AvoidButtons();  // again, now that the window manager's frame round it is known
  } else if (!isMinimized() && SinceFront_.isValid() && SinceFront_.elapsed() < 500) {
    // A pass over a defaced site brings it to the front for every file: once in a while is enough, and
    // a flood of requests would keep the window manager from mapping any other window meanwhile.
    return;
  }
  BringToFront();
}

void TAlertForm::BringToFront() {
  if (isMinimized()) {
    setWindowState(windowState() & ~Qt::WindowMinimized);
    ShowExposed(this);  // mapped again: drawn before a running pass goes on
  }
  show();
  raise();
  activateWindow();
  AlertView->setFocus();
  SinceFront_.start();
}

void TAlertForm::Repaint() {
  // A pass that finds a whole site defaced adds a row per file: new rows are painted at most about 30
  // times a second, and what is left over the event loop paints when the pass returns. A changed caption
  // or button is painted at once ("Fixing..." before the fix runs).
  if (!isVisible())
    return;
  if (!ControlsChanged_ && SincePaint_.isValid() && SincePaint_.elapsed() < 33)
    return;
  RepaintNow(this);
  ControlsChanged_ = false;
  SincePaint_.start();
}

void TAlertForm::PlaySound(const std::string& path) {
  // Asynchronous, once; a missing or unplayable file is silence.
  Sound_.setSource(QUrl::fromLocalFile(FromBytes(path)));
  Sound_.setLoopCount(1);
  Sound_.play();
}

void TAlertForm::closeEvent(QCloseEvent* event) {
  if (Logic_ != nullptr)
    Logic_->FormCloseQuery();
  event->accept();
}

void TAlertForm::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  if (event->spontaneous())
    return;  // minimised: still shown
  // The focus goes back to the window it came from (or to the open modal dialog, when that window was a
  // progress window since gone): left to itself it may stay nowhere, and the dialog the user works in
  // would take no key until clicked. Not when the user has since gone to another window of the program.
  const QPointer<QWidget> before = ActiveBefore_;
  ActiveBefore_ = nullptr;
  const QWidget* active = QApplication::activeWindow();
  if (active != nullptr && active != this && active->isVisible())
    return;
  for (QWidget* window : {before.data(), static_cast<QWidget*>(CurrentModal())}) {
    if (window != nullptr && window->isVisible() && !window->isMinimized() && window->isEnabled()) {
      window->activateWindow();
      return;
    }
  }
}

}  // namespace vostrelund
