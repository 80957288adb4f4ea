#pragma once

#include <string>
#include <vector>

#include "checker/views.h"

namespace vostrelund {

enum class MessageIcon { Error, Question };

// The desktop's message boxes, questions and file choosers. The core never opens them: choosers belong to
// the windows' own handlers, and the operations tell and ask through the core's report view and question
// policy, which the desktop answers with these dialogs.
class DialogView {
 public:
  virtual ~DialogView() = default;
  // A modal message box with an OK button and the error icon.
  virtual void ShowError(const std::string& text, const std::string& caption) = 0;
  // The same box, but one that does not wait for the user: the guard goes on guarding while nobody reads
  // it. A later notice takes the place of one still shown.
  virtual void ShowNotice(const std::string& text, const std::string& caption) = 0;
  // A modal question with Yes and No; true for Yes.
  virtual bool AskYesNo(const std::string& text, const std::string& caption, MessageIcon icon,
                        bool yesIsDefault) = 0;
  // Several existing files, as full paths; empty when the user cancels.
  virtual std::vector<std::string> ChooseFiles(const std::string& title, const std::string& filter) = 0;
  // One folder of the file system, without a trailing separator but for the root; empty on cancel.
  virtual std::string ChooseFolder(const std::string& title) = 0;
};

// The desktop's answers: the questions and the failures go to its dialogs, with the texts the program
// has always used.
class DialogPolicy : public ReportView, public QuestionPolicy {
 public:
  explicit DialogPolicy(DialogView& dialogs) : Dialogs_(dialogs) {}
  void TellFailure(const std::string& text, const std::string& caption) override {
    Dialogs_.ShowError(text, caption);
  }
  void TellNotice(const std::string& text, const std::string& caption) override {
    Dialogs_.ShowNotice(text, caption);
  }
  bool RemoveMissingFile(const std::string& path) override;
  bool ConfirmStop() override;
  bool ConfirmRemove() override;

 private:
  DialogView& Dialogs_;
};

}  // namespace vostrelund
