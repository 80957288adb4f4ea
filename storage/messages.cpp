#include "storage/messages.h"

namespace vostrelund {

namespace {
// As many lines as a message box shows well.
constexpr size_t kListedLines = 20;
}  // namespace

std::string ListUnreadableText(const Status& status) {
  return "Error: Vostrelund cannot read your file list: " + status.ToString();
}

std::string SettingsUnreadableText(const Status& status) {
  return "Error: Vostrelund cannot read your settings: " + status.ToString();
}

std::string StateUnlockedText(const Status& status) {
  return "Error: Vostrelund cannot lock its state files: " + status.ToString();
}

std::string ListUnsavedText(const Status& status) {
  return "Error: Vostrelund cannot save your file list: " + status.ToString();
}

std::string SettingsUnsavedText(const Status& status) {
  return "Error: Vostrelund cannot save your settings: " + status.ToString();
}

std::string ListedLines(const std::string& heading, const std::vector<std::string>& lines) {
  std::string text = heading;
  for (size_t i = 0; i < lines.size() && i < kListedLines; ++i)
    text += "\n" + lines[i];
  if (lines.size() > kListedLines)
    text += "\n(and " + std::to_string(lines.size() - kListedLines) + " more)";
  return text;
}

std::string FailureList(const std::string& heading, const std::vector<Status>& failures) {
  std::vector<std::string> lines;
  for (const Status& failure : failures)
    lines.push_back(failure.ToString());
  return ListedLines(heading, lines);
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

std::string UnrestoredFilesText(const std::vector<Status>& failures) {
  if (failures.size() == 1)
    return "Error: Unable to restore file: " + failures.front().ToString();
  return FailureList("Error: These files could not be restored from their backup copies:", failures);
}

std::string MissingFileQuestion(const std::string& path) {
  return "Original file " + path + " does not exist, remove it from backup list now?";
}

std::string FileCountText(size_t count) {
  std::string text = " ";  // built up in steps: GCC 12 warns falsely on " " + std::to_string(...)
  text += std::to_string(count);
  text += " file(s)";
  return text;
}

}  // namespace vostrelund
