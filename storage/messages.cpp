#include "storage/messages.h"

namespace vostrelund {

namespace {
// As many lines as a message box shows well.
constexpr size_t kListedFailures = 20;
}  // namespace

std::string ListUnreadableText(const Status& status) {
  return "Error: Vostrelund cannot read your file list: " + status.ToString();
}

std::string SettingsUnreadableText(const Status& status) {
  return "Error: Vostrelund cannot read your settings: " + status.ToString();
}

std::string ListUnsavedText(const Status& status) {
  return "Error: Vostrelund cannot save your file list: " + status.ToString();
}

std::string SettingsUnsavedText(const Status& status) {
  return "Error: Vostrelund cannot save your settings: " + status.ToString();
}

std::string FailureList(const std::string& heading, const std::vector<Status>& failures) {
  std::string text = heading;
  for (size_t i = 0; i < failures.size() && i < kListedFailures; ++i)
    text += "\n" + failures[i].ToString();
  if (failures.size() > kListedFailures)
    text += "\n(and " + std::to_string(failures.size() - kListedFailures) + " more)";
  return text;
}

std::string UnreadableFilesText(const std::vector<Status>& failures) {
  if (failures.size() == 1) {
    const Status& failure = failures.front();
    const size_t slash = failure.Path().rfind('/');
    const std::string name = slash == std::string::npos ? failure.Path() : failure.Path().substr(slash + 1);
    // A folder is named by its path: its last name alone says little.
    if (!name.empty())
      return "Error: File cannot be read: " + name + " (" + failure.Reason() + ")";
    return "Error: Folder cannot be read: " + failure.ToString();
  }
  return FailureList("Error: These files and folders cannot be read and were not added:", failures);
}

std::string UncopiedFilesText(const std::vector<Status>& failures) {
  if (failures.size() == 1)
    return "Error: Unable to create backup file: " + failures.front().ToString();
  return FailureList("Error: Unable to create backup file:", failures);
}

}  // namespace vostrelund
