#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <functional>

#include "checker/views.h"
#include "ui/dialog_policy.h"

namespace vostrelund {

// Message boxes, questions and file choosers as the program's windows show them.
class MessageBoxes : public DialogView {
 public:
  // `owner` names the window a box belongs to at the moment it opens (the dialog or progress window of
  // the operation that asks, or the configuration window); none: the box is centred on the screen.
  explicit MessageBoxes(std::function<QWidget*()> owner) : Owner_(std::move(owner)) {}
  explicit MessageBoxes(QWidget* parent = nullptr) : Owner_([parent] { return parent; }) {}
  void ShowError(const std::string& text, const std::string& caption) override;
  void ShowNotice(const std::string& text, const std::string& caption) override;
  bool AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon,
                bool yesIsDefault) override;
  std::vector<std::string> ChooseFiles(const std::string& title, const std::string& filter) override;
  std::string ChooseFolder(const std::string& title) override;

 private:
  QWidget* Owner() const;
  std::function<QWidget*()> Owner_;
  QPointer<QMessageBox> Notice_;  // the notice on screen, if any
};

// A filter in the form "description|pattern|description|pattern" as a file dialog takes it, shown by its
// descriptions as they stand while "*.*" lists every file, dot or not. Show it with the dialog's option
// HideNameFilterDetails: Qt reads the patterns from the last parentheses of each entry.
QString FileFilter(const std::string& filter);

// Makes a message box at least as wide as its caption needs, so that the title bar shows it whole.
void WideEnoughForItsCaption(QMessageBox& box);

// Texts cross the Qt boundary as the file system names them.
QString FromBytes(const std::string& text);
std::string ToBytes(const QString& text);

}  // namespace vostrelund
