/*
 * Lays out the product window shared by the About box and the splash screen. Both have a fixed
 * size and stay on top, with artwork filling a sunken panel and a version label, a maker link and
 * a maker label drawn over it. A default Close button accepts the window. The two differ only in
 * object name, title and the maker label's x position. The splash also has a one-second timer that
 * counts down and closes it without the user.
 */
#include "ui/product_forms.h"

#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QScreen>
#include <QUrl>

#include "ui/pictures.h"
#include "ui/window_tools.h"

namespace vostrelund {

TProductForm::TProductForm(const char* name, const char* title, int makerX)
    : QDialog(nullptr,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint) {
  setObjectName(name);
  setWindowTitle(title);
  setFixedSize(371, 344);
  auto* panel = new QFrame(this);
  panel->setObjectName("Panel1");
  panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  panel->setLineWidth(1);
  panel->setGeometry(0, 0, 371, 313);
  Image1 = new QLabel(panel);
  Image1->setObjectName("Image1");
  Image1->setGeometry(3, 3, 364, 306);
  Image1->setScaledContents(true);
  Image1->setPixmap(ProductArtwork());

  QFont versionFont = font();
  versionFont.setPointSize(10);
  versionFont.setBold(true);
  VersionLabel = new QLabel("Version 1.0", panel);
  VersionLabel->setObjectName("VersionLabel");
  VersionLabel->setFont(versionFont);
  VersionLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  VersionLabel->setGeometry(244, 8, 115, 16);
  VersionLabel->setStyleSheet("color: black; background: transparent;");

  // The visible text is fixed; the link that is followed is kMakerAddress.
  WebLink = new QLabel(
      QString("<a href=\"%1\" style=\"color: white;\">www.tessaryne.example</a>").arg(kMakerAddress), panel);
  WebLink->setObjectName("WebLink");
  WebLink->setGeometry(31, 288, 161, 16);
  WebLink->setStyleSheet("background: transparent;");
  WebLink->setCursor(Qt::PointingHandCursor);
  WebLink->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  // Opened by the desktop's default browser; a failure is silent and the window stays.
  connect(WebLink, &QLabel::linkActivated, this,
          [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });

  MakerLabel = new QLabel("Made by Tessaryne Software", panel);
  MakerLabel->setObjectName("MakerLabel");
  MakerLabel->setGeometry(makerX, 288, 172, 16);
  MakerLabel->setStyleSheet("color: white; background: transparent;");

  CloseButton = new QPushButton("Close", this);
  CloseButton->setObjectName("CloseButton");
  CloseButton->setGeometry(2, 316, 135, 25);
  CloseButton->setDefault(true);
  connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);
  // Placed once, at construction; later showings keep the window wherever it is.
  CentreOnDesktop(this);
}

TAboutBox::TAboutBox() : TProductForm("TAboutBox", "About", 191) {}

TSplashForm::TSplashForm() : TProductForm("TSplashForm", "Vostrelund", 194) {
  Timer = new QTimer(this);
  Timer->setObjectName("Timer");
  Timer->setInterval(1000);
  connect(Timer, &QTimer::timeout, this, &TSplashForm::TimerTimer);
  Timer->start();
}

void TSplashForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // The last tick stops the timer, so a later showing has to start it again.
  if (!Timer->isActive())
    Timer->start();
  // Each showing restarts the count: 10, then 9, 8 and 7 on three ticks, and the third tick closes
  // the window, about three seconds after the show.
  Countdown = 10;
}

void TSplashForm::TimerTimer() {
  --Countdown;
  if (Countdown <= 7) {
    // Stopped before accept, so that no further tick fires while the window is hidden.
    Timer->stop();
    accept();
  }
}

}  // namespace vostrelund
