#pragma once

#include <string>

#include "platform/status.h"

namespace vostrelund {

// The daemon's own settings, beside the settings record that both programs share: lines "name = value",
// '#' comments. A missing file gives the defaults.
struct DaemonSettings {
  std::string NewFiles = "report";  // report | quarantine | off
  std::string MetricsFolder;        // empty: no metrics file
  std::string AlertCommand;         // empty: none

  // A line that cannot be understood is an error naming the file, the line and what was wrong.
  static Status Load(const std::string& path, DaemonSettings& into);
  Status Save(const std::string& path) const;
  // Sets one by name; an error text (empty when set) for an unknown name or a bad value.
  std::string Set(const std::string& name, const std::string& value);
};

}  // namespace vostrelund
