/*
 * The control side of the guard daemon: ServerGuard owns the data, the change tracker, the list
 * editor and the checker core over one state folder, reports alerts, restores and new files to a
 * GuardReporter, and answers each control command with a Reply of exit code, text and JSON. Load
 * must run before StartupPass, and Tick is then called on a fixed period. The core calls back
 * AlertRecorded and FixFinished, whose counters Fix reads. Notices the core tells gather in
 * Views_.Told, and commands drain them with TakeTold before and after a core call so a reply
 * carries only its own. Deploy_ holds a snapshot of the site from DeployBegin to DeployEnd, and
 * the core stays paused for that span.
 */
#include "daemon/server_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <unordered_set>

#include "checker/alert_log.h"
#include "daemon/control_protocol.h"
#include "platform/file_system.h"
#include "storage/messages.h"

namespace vostrelund {

namespace {
// Names inside the state folder: the daemon's own settings file, the note that marks a clean stop,
// and the folder that new files are moved into.
constexpr char kOwnSettingsName[] = "vostrelundd.conf";
constexpr char kStoppedName[] = "vostrelundd.stopped";
constexpr char kQuarantineName[] = "Quarantine";

// Local time as "YYYY-MM-DD HH:MM:SS", which is 19 characters and fits the 32-byte buffer. A time
// of 0 means the event never happened, so it gives "never" rather than a date.
std::string Stamp(std::time_t when) {
  if (when == 0)
    return "never";
  std::tm local{};
  localtime_r(&when, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

// Returns the text after the last slash. With no slash, rfind gives npos and npos + 1 wraps to 0,
// so the whole path comes back. Example: "/srv/www/a.php" gives "a.php".
std::string Leaf(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}
// Returns the path up to and including its last slash, or an empty string when there is no slash.
// Example: "/srv/www/a.php" gives "/srv/www/". FindSameFile and the tree checks take folders in
// this form, with the trailing slash.
std::string FolderOf(const std::string& path) {
  return path.substr(0, path.rfind('/') + 1);
}

const char* YesNo(bool value) {
  return value ? "yes" : "no";
}

// Accepts four spellings for each answer and is case-sensitive. Anything else, such as "Yes" or an
// empty string, gives nullopt, and SettingsCommand turns that into a "yes or no" error.
std::optional<bool> ParseYesNo(const std::string& value) {
  if (value == "yes" || value == "on" || value == "true" || value == "1")
    return true;
  if (value == "no" || value == "off" || value == "false" || value == "0")
    return false;
  return std::nullopt;
}

// Passes each text through EncodeBytes, in order. An empty input still gives the JSON array [] and
// never null, so clients always find an array.
nlohmann::json Encoded(const std::vector<std::string>& texts) {
  nlohmann::json list = nlohmann::json::array();
  for (const std::string& text : texts)
    list.push_back(EncodeBytes(text));
  return list;
}

// Builds one object per failure, with its path and reason both passed through EncodeBytes.
nlohmann::json Encoded(const std::vector<Status>& failures) {
  nlohmann::json list = nlohmann::json::array();
  for (const Status& failure : failures)
    list.push_back({{"path", EncodeBytes(failure.Path())}, {"reason", EncodeBytes(failure.Reason())}});
  return list;
}

// The heading, then one indented line per path. With no paths only the heading is left.
std::string Lines(const std::string& heading, const std::vector<std::string>& paths) {
  std::string text = heading;
  for (const std::string& path : paths)
    text += "\n  " + EncodeBytes(path);
  return text;
}

// Each failure on a line of its own: the path, and the reason.
std::string Lines(const std::string& heading, const std::vector<Status>& failures) {
  std::string text = heading;
  for (const Status& failure : failures)
    text += "\n  " + EncodeBytes(failure.Path()) + " (" + EncodeBytes(failure.Reason()) + ")";
  return text;
}
}  // namespace

// State_ always ends in '/', so names appended to it and the prefix tests against it in Add and
// Snapshot line up. stateFolder must not be empty, because back() on an empty string is undefined.
// Tracker_, Editor_ and Core_ are built from Data_, so Data_ must be declared before them in the
// class.
ServerGuard::ServerGuard(const std::string& stateFolder, GuardReporter& reporter, Clock clock)
    : State_(stateFolder.back() == '/' ? stateFolder : stateFolder + "/"),
      Reporter_(reporter),
      Clock_(clock),
      Data_(FileLocations::FromExecutable(State_ + "vostrelundd"), ByteOrder()),
      Tracker_(Data_.Files(), Data_.Locations().BackupFolder),
      Editor_(Data_),
      Core_(Data_,
            {Views_, Views_, Views_, Views_, Views_, Views_, Views_.Progress, Views_.Progress,
             Views_.Progress, Views_.Alert},
            clock) {
  // The core reports changes through the tracker and calls AlertRecorded and FixFinished on this
  // object. Both hooks are set here, before any pass can run.
  Core_.SetChangeTracker(&Tracker_);
  Core_.SetObserver(this);
  // A command may be repeated: adding a file already watched keeps its row and copy.
  Editor_.SetKeepListed(true);
}

// Reads the core settings, the daemon's own settings and the watch list in that order, and returns
// at the first failure. When it fails early, the stop note and the quarantine are left as they
// were.
Status ServerGuard::Load() {
  if (const Status settings = Data_.LoadSettings(); !settings.IsOk())
    return settings;
  if (const Status own = DaemonSettings::Load(State_ + kOwnSettingsName, Own_); !own.IsOk())
    return own;
  if (const Status list = Data_.LoadFileList(); !list.IsOk())
    return list;
  Data_.RemoveLeftoverFiles();
  // When the guard last stopped cleanly: its start-up alerts say since when nobody watched.
  struct stat st {};
  // lstat is used so the note counts only when it is a regular file itself, never through a link.
  // Its mtime is the time Stop wrote it. The note is unlinked at every load, so a later crash
  // leaves no note and the next start reports an unclean stop.
  if (::lstat((State_ + kStoppedName).c_str(), &st) == 0 && S_ISREG(st.st_mode))
    StoppedSince_ = "the guard was not running since " + Stamp(st.st_mtime);
  else
    StoppedSince_ = "the guard had not stopped cleanly before";
  ::unlink((State_ + kStoppedName).c_str());
  // What an earlier run put in the quarantine stays reported, and can still be accepted: each file's
  // note says where it came from. Read entry by entry: a site that keeps making new files fills the
  // quarantine, not the guard's memory.
  if (const File quarantine = File::OpenFolder(State_ + kQuarantineName + "/"); quarantine.IsOpen()) {
    FolderReader reader(quarantine, State_ + kQuarantineName + "/");
    while (reader.Next()) {
      const std::string_view name = reader.Name();
      int error = 0;
      // Only regular files whose names end in ".from" are notes. The quarantined file has the same
      // name without those 5 characters. Example: "100-3-index.php.from" belongs to
      // "100-3-index.php".
      if (!name.ends_with(".from") || reader.Kind(error) != EntryKind::File)
        continue;
      const std::string moved(name.substr(0, name.size() - 5));
      File note = File::OpenForReadingAt(quarantine, std::string(name));
      char text[4096];
      const ssize_t got = note.IsOpen() ? note.ReadFull(text, sizeof text) : -1;
      // A note is used only when its bytes start with '/' and end in a newline. The newline is
      // dropped, and the original path is mapped to the quarantined file. Any other note is
      // skipped.
      if (got > 1 && text[got - 1] == '\n' && text[0] == '/')
        NewFound_[std::string(text, static_cast<size_t>(got - 1))] = State_ + kQuarantineName + "/" + moved;
    }
  }
  return Status::Ok();
}

// Runs one check pass with the configured comparisons, then walks the trees for new files unless
// that is off. StartupPassRunning_ is true only during this span, so AlertRecorded adds the
// since-when text to alerts found at start-up.
void ServerGuard::StartupPass() {
  const Settings& settings = Data_.CurrentSettings();
  StartupPassRunning_ = true;
  Core_.RunCheckPass(settings.CheckDates, settings.CheckData, false, false);
  Core_.TimerTicks = 0;
  if (Own_.NewFiles != "off")
    WalkTrees(true);
  StartupPassRunning_ = false;
}

// Records the walk time, which Tick compares with the full-comparison period. It then rebuilds the
// watcher over the chosen trees and handles each file the walk returns. The predicate is true for
// a path outside the trees or already listed, so such a path never counts as new.
void ServerGuard::WalkTrees(bool atStartup) {
  LastWalk_ = Clock_();
  // Listed files are left out as the walk finds them, not held until it ends.
  const NewFileWatch::Known notNew = [this](const std::string& path) { return !InChosenTree(path); };
  NewFiles_.Reset(Data_.ChosenTrees().Folders(), State_, notNew);
  for (const std::string& path : NewFiles_.Collect(notNew))
    HandleNewFile(path, atStartup);
  // The number of folders that could not be watched is told only when it changes, and nothing is
  // told when it drops to 0. UnwatchedTold_ keeps the last number told.
  if (NewFiles_.Unwatched() != UnwatchedTold_) {
    UnwatchedTold_ = NewFiles_.Unwatched();
    if (UnwatchedTold_ != 0)
      Views_.TellNotice(std::to_string(UnwatchedTold_) +
                            " folder(s) of the watched trees could not be watched (the limit of watches is "
                            "reached): files that appear there are found by the walk of the trees every "
                            "ten minutes",
                        "New files");
  }
}

// True only for a path that no row lists and whose folder lies inside a chosen tree. The loop
// looks up each prefix of the folder that ends in '/'. Example: for "/srv/www/img/a.png" it looks
// up "/", "/srv/", "/srv/www/" and "/srv/www/img/", so a tree stored as "/srv/www/" matches.
bool ServerGuard::InChosenTree(const std::string& path) const {
  // A listed file is no new file.
  if (!Data_.Files().FindSameFile(Leaf(path), FolderOf(path)).empty())
    return false;
  const auto& trees = Data_.ChosenTrees().Folders();
  const std::string folder = FolderOf(path);
  for (size_t cut = folder.find('/'); cut != std::string::npos; cut = folder.find('/', cut + 1)) {
    if (trees.find(std::string_view(folder).substr(0, cut + 1)) != trees.end())
      return true;
  }
  return false;
}

// Counts, reports and logs one new file, and moves it to the quarantine when that mode is set. The
// path is kept in NewFound_, so a repeated event or a later walk does not report it again.
void ServerGuard::HandleNewFile(const std::string& path, bool atStartup) {
  if (NewFound_.count(path) != 0)
    return;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT)
    return;  // came and went; one that cannot be looked at is reported all the same
  // The counter is raised first because the quarantine name below uses its new value.
  ++AlertsTotal_["New file"];
  std::string where = path;
  std::string message = "New file: " + EncodeBytes(path);
  if (atStartup)
    message += " (found at start-up; " + StoppedSince_ + ")";
  if (Own_.NewFiles == "quarantine") {
    // Moved into the quarantine folder, with a note of where it came from. The folder it lies in is
    // opened without following a link at any level: nothing outside the trees is moved.
    const std::string quarantine = State_ + kQuarantineName + "/";
    // If the folder cannot be made, OpenFolder fails below, and its error is what the message
    // gives.
    CreateFolders(quarantine, 0700);
    const File from = File::OpenFolderNoLinks(FolderOf(path));
    const File into = File::OpenFolder(quarantine);
    // The name joins the clock's seconds, the counter and at most 180 bytes of the leaf with '-'.
    // Example: the third new file at clock 500, "/srv/www/x.php", becomes "500-3-x.php". Cutting
    // the leaf leaves room for the ".from" suffix.
    const std::string name = std::to_string(Clock_()) + "-" + std::to_string(AlertsTotal_["New file"]) + "-" +
                             Leaf(path).substr(0, 180);
    int error = 0;
    if (!from.IsOpen())
      error = from.Error();
    else if (!into.IsOpen())
      error = into.Error();
    // The note of where it came from is on the disk before the file moves: nothing in the quarantine is
    // ever without it.
    ReplacementFile record;
    const std::string note = path + "\n";
    // Each step runs only if every step before it succeeded, and error keeps the errno of the
    // first failure.
    if (error == 0 && !(record.Create(quarantine + name + ".from", 0600) &&
                        record.Stream().WriteAll(note.data(), note.size()) && record.Commit(true)))
      error = record.Error() != 0 ? record.Error() : record.Stream().Error();
    // The rename works relative to the two folder descriptors, so the leaf leaves exactly the
    // folder that was opened without links. If the rename fails, the note just written is
    // unlinked.
    if (error == 0 &&
        ::renameat(from.Descriptor(), Leaf(path).c_str(), into.Descriptor(), name.c_str()) != 0) {
      error = errno;
      ::unlinkat(into.Descriptor(), (name + ".from").c_str(), 0);
    }
    if (error == 0) {
      where = quarantine + name;
      message += ", moved to " + EncodeBytes(where);
    } else {
      // A failure that left error at 0 (a write that set no errno) is shown as EIO.
      message += ", not moved to the quarantine: " + std::string(std::strerror(error != 0 ? error : EIO));
    }
  }
  // Without the quarantine, or when the move failed, where stays the original path. StatusReply
  // and the log detect a quarantined file by where differing from path.
  NewFound_[path] = where;
  Reporter_.Report({GuardEventKind::NewFile, message, path, "New file", ""});
  const Settings& settings = Data_.CurrentSettings();
  if (settings.UseLog)
    AppendToLog(settings.LogPath, "New file [" + LogStamp(Clock_()) + "]: " + LogText(path) +
                                      (where != path ? " - quarantined as " + LogText(where) : "") + "\n");
}

// Core callback for each alert. Repeats are skipped, so AlertsTotal_ counts each alert once, by
// kind, and each alert is reported once.
void ServerGuard::AlertRecorded(const std::string& path, const std::string& alert, bool repeat) {
  if (repeat)
    return;  // told once, as the log tells it once
  ++AlertsTotal_[alert];
  std::string message = "Alert: " + EncodeBytes(path) + " - " + alert;
  if (StartupPassRunning_)
    message += " (found at start-up; " + StoppedSince_ + ")";
  Reporter_.Report({GuardEventKind::AlertRaised, message, path, alert, ""});
}

// Core callback after a fix. It adds the outcome to the totals, which Fix reads as a difference,
// and reports one event per restored or failed file.
void ServerGuard::FixFinished(const FixReport& report) {
  Restores_ += report.Restored.size();
  RestoreFailures_ += report.Failed.size();
  for (const std::string& path : report.Restored)
    Reporter_.Report(
        {GuardEventKind::FileRestored, "Restored from its copy: " + EncodeBytes(path), path, "", ""});
  for (const Status& failure : report.Failed)
    Reporter_.Report({GuardEventKind::RestoreFailed,
                      "Not restored: " + EncodeBytes(failure.Path()) + " - " + failure.Reason(),
                      failure.Path(), "", failure.Reason()});
}

// Runs the alert dialog's timer on every call. The main timer and the new-file work run only on
// every tenth call.
void ServerGuard::Tick() {
  if (Views_.Alert.TimerActive)
    Core_.Alerts().TimerTimer();
  // A timed pause ends once the clock reaches PausedUntil_, but never during a deploy, because
  // DeployEnd sets the pause state itself.
  if (PausedUntil_ != 0 && Clock_() >= PausedUntil_ && !Deploy_) {
    PausedUntil_ = 0;
    Core_.SetPaused(false);
  }
  // TickCount_ counts up to 10. On the tenth call it goes back to 0 and the rest of Tick runs.
  if (++TickCount_ < 10)
    return;
  TickCount_ = 0;
  if (Views_.TimerActive)
    Core_.MainTimerTimer();
  if (Own_.NewFiles != "off" && !Core_.Paused && !Deploy_) {
    // What no event told (a folder that could not be watched) is found by a walk as often as every row
    // is compared in full.
    if (Clock_() - LastWalk_ >= kFullComparisonPeriod / 1000) {
      // kFullComparisonPeriod is divided by 1000 because the clock is in seconds. Example: 600000
      // gives a full walk every 600 s. Between walks, only the files the watcher gathered are
      // collected, using the same new-file test.
      WalkTrees(false);
    } else {
      for (const std::string& path :
           NewFiles_.Collect([this](const std::string& path) { return !InChosenTree(path); }))
        HandleNewFile(path, false);
    }
  }
}

// Rereads both settings files. The core settings load first, so when the daemon's own file fails,
// they are already reloaded while Own_ keeps its old values. The watcher is rebuilt only when new
// files go from off to on.
Status ServerGuard::Reload() {
  const Status settings = Data_.LoadSettings();
  if (!settings.IsOk())
    return settings;
  DaemonSettings own;
  if (const Status read = DaemonSettings::Load(State_ + kOwnSettingsName, own); !read.IsOk())
    return read;
  const bool watchNew = own.NewFiles != "off" && Own_.NewFiles == "off";
  Own_ = own;
  if (watchNew)
    NewFiles_.Reset(Data_.ChosenTrees().Folders(), State_,
                    [this](const std::string& path) { return !InChosenTree(path); });
  return Status::Ok();
}

// Saves the settings and the list through the core, then writes the stop note whose mtime the next
// Load reports.
void ServerGuard::Stop() {
  Core_.SaveSettings();
  Core_.SaveList();
  // Without the note the next start says the guard had not stopped cleanly: wrong, and so told now.
  ReplacementFile stopped;
  if (!stopped.Create(State_ + kStoppedName, 0600) || !stopped.Commit(true))
    Views_.TellFailure("Cannot note that the guard stopped cleanly: " +
                           Status::IoError(State_ + kStoppedName, stopped.Error()).ToString(),
                       "vostrelundd");
}

// Moves out the notices the views gathered. A moved-from vector is valid but its contents are
// unspecified, so clear() makes it empty for the next notices. Commands call this before a core
// action to drop older notices and after it to attach the new ones to their reply.
std::vector<std::string> ServerGuard::TakeTold() {
  std::vector<std::string> told = std::move(Views_.Told);
  Views_.Told.clear();
  return told;
}

std::string ServerGuard::LogPath() const {
  const Settings& settings = Data_.CurrentSettings();
  return settings.UseLog ? settings.LogPath : "";
}

// Checks a deploy first, then pending alerts, then the pause, so a deploy hides the other two. The
// countdown is divided by ten and rounded up: 41 gives (41 + 9) / 10 = 4 s.
std::string ServerGuard::StatusLine() const {
  if (Deploy_)
    return "Deploying: the guard waits";
  if (AlertsPending())
    return "ALERT: " + std::to_string(Core_.Alerts().Rows().size()) + " file(s), countdown " +
           std::to_string((Core_.Alerts().Countdown + 9) / 10) + " s";
  if (Core_.Paused)
    return "Paused; " + std::to_string(Rows()) + " files";
  return "Guarding " + std::to_string(Rows()) + " files; last pass " + Stamp(Core_.LastPass());
}

// Gives the same state as StatusLine, as JSON and as text. The code is kExitDiffers while any
// alert is pending or any new file is known, so a script can test the exit code alone.
Reply ServerGuard::StatusReply() const {
  Reply reply;
  const bool alerts = AlertsPending();
  nlohmann::json pending = nlohmann::json::array();
  if (alerts) {
    for (const AlertRow& row : Core_.Alerts().Rows())
      pending.push_back({{"path", EncodeBytes(row.Path)}, {"alert", row.Alert}});
  }
  nlohmann::json found = nlohmann::json::array();
  for (const auto& [path, where] : NewFound_)
    found.push_back({{"path", EncodeBytes(path)}, {"now", EncodeBytes(where)}});
  // The seconds left are given only while the alert timer runs, and are 0 otherwise.
  const int secondsLeft = alerts && Views_.Alert.TimerActive ? (Core_.Alerts().Countdown + 9) / 10 : 0;
  reply.Data = {{"state", Deploy_        ? "deploying"
                          : Core_.Paused ? "paused"
                                         : "running"},
                {"rows", Rows()},
                {"watches", Watches()},
                {"last_pass", Core_.LastPass()},
                {"last_full_comparison", Core_.LastFullComparison()},
                {"paused_until", PausedUntil_},
                {"alerts", pending},
                {"countdown_seconds", secondsLeft},
                {"auto_fix", Data_.CurrentSettings().AutoFix},
                {"new_files", found}};
  std::string text = std::string("Guard: ") + (Deploy_ ? "deploying" : Core_.Paused ? "paused" : "running");
  if (Core_.Paused && PausedUntil_ != 0)
    text += " until " + Stamp(PausedUntil_);
  text += "\nWatched files: " + std::to_string(Rows()) + "\nWatches: " + std::to_string(Watches()) +
          "\nLast pass: " + Stamp(Core_.LastPass()) +
          "\nLast full comparison: " + Stamp(Core_.LastFullComparison());
  if (alerts) {
    text += "\nAlerts pending: " + std::to_string(Core_.Alerts().Rows().size());
    if (Views_.Alert.TimerActive)
      text += std::string(", ") + (Data_.CurrentSettings().AutoFix ? "auto fix" : "ignored") + " in " +
              std::to_string(secondsLeft) + " s";
    for (const AlertRow& row : Core_.Alerts().Rows())
      text += "\n  " + EncodeBytes(row.Path) + " - " + row.Alert;
  }
  if (!NewFound_.empty()) {
    text += "\nNew files: " + std::to_string(NewFound_.size());
    for (const auto& [path, where] : NewFound_)
      text +=
          "\n  " + EncodeBytes(path) + (where != path ? " (quarantined as " + EncodeBytes(where) + ")" : "");
  }
  reply.Text = text;
  reply.Code = alerts || !NewFound_.empty() ? kExitDiffers : kExitOk;
  return reply;
}

// One tab-separated line per row: path, size and history. The last newline is dropped, and an
// empty list gives a sentence instead of empty text.
Reply ServerGuard::List() const {
  Reply reply;
  const WatchList& list = Data_.Files();
  nlohmann::json rows = nlohmann::json::array();
  std::string text;
  for (size_t i = 0; i < list.Size(); ++i) {
    const std::string path = EncodeBytes(list.FullPath(i));
    rows.push_back(
        {{"path", path}, {"size", list.SizeText(i)}, {"history", EncodeBytes(list.ActionHistory(i))}});
    text += path + "\t" + list.SizeText(i) + "\t" + EncodeBytes(list.ActionHistory(i)) + "\n";
  }
  if (!text.empty())
    text.pop_back();
  reply.Data = {{"rows", rows}};
  reply.Text = text.empty() ? "No files are watched." : text;
  return reply;
}

// Returns code 0 when every path starts with '/'. The first path that does not, including an empty
// string, ends the check with kExitUsage. Callers test the code against 0.
Reply ServerGuard::RefuseRelative(const std::vector<std::string>& paths) const {
  Reply reply;
  for (const std::string& path : paths) {
    if (path.empty() || path.front() != '/') {
      reply.Code = kExitUsage;
      reply.Text = "Not an absolute path: " + EncodeBytes(path);
      return reply;
    }
  }
  return reply;
}

// Refuses every path when any path holds or lies in the state folder. Otherwise it adds each
// folder as a tree and each other path as a file, merges the reports, saves the list once and
// builds the reply.
Reply ServerGuard::Add(const std::vector<std::string>& paths) {
  if (Reply refused = RefuseRelative(paths); refused.Code != 0)
    return refused;
  if (paths.empty())
    return {kExitUsage, "add: name the files or folders to watch", {}};
  for (const std::string& path : paths) {
    // The guard's own folder holds the copies: watching it would copy the copies without end.
    std::error_code error;
    // weakly_canonical resolves links and ".." in the part of the path that exists, so a link into
    // the state folder is caught too; on error the path is compared as given. The added slash
    // keeps "/var/lib/vx" from matching a state folder "/var/lib/v/". The test runs in both
    // directions, so "/var/lib/" is refused because it holds "/var/lib/v/".
    std::string folder = std::filesystem::weakly_canonical(path, error).string();
    if (error)
      folder = path;
    if (folder.back() != '/')
      folder += '/';
    if (folder.compare(0, State_.size(), State_) == 0 || State_.compare(0, folder.size(), folder) == 0)
      return {kExitDataError,
              "Not added: " + EncodeBytes(path) + " holds or lies in the guard's own state folder " +
                  EncodeBytes(State_),
              {}};
  }
  AddReport all;
  std::vector<Status> unexamined;  // neither file nor folder as far as anyone can tell: named whole
  for (const std::string& path : paths) {
    struct stat st {};
    // Only a stat failure other than ENOENT makes a path unexamined. A missing path leaves st
    // zeroed and goes to AddFiles, which gives its own reason. stat follows links, so a link to a
    // folder is walked as a folder.
    if (::stat(path.c_str(), &st) != 0 && errno != ENOENT) {
      unexamined.push_back(Status::IoError(path, errno));
      continue;
    }
    // A folder, as Add folder structure walks it; anything else as Add file(s) takes it (a file that is
    // not there or not regular is refused there, with its reason).
    const AddReport report = S_ISDIR(st.st_mode) ? Editor_.AddFolderTree(path) : Editor_.AddFiles({path});
    all.Added.insert(all.Added.end(), report.Added.begin(), report.Added.end());
    all.AlreadyWatched.insert(all.AlreadyWatched.end(), report.AlreadyWatched.begin(),
                              report.AlreadyWatched.end());
    all.NotAdded.insert(all.NotAdded.end(), report.NotAdded.begin(), report.NotAdded.end());
    all.NotCopied.insert(all.NotCopied.end(), report.NotCopied.begin(), report.NotCopied.end());
    all.Refused.insert(all.Refused.end(), report.Refused.begin(), report.Refused.end());
  }
  const bool saved = Core_.SaveList();
  // Files added now leave NewFound_, so status no longer lists them as new.
  for (const std::string& path : all.Added)
    NewFound_.erase(path);
  // What the trees held before they were added is theirs, not new.
  const NewFileWatch::Known everything = [](const std::string&) { return true; };
  // The watcher is rebuilt only when new files are watched. The Collect after it runs in either
  // case and discards what was gathered, because every path counts as known.
  if (Own_.NewFiles != "off")
    NewFiles_.Reset(Data_.ChosenTrees().Folders(), State_, everything);
  NewFiles_.Collect(everything);
  Reply reply;
  reply.Data = {{"added", Encoded(all.Added)},
                {"already_watched", Encoded(all.AlreadyWatched)},
                {"not_added", Encoded([&] {
                   std::vector<Status> notAdded = all.NotAdded;
                   notAdded.insert(notAdded.end(), unexamined.begin(), unexamined.end());
                   return notAdded;
                 }())},
                {"not_copied", Encoded(all.NotCopied)},
                {"refused", Encoded(all.Refused)}};
  std::string text = "Added " + std::to_string(all.Added.size()) + " file(s), each with its backup copy";
  if (!all.AlreadyWatched.empty())
    text += "; " + std::to_string(all.AlreadyWatched.size()) + " already watched, left as they were";
  text += ".";
  for (const std::string& failure : {all.NotAddedText(), all.RefusedText()}) {
    if (!failure.empty())
      text += "\n" + EncodeBytes(failure);
  }
  if (!unexamined.empty())
    text += "\n" + Lines("Not added: these cannot be looked at:", unexamined);
  for (const std::string& told : TakeTold())
    text += "\n" + EncodeBytes(told);
  reply.Text = text;
  // An unsaved list or an unexamined path is an I/O error; otherwise the code is ok only if
  // everything was added. The check after this lowers the code to kExitDataError when the only
  // failures are NotAdded entries and none of them is an I/O error.
  reply.Code = !saved || !unexamined.empty() ? kExitIoError : all.AddedEverything() ? kExitOk : kExitIoError;
  if (reply.Code == kExitIoError && !all.NotAdded.empty() && all.NotCopied.empty() && all.Refused.empty() &&
      std::all_of(all.NotAdded.begin(), all.NotAdded.end(),
                  [](const vostrelund::Status& s) { return !s.IsIoError(); }))
    reply.Code = kExitDataError;  // only files that are not there or not regular
  return reply;
}

// Maps paths to row indexes. A path that names a listed file gives its rows; otherwise it is taken
// as a folder, and every row whose folder starts with it matches. Example: "/srv/www" matches rows
// in "/srv/www/img/" but not in "/srv/www2/". A path that matches nothing goes to unknown without
// the added slash. The result is sorted and unique, which BackupNow's binary_search needs.
std::vector<size_t> ServerGuard::RowsOf(const std::vector<std::string>& paths,
                                        std::vector<std::string>& unknown) const {
  const WatchList& list = Data_.Files();
  std::vector<size_t> rows;
  for (std::string path : paths) {
    const std::vector<size_t> same = list.FindSameFile(Leaf(path), FolderOf(path));
    if (!same.empty()) {
      rows.insert(rows.end(), same.begin(), same.end());
      continue;
    }
    // A folder: every row below it.
    if (path.back() != '/')
      path += '/';
    bool any = false;
    for (size_t i = 0; i < list.Size(); ++i) {
      if (list.FolderPath(i).compare(0, path.size(), path) == 0) {
        rows.push_back(i);
        any = true;
      }
    }
    if (!any)
      unknown.push_back(path.substr(0, path.size() - 1));
  }
  std::sort(rows.begin(), rows.end());
  rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
  return rows;
}

// RemoveRows removes the rows and saves the list. If that save fails, the reply text is replaced,
// because nothing was removed.
Reply ServerGuard::Remove(const std::vector<std::string>& paths) {
  if (Reply refused = RefuseRelative(paths); refused.Code != 0)
    return refused;
  if (paths.empty())
    return {kExitUsage, "remove: name the files or folders to stop watching", {}};
  std::vector<std::string> unknown;
  const std::vector<size_t> rows = RowsOf(paths, unknown);
  const RemoveReport report = Editor_.RemoveRows(rows);
  // A tree whose last row went is no longer watched for new files.
  if (Own_.NewFiles != "off" && !report.Removed.empty()) {
    // Every file present now is treated as known. NewFound_ then drops each entry that is no
    // longer in a chosen tree or is now listed.
    const NewFileWatch::Known everything = [](const std::string&) { return true; };
    NewFiles_.Reset(Data_.ChosenTrees().Folders(), State_, everything);
    NewFiles_.Collect(everything);
    std::erase_if(NewFound_, [this](const auto& found) { return !InChosenTree(found.first); });
  }
  Reply reply;
  reply.Data = {{"removed", Encoded(report.Removed)},
                {"not_watched", Encoded(unknown)},
                {"copies_not_removed", Encoded(report.Undeleted)}};
  std::string text = "Removed " + std::to_string(report.Removed.size()) + " file(s) from the list.";
  if (!unknown.empty())
    text += "\n" + Lines("Not watched (nothing to do):", unknown);
  if (!report.ListSaved.IsOk()) {
    reply.Code = kExitIoError;
    text = EncodeBytes(ListUnsavedText(report.ListSaved)) + "\nNothing was removed.";
  } else if (!report.Undeleted.empty()) {
    reply.Code = kExitIoError;
    text += "\n" + EncodeBytes(FailureList(kUndeletedCopiesHeading, report.Undeleted));
  }
  reply.Text = text;
  return reply;
}

// Refused while a pass runs. The pass here is the only one that sets the third flag. The reply
// lists every pending alert row, with a hint that depends on the auto-fix setting.
Reply ServerGuard::Check() {
  const Settings& settings = Data_.CurrentSettings();
  if (Core_.CheckRunning)
    return {kExitTryAgain, "A check pass is running.", {}};
  TakeTold();
  Core_.RunCheckPass(settings.CheckDates, settings.CheckData, true, false);
  Reply reply;
  nlohmann::json alerts = nlohmann::json::array();
  std::string text;
  for (const AlertRow& row : Core_.Alerts().Rows()) {
    alerts.push_back({{"path", EncodeBytes(row.Path)}, {"alert", row.Alert}});
    text += "\n  " + EncodeBytes(row.Path) + " - " + row.Alert;
  }
  reply.Data = {{"alerts", alerts}, {"rows", Rows()}};
  if (Core_.Alerts().Rows().empty()) {
    reply.Text = "All " + std::to_string(Rows()) + " files are as their copies.";
  } else {
    reply.Code = kExitDiffers;
    reply.Text = std::to_string(Core_.Alerts().Rows().size()) + " file(s) differ from their copies:" + text;
    if (settings.AutoFix)
      reply.Text += "\nThey are restored in 20 s unless you run: vostrelundctl ignore";
    else
      reply.Text += "\nRestore them with: vostrelundctl fix";
  }
  for (const std::string& told : TakeTold())
    reply.Text += "\n" + EncodeBytes(told);
  return reply;
}

// The restored and failed counts are the change in the totals that FixFinished keeps, measured
// around FixButtonClick. The rows are copied before the click, so the no-backup check sees the
// alerts as they were.
Reply ServerGuard::Fix() {
  if (!AlertsPending())
    return {kExitOk, "No alert is pending: nothing to fix.", {{"restored", nlohmann::json::array()}}};
  const uint64_t restoredBefore = Restores_, failedBefore = RestoreFailures_;
  const std::vector<AlertRow> rows = Core_.Alerts().Rows();
  TakeTold();
  Core_.Alerts().FixButtonClick();
  Reply reply;
  const uint64_t restored = Restores_ - restoredBefore, failed = RestoreFailures_ - failedBefore;
  reply.Data = {{"restored", restored}, {"failed", failed}};
  reply.Text = "Restored " + std::to_string(restored) + " file(s) from their copies.";
  for (const std::string& told : TakeTold())
    reply.Text += "\n" + EncodeBytes(told);
  const bool missingBackup =
      std::any_of(rows.begin(), rows.end(), [](const AlertRow& row) { return row.Alert == kNoBackupAlert; });
  if (failed != 0 || missingBackup) {
    reply.Code = kExitIoError;
    if (missingBackup)
      reply.Text += "\nSome files have no backup copy and cannot be restored.";
  }
  return reply;
}

Reply ServerGuard::Ignore() {
  if (!AlertsPending())
    return {kExitOk, "No alert is pending: nothing to ignore.", {}};
  // The number is taken before the click, which acts on these rows.
  const size_t count = Core_.Alerts().Rows().size();
  Core_.Alerts().IgnoreButtonClick();
  return {kExitOk,
          "Ignored " + std::to_string(count) +
              " alert(s): the files stay as they are, and the next pass finds them again unless their copies "
              "are taken (vostrelundctl backup-now PATH).",
          {{"ignored", count}}};
}

// A value of 0 pauses until resume; the check allows 0 to 7 * 86400 = 604800 s. Pausing can be
// turned off in the settings, and then SetPaused(true) leaves Paused false, which is how that case
// is told apart.
Reply ServerGuard::Pause(int64_t seconds) {
  if (seconds < 0 || seconds > 7 * 86400)
    return {kExitUsage, "pause: a pause lasts 1 s to 7 days", {}};
  Core_.SetPaused(true);
  if (!Core_.Paused)
    return {kExitConfig, "Pausing is turned off in the settings.", {}};
  PausedUntil_ = seconds > 0 ? Clock_() + seconds : 0;
  return {kExitOk,
          seconds > 0 ? "Paused until " + Stamp(PausedUntil_) + "." : "Paused until vostrelundctl resume.",
          {{"paused_until", PausedUntil_}}};
}

// Refused during a deploy, because DeployEnd puts back the pause state itself.
Reply ServerGuard::Resume() {
  if (Deploy_)
    return {kExitTryAgain, "A deploy is running: the guard resumes when it ends.", {}};
  PausedUntil_ = 0;
  Core_.SetPaused(false);
  return {kExitOk, "Guarding again.", {}};
}

// With no paths every row is copied and rows stays empty. With paths, only the rows RowsOf found
// are copied, and the command fails when none are found.
Reply ServerGuard::BackupNow(const std::vector<std::string>& paths) {
  if (Reply refused = RefuseRelative(paths); refused.Code != 0)
    return refused;
  std::vector<std::string> unknown;
  std::vector<size_t> rows;
  if (!paths.empty()) {
    rows = RowsOf(paths, unknown);
    if (rows.empty())
      return {kExitDataError, Lines("Not watched:", unknown), {{"not_watched", Encoded(unknown)}}};
  }
  // The files asked for, by name: a failed copy ends the run, and those it did not reach are named too.
  std::vector<std::string> asked;
  for (size_t i = 0; i < Data_.Files().Size(); ++i)
    if (paths.empty() || std::binary_search(rows.begin(), rows.end(), i))
      asked.push_back(Data_.Files().FullPath(i));
  TakeTold();
  // KeepRow keeps the rows of missing files, and a null row list means every row. Ran is false
  // when the core refused because the list was being changed.
  const BackupReport report = Core_.RunBackupNow(MissingFiles::KeepRow, paths.empty() ? nullptr : &rows);
  if (!report.Ran)
    return {kExitTryAgain, "The list is being changed: try again.", {}};
  // Looked up in a set: a backup of every file of a large list must not cost the square of it.
  std::unordered_set<std::string> handled(report.Copied.begin(), report.Copied.end());
  handled.insert(report.Missing.begin(), report.Missing.end());
  for (const std::vector<Status>* failures : {&report.Unread, &report.Failed}) {
    for (const Status& failure : *failures)
      handled.insert(failure.Path());
  }
  // A file the run never reached is asked but absent from all four outcome lists; it keeps its old
  // copy.
  std::vector<std::string> notReached;
  for (const std::string& path : asked) {
    if (handled.count(path) == 0)
      notReached.push_back(path);
  }
  if (report.Failed.empty() && report.ListSaved.IsOk()) {
    // The copies are the new reference: what the alert dialog held is answered.
    if (AlertsPending() && report.Copied.size() > 0 && paths.empty())
      Core_.Alerts().IgnoreButtonClick();
    Reporter_.Report({GuardEventKind::CopiesAccepted,
                      "Backup now: " + std::to_string(report.Copied.size()) + " file(s) accepted as they are",
                      "", "", ""});
  }
  Reply reply;
  reply.Data = {{"copied", Encoded(report.Copied)},  {"missing", Encoded(report.Missing)},
                {"unread", Encoded(report.Unread)},  {"failed", Encoded(report.Failed)},
                {"not_copied", Encoded(notReached)}, {"not_watched", Encoded(unknown)}};
  reply.Text =
      "Backed up " + std::to_string(report.Copied.size()) + " file(s): their present state is their copy.";
  for (const std::string& told : TakeTold())
    reply.Text += "\n" + EncodeBytes(told);
  if (!notReached.empty())
    reply.Text += "\n" + Lines("Not backed up (they keep their old copies):", notReached);
  if (!unknown.empty())
    reply.Text += "\n" + Lines("Not watched:", unknown);
  // Ok only if everything was copied, every path was watched and every file asked for was reached.
  reply.Code = report.CopiedEverything() && unknown.empty() && notReached.empty() ? kExitOk : kExitIoError;
  return reply;
}

// No args lists every setting, one arg shows that setting's value, and two args set it. Names are
// the keys of the all() JSON, so only those nine settings can be read or set.
Reply ServerGuard::SettingsCommand(const std::vector<std::string>& args) {
  Settings& settings = Data_.CurrentSettings();
  const auto all = [&] {
    return nlohmann::json{{"interval", settings.CheckInterval},
                          {"compare-stamps", YesNo(settings.CheckDates)},
                          {"compare-contents", YesNo(settings.CheckData)},
                          {"auto-fix", YesNo(settings.AutoFix)},
                          {"log", YesNo(settings.UseLog)},
                          {"log-path", EncodeBytes(settings.LogPath)},
                          {"new-files", Own_.NewFiles},
                          {"metrics-folder", EncodeBytes(Own_.MetricsFolder)},
                          {"alert-command", EncodeBytes(Own_.AlertCommand)}};
  };
  const nlohmann::json values = all();
  if (args.empty()) {
    std::string text;
    for (const auto& [name, value] : values.items())
      text += name + " = " + (value.is_string() ? value.get<std::string>() : value.dump()) + "\n";
    // values always holds nine entries, so text is never empty here and pop_back only drops the
    // last newline.
    text.pop_back();
    return {kExitOk, text, values};
  }
  const std::string& name = args[0];
  if (!values.contains(name))
    return {kExitUsage, "Unknown setting: " + EncodeBytes(name), {}};
  if (args.size() == 1) {
    const nlohmann::json& value = values[name];
    return {kExitOk, value.is_string() ? value.get<std::string>() : value.dump(), {{name, value}}};
  }
  if (args.size() > 2)
    return {kExitUsage, "settings: NAME VALUE, one at a time", {}};
  const std::string& value = args[1];
  const auto bad = [&](const std::string& why) { return Reply{kExitDataError, name + ": " + why, {}}; };
  // Daemon settings are checked and saved on a copy. Own_ changes only after the file is saved,
  // and turning new files on counts everything present at that moment as known.
  if (name == "new-files" || name == "metrics-folder" || name == "alert-command") {
    DaemonSettings own = Own_;
    if (const std::string why = own.Set(name, value); !why.empty())
      return bad(why);
    if (const vostrelund::Status saved = own.Save(State_ + kOwnSettingsName); !saved.IsOk())
      return {kExitIoError, "Cannot save the settings: " + EncodeBytes(saved.ToString()), {}};
    const bool watchNew = own.NewFiles != "off" && Own_.NewFiles == "off";
    Own_ = own;
    if (watchNew) {
      // What is there now is not new.
      const NewFileWatch::Known everything = [](const std::string&) { return true; };
      NewFiles_.Reset(Data_.ChosenTrees().Folders(), State_, everything);
      NewFiles_.Collect(everything);
    }
    return {kExitOk, name + " = " + EncodeBytes(value), all()};
  }
  // before keeps the core settings, so a failed save can put them back.
  const Settings before = settings;
  if (name == "interval") {
    char* end = nullptr;
    errno = 0;
    const long seconds = std::strtol(value.c_str(), &end, 10);
    // strtol must consume the whole value without overflow and give 1 to 60. "5s", "" and "61" are
    // refused.
    if (value.empty() || *end != '\0' || errno != 0 || seconds < 1 || seconds > 60)
      return bad("the interval is 1 to 60 seconds");
    settings.CheckInterval = static_cast<uint32_t>(seconds);
  } else if (name == "log-path") {
    if (value.empty() || value.front() != '/' || value.size() > 259)
      return bad("the log path is an absolute path of at most 259 bytes");
    settings.LogPath = value;
  } else {
    // The nine names minus the five handled above leave four yes/no settings. The conditional
    // chooses which bool to assign, and the last branch is "log".
    const std::optional<bool> on = ParseYesNo(value);
    if (!on)
      return bad("yes or no");
    (name == "compare-stamps"     ? settings.CheckDates
     : name == "compare-contents" ? settings.CheckData
     : name == "auto-fix"         ? settings.AutoFix
                                  : settings.UseLog) = *on;
  }
  TakeTold();
  // When the core cannot save, the settings in memory go back to before, so memory and file agree.
  if (!Core_.SaveSettings()) {
    settings = before;
    std::string text = "The setting was not changed.";
    for (const std::string& told : TakeTold())
      text += "\n" + EncodeBytes(told);
    return {kExitIoError, text, {}};
  }
  return {kExitOk, name + " = " + EncodeBytes(value), all()};
}

// A path known as a quarantined new file is first moved back under its original name. Any other
// path is simply added. A path that fails stays in NewFound_ and in the quarantine.
Reply ServerGuard::Accept(const std::vector<std::string>& paths) {
  if (Reply refused = RefuseRelative(paths); refused.Code != 0)
    return refused;
  if (paths.empty())
    return {kExitUsage, "accept: name the new files to watch", {}};
  std::vector<std::string> toAdd;
  std::vector<std::string> problems;
  TakeTold();
  for (const std::string& path : paths) {
    const auto found = NewFound_.find(path);
    if (found != NewFound_.end() && found->second != path) {
      // Put back where it came from, without following a link, and never over a file that came since.
      const File into = File::OpenFolderNoLinks(FolderOf(path));
      const File from = File::OpenFolder(FolderOf(found->second));
      if (!into.IsOpen() || !from.IsOpen()) {
        problems.push_back(EncodeBytes(path) + " (" +
                           std::strerror(into.IsOpen() ? from.Error() : into.Error()) + ")");
        continue;
      }
      // RENAME_NOREPLACE makes the move fail with EEXIST when a file now has the original name, so
      // nothing is overwritten. The note is unlinked only after the move succeeded.
      if (::renameat2(from.Descriptor(), Leaf(found->second).c_str(), into.Descriptor(), Leaf(path).c_str(),
                      RENAME_NOREPLACE) != 0) {
        problems.push_back(EncodeBytes(path) + " (" + std::strerror(errno) + ")");
        continue;
      }
      ::unlinkat(from.Descriptor(), (Leaf(found->second) + ".from").c_str(), 0);
    }
    NewFound_.erase(path);
    toAdd.push_back(path);
  }
  const AddReport report = Editor_.AddFiles(toAdd);
  const bool saved = Core_.SaveList();
  Reply reply;
  reply.Data = {{"added", Encoded(report.Added)}, {"already_watched", Encoded(report.AlreadyWatched)}};
  reply.Text = "Accepted " + std::to_string(report.Added.size()) + " file(s): they are watched now.";
  if (const std::string text = report.NotAddedText(); !text.empty())
    reply.Text += "\n" + EncodeBytes(text);
  if (!problems.empty())
    reply.Text += "\n" + Lines("Not put back from the quarantine:", problems);
  for (const std::string& told : TakeTold())
    reply.Text += "\n" + EncodeBytes(told);
  // Ok only if the list was saved, every file was added and none failed to come back from the
  // quarantine.
  reply.Code = saved && report.AddedEverything() && problems.empty() ? kExitOk : kExitIoError;
  return reply;
}

// Records device, inode, change time and size for each listed file and for each regular file under
// the chosen trees, skipping the state folder. lstat records a link as itself. A rewrite changes
// the change time and a replacement changes the inode, so either one shows as a different Seen.
std::map<std::string, ServerGuard::Seen> ServerGuard::Snapshot(std::vector<Status>& unseen) const {
  std::map<std::string, Seen> files;
  const auto note = [&](const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
      // Gone is what a deploy may do; a file that could not be looked at is neither gone nor the same.
      if (errno != ENOENT)
        unseen.push_back(Status::IoError(path, errno));
      return;
    }
    files[path] = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), st.st_ctim.tv_sec,
                   st.st_ctim.tv_nsec, st.st_size};
  };
  const WatchList& list = Data_.Files();
  for (size_t i = 0; i < list.Size(); ++i)
    note(list.FullPath(i));
  // The trees' other files: those a deploy creates are told apart from those that were there.
  std::vector<std::string> todo(Data_.ChosenTrees().Folders().begin(), Data_.ChosenTrees().Folders().end());
  // Walks depth first with an explicit stack. A folder that is gone is skipped silently, while any
  // other read failure goes to unseen.
  while (!todo.empty()) {
    std::string folder = std::move(todo.back());
    todo.pop_back();
    if (folder.back() != '/')
      folder += '/';
    if (folder.compare(0, State_.size(), State_) == 0)
      continue;
    std::vector<FolderEntry> entries;
    if (const Status read = ReadFolder(folder, entries); !read.IsOk()) {
      if (!read.IsNotFound() && read.Error() != ENOENT)
        unseen.push_back(read);
      continue;
    }
    for (const FolderEntry& entry : entries) {
      if (entry.Kind == EntryKind::Folder)
        todo.push_back(folder + entry.Name + "/");
      else if (entry.Kind == EntryKind::File)
        note(folder + entry.Name);
    }
  }
  return files;
}

// Refused while a deploy runs, while alerts are pending, or when any file or folder cannot be
// seen. Only after all three checks pass does it store the snapshot and pause the core directly.
Reply ServerGuard::DeployBegin() {
  if (Deploy_)
    return {kExitTryAgain, "Another deploy is running.", {}};
  if (AlertsPending())
    return {kExitTryAgain,
            "Alerts are pending: fix or ignore them first (vostrelundctl status), so that the deploy starts "
            "from a "
            "site that is whole.",
            {}};
  DeployState state;
  state.WasPaused = Core_.Paused;
  // What could not be seen now could not be told apart from the deploy's own files at its end.
  std::vector<Status> unseen;
  state.Files = Snapshot(unseen);
  if (!unseen.empty())
    return {kExitIoError,
            Lines("The guard cannot see the whole site, so the deploy cannot start:", unseen),
            {{"unseen", Encoded(unseen)}}};
  Deploy_ = std::move(state);
  Core_.Paused = true;  // no pass runs while the deploy writes; the pause setting does not matter here
  return {kExitOk, "The guard waits while the deploy runs.", {}};
}

// Puts back the pause the guard had before, or a timed pause set meanwhile. After a failed deploy
// nothing is accepted.
Reply ServerGuard::DeployEnd(int exitCode) {
  if (!Deploy_)
    return {kExitUsage, "No deploy is running.", {}};
  DeployState state = std::move(*Deploy_);
  Deploy_.reset();
  Core_.Paused = state.WasPaused || PausedUntil_ != 0;
  if (exitCode != 0) {
    // Nothing accepted: the next pass finds what it changed, and the fix restores it as after any damage.
    return {kExitOk,
            "The deploy failed (exit code " + std::to_string(exitCode) +
                "): nothing was accepted; the guard finds its changes at the next pass.",
            {{"accepted", false}}};
  }
  std::vector<Status> unseen;
  const std::map<std::string, Seen> now = Snapshot(unseen);
  // A path counts as unseen when it is an unseen path or lies below one. The slash is added so
  // that "/srv/a" does not cover "/srv/ab".
  const auto isUnseen = [&](const std::string& path) {
    return std::any_of(unseen.begin(), unseen.end(), [&](const Status& s) {
      return path == s.Path() || path.starts_with(s.Path().back() == '/' ? s.Path() : s.Path() + "/");
    });
  };
  const WatchList& list = Data_.Files();
  std::vector<size_t> changed, gone;
  // For each row: absent now and unseen, it stays as it was; absent, it is gone; new since the
  // snapshot or different, it is changed. Rows that are present and unchanged are left alone.
  for (size_t i = 0; i < list.Size(); ++i) {
    const std::string path = list.FullPath(i);
    const auto before = state.Files.find(path);
    const auto after = now.find(path);
    if (after == now.end() && isUnseen(path))
      continue;  // its row and copy stay; the reply names it
    if (after == now.end())
      gone.push_back(i);
    else if (before == state.Files.end() || !(before->second == after->second))
      changed.push_back(i);
  }
  std::vector<std::string> created;
  // A file is created when it is present now, was absent from the snapshot and no row lists it.
  for (const auto& [path, seen] : now) {
    if (state.Files.count(path) == 0 && list.FindSameFile(Leaf(path), FolderOf(path)).empty())
      created.push_back(path);
  }
  // By name: the rows move as rows come and go.
  std::vector<std::string> goneNames;
  for (const size_t row : gone)
    goneNames.push_back(list.FullPath(row));
  TakeTold();
  BackupReport copies;
  // The backup runs before the adds and removals because changed holds row indexes, and those rows
  // move once rows come and go.
  if (!changed.empty())
    copies = Core_.RunBackupNow(MissingFiles::KeepRow, &changed);
  const AddReport added = Editor_.AddFiles(created);
  std::vector<std::string> unknown;
  const RemoveReport removed = Editor_.RemoveRows(RowsOf(goneNames, unknown));
  const bool saved = Core_.SaveList();
  for (const std::string& path : added.Added)
    NewFound_.erase(path);
  // The events of the deploy's own files are spent.
  NewFiles_.Collect([](const std::string&) { return true; });
  Reply reply;
  // Accepted in the guard; on the disk only when the list was saved after (else the reply names the list).
  reply.Data = {{"accepted", true},
                {"list_saved", saved},
                {"copied", Encoded(copies.Copied)},
                {"added", Encoded(added.Added)},
                {"removed", Encoded(removed.Removed)}};
  reply.Text = "Deploy accepted: " + std::to_string(copies.Copied.size()) + " changed, " +
               std::to_string(added.Added.size()) + " new, " + std::to_string(removed.Removed.size()) +
               " removed.";
  for (const std::string& told : TakeTold())
    reply.Text += "\n" + EncodeBytes(told);
  if (const std::string text = added.NotAddedText(); !text.empty())
    reply.Text += "\n" + EncodeBytes(text);
  if (const std::string text = added.RefusedText(); !text.empty())
    reply.Text += "\n" + EncodeBytes(text);
  if (!removed.ListSaved.IsOk())
    reply.Text += "\n" + EncodeBytes(ListUnsavedText(removed.ListSaved));
  if (!removed.Undeleted.empty())
    reply.Text += "\n" + EncodeBytes(FailureList(kUndeletedCopiesHeading, removed.Undeleted));
  if (!unseen.empty())
    reply.Text += "\n" + Lines("Not seen at the deploy's end (their rows are as they were):", unseen);
  // A run is whole only when every copy, add and removal succeeded, the list was saved and every
  // file was seen. The event is reported whether or not the run was whole.
  const bool whole = (changed.empty() || copies.CopiedEverything()) && added.AddedEverything() &&
                     removed.ListSaved.IsOk() && removed.Undeleted.empty() && saved && unseen.empty();
  if (!whole)
    reply.Code = kExitIoError;
  Reporter_.Report({GuardEventKind::CopiesAccepted, reply.Text, "", "", ""});
  return reply;
}

}  // namespace vostrelund
