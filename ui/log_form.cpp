/*
 * Builds the fixed-size log dialog and, at each showing the program itself makes, reloads the
 * whole log file into its read-only box. "Clear log" asks first, then empties the box and deletes
 * the file. The log path is taken from the current settings each time, so a changed path is used
 * at the next showing or clearing.
 */
#include "ui/log_form.h"

#include <string>

#include "platform/file_system.h"
#include "storage/config_data.h"
#include "ui/message_boxes.h"

namespace vostrelund {

TLogForm::TLogForm(const ConfigData& data, DialogView& dialogs)
    : QDialog(nullptr,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      Data_(data),
      Dialogs_(dialogs) {
  setObjectName("TLogForm");
  setWindowTitle("Tessaryne Vostrelund Log");
  setFixedSize(366, 362);
  LogEdit = new QPlainTextEdit(this);
  LogEdit->setObjectName("LogEdit");
  LogEdit->setGeometry(0, 0, 366, 329);
  LogEdit->setReadOnly(true);
  LogEdit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  LogEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  LogEdit->setFocusPolicy(Qt::ClickFocus);  // the Tab key passes it by
  ClearButton = new QPushButton("Clear log", this);
  ClearButton->setObjectName("ClearButton");
  ClearButton->setGeometry(208, 334, 75, 25);
  OKButton = new QPushButton("OK", this);
  OKButton->setObjectName("OKButton");
  OKButton->setGeometry(288, 334, 75, 25);
  OKButton->setDefault(true);
  connect(ClearButton, &QPushButton::clicked, this, &TLogForm::ClearButtonClick);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
}

void TLogForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A spontaneous show, such as a restore from minimised, keeps the text as it stands; only a show
  // by the program reloads the file.
  if (event->spontaneous())
    return;
  LogEdit->clear();
  // Read as the guard's own files are: never through a link in the log's place, a regular file only.
  File log = File::OpenForReading(Data_.CurrentSettings().LogPath);
  std::string bytes;
  std::string chunk(65536, '\0');
  ssize_t n = 0;
  // Reads 64 KiB at a time and takes a short read as the end of the file; a negative count ends
  // the loop with n below zero.
  while (log.IsOpen() && (n = log.ReadFull(chunk.data(), chunk.size())) > 0) {
    bytes.append(chunk.data(), static_cast<size_t>(n));
    if (static_cast<size_t>(n) < chunk.size())
      break;
  }
  // A file that did not open, or a failed read, leaves the box empty without any message.
  if (log.IsOpen() && n >= 0) {
    // The file's CR LF line ends become the lines of the box.
    LogEdit->setPlainText(QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()))
                              .replace("\r\n", "\n"));
  }
  OKButton->setFocus();
}

void TLogForm::ClearButtonClick() {
  if (!Dialogs_.AskYesNo("Are you sure you want to clear the log file?", "Clear log file",
                         MessageIcon::Question, false)) {
    return;
  }
  LogEdit->clear();
  DeleteFile(Data_.CurrentSettings().LogPath);
}

}  // namespace vostrelund
