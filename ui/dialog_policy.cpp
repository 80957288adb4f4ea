/*
 * Answers the core's questions with modal Yes/No boxes from the dialog view; true means Yes.
 */
#include "ui/dialog_policy.h"
#include "storage/messages.h"

namespace vostrelund {

bool DialogPolicy::RemoveMissingFile(const std::string& path) {
  // The only question with the error icon and Yes as its default; stop and remove both default to
  // No.
  return Dialogs_.AskYesNo(MissingFileQuestion(path), kBackupFailedCaption, MessageIcon::Error, true);
}

bool DialogPolicy::ConfirmStop() {
  return Dialogs_.AskYesNo(kStopQuestion, kStopCaption, MessageIcon::Question, false);
}

bool DialogPolicy::ConfirmRemove() {
  return Dialogs_.AskYesNo(kRemoveQuestion, kRemoveCaption, MessageIcon::Question, false);
}

}  // namespace vostrelund
