/*
 * Holds the daemon's own three settings and moves them to and from a NAME = VALUE text file. Set
 * checks one pair and returns the reason it refuses it, or an empty string when it accepts it.
 * Load resets to defaults, feeds each non-comment line through Set and stops at the first bad
 * line; Save writes every value back in the same form. A missing file loads as the defaults.
 */
#include "daemon/daemon_settings.h"

#include <cerrno>

#include "platform/file_system.h"

namespace vostrelund {

namespace {
std::string Trim(const std::string& text) {
  // Leading spaces and tabs are removed, and trailing ones along with CR, so CR LF files read the
  // same, e.g. "  a = b \r" becomes "a = b".
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos)
    return "";
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}
}  // namespace

std::string DaemonSettings::Set(const std::string& name, const std::string& value) {
  // Refusing line ends and NUL keeps each saved value on its own line, so Save's output always
  // loads back.
  if (value.find('\n') != std::string::npos || value.find('\0') != std::string::npos)
    return "a value holds no line end";
  if (name == "new-files") {
    if (value != "report" && value != "quarantine" && value != "off")
      return "new-files is report, quarantine or off";
    NewFiles = value;
  } else if (name == "metrics-folder") {
    // An empty value turns the metrics file off; any other value must start with '/'.
    if (!value.empty() && value.front() != '/')
      return "metrics-folder is an absolute path, or empty";
    MetricsFolder = value;
  } else if (name == "alert-command") {
    AlertCommand = value;
  } else {
    return "unknown setting " + name;
  }
  return "";
}

Status DaemonSettings::Load(const std::string& path, DaemonSettings& into) {
  // Starting from the defaults means a setting absent from the file does not keep an earlier
  // value.
  into = DaemonSettings();
  File file = File::OpenForReading(path);
  if (!file.IsOpen())
    return file.Error() == ENOENT ? Status::Ok() : Status::IoError(path, file.Error());
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = file.ReadFull(buffer, sizeof buffer);
    if (got < 0)
      return Status::IoError(path, file.Error());
    bytes.append(buffer, static_cast<size_t>(got));
    // ReadFull returning less than the buffer size means end of file; the 1 MiB limit is checked
    // after each full buffer.
    if (got < static_cast<ssize_t>(sizeof buffer))
      break;
    if (bytes.size() > (1 << 20))
      return Status::Failed(path, "larger than 1 MiB");
  }
  size_t number = 0;
  for (size_t start = 0; start < bytes.size();) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos)
      end = bytes.size();
    const std::string line = Trim(bytes.substr(start, end - start));
    start = end + 1;
    // Lines count from 1 and include blank and comment lines, so reported numbers match the file's
    // own line numbers.
    ++number;
    if (line.empty() || line.front() == '#')
      continue;
    // The split is at the first '=', so a value such as an alert command may itself contain '='.
    const size_t equals = line.find('=');
    if (equals == std::string::npos)
      return Status::Failed(path, "line " + std::to_string(number) + ": no '='");
    if (const std::string why = into.Set(Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)));
        !why.empty())
      return Status::Failed(path, "line " + std::to_string(number) + ": " + why);
  }
  return Status::Ok();
}

Status DaemonSettings::Save(const std::string& path) const {
  const std::string text = "# vostrelundd's own settings (vostrelundctl settings NAME VALUE changes them)\n"
                           "new-files = " + NewFiles + "\nmetrics-folder = " + MetricsFolder +
                           "\nalert-command = " + AlertCommand + "\n";
  // Mode 0600 limits the file to its owner.
  return WriteWholeFile(path, text, 0600);
}

}  // namespace vostrelund
