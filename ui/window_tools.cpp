#include "ui/window_tools.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QTimerEvent>
#include <QWindow>
#include <set>
#include <vector>

namespace vostrelund {

namespace {

// Holds back every timer event while it lives, and hands them on afterwards: a stopped or restarted timer
// then takes no notice of its stale tick.
class TimerHold : public QObject {
 public:
  TimerHold() { QCoreApplication::instance()->installEventFilter(this); }
  ~TimerHold() override {
    QCoreApplication::instance()->removeEventFilter(this);
    for (const auto& [receiver, id] : Held_) {
      if (receiver)
        QCoreApplication::postEvent(receiver, new QTimerEvent(id));
    }
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Timer)
      return false;
    const int id = static_cast<QTimerEvent*>(event)->timerId();
    bool known = false;
    for (const auto& [receiver, heldId] : Held_)
      known = known || (receiver == watched && heldId == id);
    if (!known)
      Held_.emplace_back(watched, id);
    return true;
  }

 private:
  std::vector<std::pair<QPointer<QObject>, int>> Held_;
};

constexpr int kExposureWait = 3000;  // ms; a window manager that never maps the window must not hang us
constexpr char kHolds[] = "vostrelundInputHolds";

std::vector<QDialog*>& ModalStack() {
  static std::vector<QDialog*> stack;
  return stack;
}

// Ends a modal loop when its dialog goes away by any way: done(), hide() or destruction.
class ModalEnd : public QObject {
 public:
  ModalEnd(QDialog* dialog, QEventLoop& loop) : Loop_(loop) { dialog->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    // A window manager's minimising hides it too, but does not end the showing.
    if (event->type() == QEvent::Hide && !event->spontaneous())
      Loop_.quit();
    return false;
  }

 private:
  QEventLoop& Loop_;
};

}  // namespace

void CentreOnDesktop(QWidget* window) {
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    window->move(screen->availableGeometry().center() - window->rect().center());
}

QSize RoomOnScreen(const QWidget* window) {
  const QScreen* screen = window->screen();
  if (screen == nullptr)
    screen = QGuiApplication::primaryScreen();
  if (screen == nullptr)
    return QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  QSize frame = window->frameGeometry().size() - window->geometry().size();
  if (frame.height() <= 0) {
    const int border = window->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth);
    frame = QSize(2 * border, window->style()->pixelMetric(QStyle::PM_TitleBarHeight) + 2 * border);
  }
  return screen->availableGeometry().size() - frame;
}

void ShowExposed(QWidget* window) {
  window->show();
  window->raise();
  QWindow* handle = window->windowHandle();
  if (handle == nullptr || handle->isExposed())
    return;
  const TimerHold hold;
  QElapsedTimer waited;
  waited.start();
  while (!handle->isExposed() && window->isVisible() && waited.elapsed() < kExposureWait) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
    if (!handle->isExposed())
      QThread::msleep(1);
  }
  RepaintNow(window);
}

namespace {

// What was painted waits in the connection's buffer until something sends it, and an operation that
// processes no events sends nothing: sends it now.
void Flush() {
  if (QGuiApplication::platformName() != QLatin1String("xcb"))
    return;
  if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
      x11 != nullptr && x11->connection() != nullptr)
    xcb_flush(x11->connection());
}

}  // namespace

void RepaintNow(QWidget* window) {
  window->repaint();
  Flush();
}

void PaintChanges(QWidget* window) {
  // A widget changed asks its window for a paint of what changed, by an event posted to the window.
  QCoreApplication::sendPostedEvents(window, QEvent::UpdateRequest);
  Flush();
}

namespace {

// Notes the first exposure of a window while it lives.
class ExposureWatch : public QObject {
 public:
  ExposureWatch() { QCoreApplication::instance()->installEventFilter(this); }
  ~ExposureWatch() override { QCoreApplication::instance()->removeEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    Seen = Seen || event->type() == QEvent::Expose;
    return false;
  }
  bool Seen = false;
};

constexpr int kUncoverWait = 500;  // ms; the window manager takes the closed window's frame away

}  // namespace

void ShowUncovered(const QRect& area) {
  std::vector<QPointer<QWidget>> under;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isVisible() && !window->isMinimized() && window->frameGeometry().intersects(area))
      under.emplace_back(window);
  }
  if (under.empty())
    return;
  // The window system tells the windows under the closed one what they must paint again once its frame
  // is gone; until then a repaint would be covered by the frame still.
  const TimerHold hold;
  const ExposureWatch watch;
  QElapsedTimer waited;
  waited.start();
  while (!watch.Seen && waited.elapsed() < kUncoverWait) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers);
    if (!watch.Seen)
      QThread::msleep(1);
  }
  for (const QPointer<QWidget>& window : under) {
    if (window)
      window->repaint();
  }
  Flush();
}

int ExecModal(QDialog* dialog) {
  std::vector<QPointer<QWidget>> held;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window != dialog && window->isVisible()) {
      HoldInput(window);
      held.emplace_back(window);
    }
  }
  dialog->setWindowModality(Qt::NonModal);
  QPointer<QDialog> alive(dialog);
  ModalStack().push_back(dialog);
  {
    QEventLoop loop;
    const ModalEnd end(dialog, loop);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    if (dialog->isVisible())
      loop.exec(QEventLoop::DialogExec);
  }
  ModalStack().pop_back();
  for (const QPointer<QWidget>& window : held) {
    if (window)
      ReleaseInput(window);
  }
  return alive ? alive->result() : QDialog::Rejected;
}

QDialog* CurrentModal() {
  return ModalStack().empty() ? nullptr : ModalStack().back();
}

void HoldInput(QWidget* window) {
  window->setProperty(kHolds, window->property(kHolds).toInt() + 1);
  window->setEnabled(false);
}

void ReleaseInput(QWidget* window) {
  const int holds = window->property(kHolds).toInt() - 1;
  window->setProperty(kHolds, std::max(holds, 0));
  if (holds <= 0)
    window->setEnabled(true);
}

}  // namespace vostrelund
