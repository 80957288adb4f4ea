#include "ui/message_boxes.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QMessageBox>

#include "ui/window_tools.h"

namespace vostrelund {

QString FromBytes(const std::string& text) {
  return QFile::decodeName(QByteArray::fromStdString(text));
}

std::string ToBytes(const QString& text) {
  return QFile::encodeName(text).toStdString();
}

QWidget* MessageBoxes::Owner() const {
  // A hidden or minimised window is no place for a box: it would open at the screen's corner.
  QWidget* owner = Owner_ ? Owner_() : nullptr;
  return owner != nullptr && owner->isVisible() && !owner->isMinimized() ? owner : nullptr;
}

// A window manager cuts a title that its frame cannot hold, and a caption can be wider than the text
// under it.
void WideEnoughForItsCaption(QMessageBox& box) {
  QFont title = box.font();
  title.setBold(true);
  const int wanted = QFontMetrics(title).horizontalAdvance(box.windowTitle()) + 120;  // the frame's buttons
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
    grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0,
                  1, grid->columnCount());
  }
}

void MessageBoxes::ShowError(const std::string& text, const std::string& caption) {
  QMessageBox box(QMessageBox::Critical, FromBytes(caption), FromBytes(text), QMessageBox::Ok, Owner());
  WideEnoughForItsCaption(box);
  box.exec();
  ShowUncovered(box.frameGeometry());
}

void MessageBoxes::ShowNotice(const std::string& text, const std::string& caption) {
  // Not modal, and nobody waits for it: checking and fixing go on behind it. One at a time, the latest.
  if (Notice_ == nullptr) {
    Notice_ = new QMessageBox(QMessageBox::Critical, FromBytes(caption), FromBytes(text), QMessageBox::Ok);
    Notice_->setAttribute(Qt::WA_DeleteOnClose);
    Notice_->setWindowModality(Qt::NonModal);
    WideEnoughForItsCaption(*Notice_);
  } else {
    Notice_->setWindowTitle(FromBytes(caption));
    Notice_->setText(FromBytes(text));
  }
  Notice_->showNormal();
  Notice_->raise();
  Notice_->activateWindow();
}

bool MessageBoxes::AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon,
                            bool yesIsDefault) {
  QMessageBox box(icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::Question,
                  FromBytes(caption), FromBytes(text), QMessageBox::Yes | QMessageBox::No, Owner());
  box.setDefaultButton(yesIsDefault ? QMessageBox::Yes : QMessageBox::No);
  WideEnoughForItsCaption(box);
  const bool yes = box.exec() == QMessageBox::Yes;
  ShowUncovered(box.frameGeometry());
  return yes;
}

QString FileFilter(const std::string& filter) {
  const QStringList parts = FromBytes(filter).split('|');
  QStringList entries;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    // On Windows "*.*" matches every name; here it would leave out the names without a dot.
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ');
    if (patterns == "*.*")
      patterns = "*";
    entries << parts[i] + " (" + patterns + ")";
  }
  return entries.join(";;");
}

std::vector<std::string> MessageBoxes::ChooseFiles(const std::string& title, const std::string& filter) {
  const QStringList chosen = QFileDialog::getOpenFileNames(
      Owner(), FromBytes(title), QString(), FileFilter(filter), nullptr, QFileDialog::HideNameFilterDetails);
  std::vector<std::string> paths;
  for (const QString& path : chosen)
    paths.push_back(ToBytes(QDir::cleanPath(path)));
  return paths;
}

std::string MessageBoxes::ChooseFolder(const std::string& title) {
  const QString folder = QFileDialog::getExistingDirectory(Owner(), FromBytes(title), QDir::homePath(),
                                                           QFileDialog::ShowDirsOnly);
  return folder.isEmpty() ? std::string() : ToBytes(QDir::cleanPath(folder));
}

}  // namespace vostrelund
