#include "storage/autostart.h"

#include <unistd.h>

#include "platform/file_system.h"

namespace vostrelund {

AutostartEntry::AutostartEntry(std::string folder) : Folder_(std::move(folder)) {}

std::string AutostartEntry::ExecLine(const std::string& executable) {
  // Inside double quotes '"', '`', '$' and '\' take a backslash; the file format then doubles every
  // backslash of the value. '%' starts a field code and is doubled.
  std::string quoted = "\"";
  for (const char c : executable) {
    if (c == '"' || c == '`' || c == '$' || c == '\\')
      quoted += '\\';
    if (c == '%')
      quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (const char c : quoted) {
    if (c == '\\')
      value += '\\';
    value += c;
  }
  return value;
}

bool AutostartEntry::Set(const std::string& executable) const {
  if (!CreateFolders(Folder_))
    return false;
  const std::string entry =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Vostrelund\n"
      "Comment=Keeps a web site's files intact\n"
      "Exec=" +
      ExecLine(executable) +
      "\n"
      "Terminal=false\n";
  ReplacementFile file;
  return file.Create(Path()) && file.Stream().WriteAll(entry.data(), entry.size()) &&
         file.Stream().SetPermissions(0644) && file.Commit(true);
}

std::string AutostartEntry::CommandFor(const std::string& executable) {
  const size_t slash = executable.rfind('/');
  if (slash == std::string::npos)
    return executable;
  // The launcher writes the marker beside the copy it starts; a link there is the packager's choice, and
  // whoever may put one there may replace the program beside it as well.
  File marker = File::OpenInstalledFile(executable.substr(0, slash + 1) + "vostrelund.launcher");
  std::string launcher(4096, '\0');
  const ssize_t n = marker.IsOpen() ? marker.ReadFull(launcher.data(), launcher.size()) : -1;
  if (n <= 0)
    return executable;
  launcher.resize(static_cast<size_t>(n));
  while (!launcher.empty() && (launcher.back() == '\n' || launcher.back() == '\r'))
    launcher.pop_back();
  // An absolute path of a program that is there; anything else is no launcher.
  if (launcher.empty() || launcher[0] != '/' || launcher.find('\n') != std::string::npos ||
      ::access(launcher.c_str(), X_OK) != 0) {
    return executable;
  }
  return launcher;
}

void AutostartEntry::Remove() const {
  DeleteFile(Path());
}

}  // namespace vostrelund
