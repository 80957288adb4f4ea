#pragma once

#include <string>
#include <vector>

#include "checker/views.h"
#include "storage/config_data.h"
#include "storage/watch_editor.h"

namespace vostrelund {

// Add file(s), Add folder structure and Remove as the configuration window runs them: the main timer
// held while the list changes, the reports told, the list saved. The window's own handlers open the
// choosers and pass the chosen paths in.
class WatchListCommands {
 public:
  WatchListCommands(ConfigData& data, WatchListEditor& editor, ReportView& reports, QuestionPolicy& questions,
                    TimerView& mainTimer, ConfigWindowView& window);

  // The files chosen for Add file(s); none when the chooser was cancelled.
  void AddFiles(const std::vector<std::string>& chosen);
  // Holds the timer and the window before the folder chooser opens.
  void BeginAddFolder();
  // The folder chosen for Add folder structure; empty when the chooser was cancelled.
  void AddFolder(const std::string& chosen);
  // Remove: the selected rows and their backup copies, after a question.
  void RemoveSelected();

 private:
  // Tells a failed save of the list; true when it was saved.
  bool SaveList();

  ConfigData& Data_;
  WatchListEditor& Editor_;
  ReportView& Reports_;
  QuestionPolicy& Questions_;
  TimerView& MainTimer_;
  ConfigWindowView& Window_;
};

}  // namespace vostrelund
