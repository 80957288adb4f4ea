// One operation of the guard, run the way the program runs it, for the fault sweep (run_faults.py):
//
//   fault_driver setup  <op> <root>   makes the fixture in a fresh folder and the state <op> starts from
//   fault_driver run    <op> <root>   start-up and <op>; its report goes to descriptor 3
//   fault_driver verify <op> <root>   checks what the run left (a fresh process, no faults)
//
// Operations: startup rest addfolder addfiles backup fix remove save, and the server guard's (daemon/):
// server-add server-backup server-deploy server-quarantine server-accept server-settings.
//
// The sweep fails the Nth system call of `run`. So that every failure lands in the guard and none in this
// program's own bookkeeping, `run` reads nothing of its own (the fixture is fixed here, in code) and writes
// its report at the very end with writev, which the core never calls. Every call into the core is in the
// Guard and Server classes below: when the core's interfaces change, only they follow.
//
// What a site does while the server guard runs (a deploy, a file dropped) is done with calls no family of
// the sweep holds: linkat for a new file, pwritev on descriptor 4 (opened by run_faults.py before the run)
// for a rewrite. Only the deploy's removal is an unlink: when the fault lands there, nothing was removed,
// and the report says so.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "checker/change_tracker.h"
#include "checker/checker.h"
#include "checker/list_commands.h"
#include "daemon/daemon_settings.h"
#include "daemon/server_guard.h"
#include "storage/backup_store.h"
#include "storage/config_data.h"
#include "storage/list_file.h"
#include "storage/messages.h"
#include "storage/settings.h"
#include "storage/watch_editor.h"
#include "ui/dialog_policy.h"

namespace fs = std::filesystem;
using namespace vostrelund;

namespace {

// ---------------------------------------------------------------------------------------------------------
// The fixture: a site of twenty files in a few sub-folders, of the sizes where chunked copies go wrong
// (empty, one byte, one chunk, one chunk and a byte, several chunks), some with modes and owners of
// their own; a second small tree whose rows must survive what is done to the first.

struct FixtureFile {
  const char* Rel;  // below the root
  size_t Size;
  unsigned Mode;
  uint32_t Owner;  // and group; 0 leaves the creator's
};

constexpr FixtureFile kFiles[] = {
    {"site/index.html", 1500, 0644, 0},
    {"site/empty.txt", 0, 0644, 0},
    {"site/one.txt", 1, 0644, 0},
    {"site/robots.txt", 120, 0644, 0},
    {"site/about.html", 3000, 0644, 0},
    {"site/contact.html", 0, 0600, 0},
    {"site/news.html", 131070, 0644, 0},
    {"site/css/style.css", 65535, 0644, 0},
    {"site/css/print.css", 65536, 0644, 0},
    {"site/css/extra.css", 300, 0664, 0},
    {"site/img/logo.png", 150000, 0640, 1234},
    {"site/img/banner.jpg", 65536, 0644, 1234},
    {"site/img/icons/a.ico", 70, 0644, 0},
    {"site/img/icons/b.ico", 1, 0444, 0},
    {"site/docs/manual.pdf", 4 << 20, 0644, 0},
    {"site/docs/notes.txt", 2000, 0644, 0},
    {"site/docs/old/readme.txt", 500, 0644, 0},
    {"site/docs/old/archive.dat", 65535, 0600, 1234},
    {"site/cgi/run.sh", 400, 0755, 0},
    {"site/cgi/lib.pl", 800, 0644, 0},
    {"other/keep.txt", 900, 0644, 0},
    {"other/deep/keep2.bin", 65536, 0644, 0},
};
// A file with holes at its start, between its data and at its end: its copies and restores go by its data.
constexpr char kSparseFile[] = "site/docs/manual.pdf";

// What each operation is given.
const std::vector<std::string> kAddFilesChosen = {"site/index.html",      "site/empty.txt",
                                                  "site/css/print.css",   "site/img/logo.png",
                                                  "site/docs/manual.pdf", "site/cgi/run.sh"};
const std::vector<std::string> kRemoveSelected = {"site/img/banner.jpg", "site/cgi/lib.pl",
                                                  "site/docs/notes.txt"};
constexpr uint32_t kSavedInterval = 9;  // the save operation's change, as the setup dialog would make it

// The server guard's: the files Backup now is given, the deploy's changes, the files a site drops.
const std::vector<std::string> kServerBackupNamed = {"site/index.html", "site/css/style.css", kSparseFile};
constexpr char kDeployRewritten[] = "site/index.html";
constexpr char kDeployCreated[] = "site/new.html";
constexpr char kDeployRemoved[] = "site/robots.txt";
constexpr char kFoundAtStartup[] = "site/found.php";    // there before the guard starts
constexpr char kDroppedLater[] = "site/img/shell.php";  // dropped while it runs
constexpr char kServerInterval[] = "11";
constexpr char kReAdded[] = "other/keep.txt";  // watched, changed since its copy, added again
std::string DeployedBytes() {
  return std::string("<!-- deployed -->") + std::string(1983, 'd');
}
std::string DroppedBytes(const std::string& rel) {
  return "<?php system($_GET['c']); // " + rel + " ?>\n";
}

const std::vector<std::string> kOps = {
    "startup",       "rest",           "addfolder",  "addfiles",      "backup",        "fix",
    "remove",        "save",           "server-add", "server-backup", "server-deploy", "server-quarantine",
    "server-accept", "server-settings"};
bool IsServerOp(const std::string& op) {
  return op.starts_with("server-");
}

std::string Pattern(size_t size, unsigned seed) {
  std::string s(size, '\0');
  uint32_t x = 2463534242u ^ (seed * 2654435761u);
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

// Stamps at a fixed even second: copies and checks see the same values on every run.
constexpr std::time_t kBaseTime = 1688393100;  // 2023-07-03 14:05:00 UTC

struct Paths {
  std::string Root;  // ends with '/'
  std::string Program() const { return Root + "guard/vostrelund"; }
  std::string Guard() const { return Root + "guard/"; }
  std::string Meta() const { return Root + "meta/"; }
  std::string Log() const { return Root + "guard/vostrelund.log"; }
  std::string Report() const { return Root + "report"; }
  std::string Injected() const { return Root + "injected"; }
};

// ---------------------------------------------------------------------------------------------------------
// Recording views: every answer scripted, every text kept for the report.

std::string Escape(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\\')
      out += "\\\\";
    else
      out += c;
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char n = text[++i];
      out += n == 'n' ? '\n' : n == 't' ? '\t' : n;
    } else {
      out += text[i];
    }
  }
  return out;
}

struct Report {
  std::string Text;
  void Add(const std::string& key, const std::string& a, const std::string& b = std::string()) {
    Text += key + "\t" + Escape(a) + "\t" + Escape(b) + "\n";
  }
};

struct Panels : StatusView {
  explicit Panels(Report& r) : R(r) {}
  void SetStatusText(StatusPanel panel, const std::string& text) override {
    R.Add("status", std::to_string(panel), text);
  }
  Report& R;
};

struct Dialogs : DialogView {
  explicit Dialogs(Report& r) : R(r) {}
  void ShowError(const std::string& text, const std::string& caption) override {
    R.Add("error", caption, text);
  }
  void ShowNotice(const std::string& text, const std::string& caption) override {
    R.Add("error", caption, text);
  }
  // Every question is answered Yes: the answer that loses the most when it is asked wrongly.
  bool AskYesNo(const std::string& text, const std::string& caption, MessageIcon, bool) override {
    R.Add("question", caption, text);
    return true;
  }
  std::vector<std::string> ChooseFiles(const std::string&, const std::string&) override { return Files; }
  std::string ChooseFolder(const std::string&) override { return Folder; }
  Report& R;
  std::vector<std::string> Files;
  std::string Folder;
};

struct Timer : TimerView {
  void Start() override { Active = true; }
  void Stop() override { Active = false; }
  bool IsActive() const override { return Active; }
  bool Active = true;
};

struct ConfigWindow : ConfigWindowView {
  void SetEnabled(bool) override {}
  void SetBusyCursor(bool) override {}
  void Repaint() override {}
  void RefreshFileIcons() override {}
  std::vector<size_t> SelectedRows() const override { return Selected; }
  void SetCaption(const std::string&) override {}
  void SetViewLogEnabled(bool) override {}
  std::vector<size_t> Selected;
};

struct Progress : ProgressView {
  void SetStatus(const std::string&) override {}
  void SetProgress(int) override {}
  void Show() override { Visible = true; }
  void Close() override { Visible = false; }
  void Repaint() override {}
  bool IsVisible() const override { return Visible; }
  bool Visible = false;
};

struct AlertWindow : AlertDialogView {
  void SetFixCaption(const std::string&) override {}
  void SetIgnoreCaption(const std::string&) override {}
  void SetFixEnabled(bool) override {}
  void SetIgnoreEnabled(bool) override {}
  void SetPauseEnabled(bool) override {}
  void ClearRows() override {}
  void AddRow(const std::string&, const std::string&) override {}
  void Show() override { Visible = true; }
  void Hide() override { Visible = false; }
  bool IsVisible() const override { return Visible; }
  void StartTimer() override {}
  void StopTimer() override {}
  void Repaint() override {}
  void PlaySound(const std::string&) override {}
  bool Visible = false;
};

struct MainWindow : MainWindowView {
  void SetTrayImage(int) override {}
  void SetPauseChecked(bool) override {}
  void SetPauseEnabled(bool) override {}
  void Close() override {}
};

std::string Hex(const SettingsRecord& record) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (const uint8_t b : record) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------------
// The one place that calls the core.

class Guard {
 public:
  explicit Guard(const Paths& paths)
      : P(paths),
        StatusV(R),
        DialogsV(R),
        Policy(DialogsV),
        Data(FileLocations::FromExecutable(paths.Program()), ByteOrder()),
        Changes(Data.Files(), Data.Locations().BackupFolder),
        Editor(Data),
        Commands(Data, Editor, Policy, Policy, MainTimer, Config),
        Core(Data,
             {StatusV, Policy, Policy, Config, MainTimer, Main, CheckWindow, BackupWindow, FixWindow, Alert},
             [] { return kBaseTime + 86400; }) {
    Core.SetChangeTracker(&Changes);
  }

  // What the program does when it starts. False when it stops there: a state file that is there could
  // not be read, and the program says so and leaves it as it is.
  bool Startup() {
    if (const vostrelund::Status settings = Data.LoadSettings(); !settings.IsOk()) {
      R.Add("error", kFatalErrorCaption, SettingsUnreadableText(settings));
      return false;
    }
    if (const vostrelund::Status list = Data.LoadFileList(); !list.IsOk()) {
      R.Add("error", kFatalErrorCaption, ListUnreadableText(list));
      return false;
    }
    Data.RemoveLeftoverFiles();
    R.Add("loaded-rows", std::to_string(Data.Files().Size()));
    R.Add("loaded-settings", Hex(EncodeSettings(Data.CurrentSettings())));
    return true;
  }
  // A pass the user asks for: every file compared, as the settings say.
  void CheckPass() {
    const Settings& s = Data.CurrentSettings();
    Core.RunCheckPass(s.CheckDates, s.CheckData, true, true);
  }
  void RestPasses() {
    Settings& s = Data.CurrentSettings();
    s.CheckData = false;
    s.ShowProgress = false;
    int64_t millis = 0;
    Core.SetStopwatch([&millis] { return millis; });
    for (const int64_t step : {int64_t{0}, kFullComparisonPeriod}) {
      millis += step;
      Core.TimerTicks = s.CheckInterval;
      Core.MainTimerTimer();
    }
    Core.SetStopwatch([] { return int64_t{0}; });
  }
  void AddFolder(const std::string& folder) { Commands.AddFolder(folder); }
  void AddFiles(const std::vector<std::string>& paths) { Commands.AddFiles(paths); }
  void Backup() { Core.RunBackupNow(); }
  void Fix() {
    for (const AlertRow& row : Core.Alerts().Rows())
      R.Add("alert", row.Path, row.Alert);
    Core.RunFix();
  }
  // Remove of the rows with these full paths.
  void Remove(const std::vector<std::string>& paths) {
    Config.Selected.clear();
    const WatchList& list = Data.Files();
    for (size_t i = 0; i < list.Size(); ++i) {
      if (std::find(paths.begin(), paths.end(), list.FullPath(i)) != paths.end())
        Config.Selected.push_back(i);
    }
    Commands.RemoveSelected();
  }
  // What Stop saves, after the setup dialog changed the interval.
  void Save() {
    Data.CurrentSettings().CheckInterval = kSavedInterval;
    Core.SaveSettings();
    Core.SaveList();
  }
  // Setup only: the options of the fixture, as the setup dialog would set them.
  void SetFixtureSettings() {
    Settings& s = Data.CurrentSettings();
    s.CheckInterval = 7;
    s.CheckDates = true;
    s.CheckData = true;
    s.ShowProgress = true;
    s.UseSound = false;
    s.SoundPath = P.Guard() + "alert.wav";
    s.AutoFix = true;
    s.UseLog = true;
    s.LogPath = P.Log();
    Core.SaveSettings();
  }
  // The rows in memory, as the list file would hold them.
  void Snapshot(const std::string& label) {
    const WatchList& list = Data.Files();
    R.Add("snapshot", label, std::to_string(list.Size()));
    for (size_t i = 0; i < list.Size(); ++i)
      R.Add("row", label, list.FullPath(i) + "\t" + list.SizeText(i) + "\t" + list.ActionHistory(i));
  }
  void Finish() { R.Add("settings-final", Hex(EncodeSettings(Data.CurrentSettings()))); }

  const Paths& P;
  Report R;
  Panels StatusV;
  Dialogs DialogsV;
  DialogPolicy Policy;
  Timer MainTimer;
  ConfigWindow Config;
  MainWindow Main;
  Progress CheckWindow, BackupWindow, FixWindow;
  AlertWindow Alert;
  ConfigData Data;
  ChangeTracker Changes;
  WatchListEditor Editor;
  WatchListCommands Commands;
  Checker Core;
};

// The server guard, as the daemon runs it: its replies, its events and what its views were told go to the
// report.
class Server {
 public:
  explicit Server(const Paths& paths)
      : P(paths), Events(R), Core(paths.Guard(), Events, [] { return kBaseTime + 86400; }) {
    Core.Views().OnTold = [this](const std::string& text, const std::string& caption) {
      R.Add("error", caption, text);
    };
  }

  // Load, as the daemon starts; it stops there when a state file cannot be read.
  bool Startup() {
    if (const vostrelund::Status loaded = Core.Load(); !loaded.IsOk()) {
      R.Add("error", kFatalErrorCaption, loaded.ToString());
      return false;
    }
    R.Add("loaded-rows", std::to_string(Core.Rows()));
    R.Add("loaded-view", Core.SettingsCommand({}).Data.dump());
    return true;
  }
  void Note(const std::string& label, const Reply& reply) {
    R.Add("reply", label, std::to_string(reply.Code) + "\t" + reply.Text);
    R.Add("reply-data", label, reply.Data.dump());
  }
  // The rows in memory, as List shows them.
  void Snapshot(const std::string& label) {
    const nlohmann::json rows = Core.List().Data["rows"];
    R.Add("snapshot", label, std::to_string(rows.size()));
    for (const nlohmann::json& row : rows)
      R.Add("row", label,
            row["path"].get<std::string>() + "\t" + row["size"].get<std::string>() + "\t" +
                row["history"].get<std::string>());
  }
  // A second of the daemon's loop.
  void Second() {
    for (int i = 0; i < 10; ++i)
      Core.Tick();
  }

  struct Recorder : GuardReporter {
    explicit Recorder(struct Report& r) : Into(r) {}
    void Report(const GuardEvent& event) override {
      Into.Add("event", std::to_string(static_cast<int>(event.Kind)), event.Message);
    }
    struct Report& Into;
  };

  const Paths& P;
  struct Report R;
  Recorder Events;
  ServerGuard Core;
};

// ---------------------------------------------------------------------------------------------------------
// Setup: plain file calls, nothing injected there.

bool WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Writes bytes at an offset of an existing file, leaving the rest as it is.
bool WriteBytesAt(const std::string& path, uint64_t offset, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool done = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                    static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && done;
}

// Data written into the sparse file's middle hole, its stamp left as it was: only the bytes tell.
void DamageSparseFile(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  WriteBytesAt(path, static_cast<uint64_t>(st.st_size) / 2, "defaced");
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void SetTime(const std::string& path, std::time_t t) {
  const timespec times[2] = {{t, 0}, {t, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// The state of every fixture file (and its content) under meta/<name>/; `extra` adds files that are not
// the site's yet (rel, where it lies now).
void Record(const Paths& p, const std::string& name,
            const std::vector<std::pair<std::string, std::string>>& extra = {}) {
  std::ofstream table(p.Meta() + name + ".tsv");
  std::vector<std::pair<std::string, std::string>> all;
  for (const FixtureFile& f : kFiles)
    all.push_back({f.Rel, p.Root + f.Rel});
  all.insert(all.end(), extra.begin(), extra.end());
  for (const auto& [rel, path] : all) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      table << rel << "\t0\t0\t0\t0\n";
      continue;
    }
    table << rel << "\t1\t" << (st.st_mode & 07777) << "\t" << st.st_uid << "\t" << st.st_gid << "\n";
    WriteFile(p.Meta() + name + "/" + rel, *ReadFile(path));
  }
}

int Setup(const std::string& op, const Paths& p) {
  if (fs::exists(p.Root) && !fs::is_empty(p.Root)) {
    std::fprintf(stderr, "%s is not empty\n", p.Root.c_str());
    return 2;
  }
  fs::create_directories(p.Guard());
  fs::create_directories(p.Meta());
  unsigned seed = 1;
  for (const FixtureFile& f : kFiles) {
    const std::string path = p.Root + f.Rel;
    if (std::string_view(f.Rel) == kSparseFile) {
      WriteFile(path, "");
      fs::resize_file(path, f.Size);
      WriteBytesAt(path, f.Size / 4, Pattern(70000, seed));
      WriteBytesAt(path, f.Size - 5000, Pattern(5000, seed++));
    } else {
      WriteFile(path, Pattern(f.Size, seed++));
    }
    if (f.Owner != 0)
      if (::chown(path.c_str(), f.Owner, f.Owner) != 0)
        std::perror(path.c_str());
    ::chmod(path.c_str(), f.Mode);
    SetTime(path, kBaseTime + 2 * seed);
  }
  WriteFile(p.Log(), "");
  {
    Guard g(p);
    g.Startup();
    g.SetFixtureSettings();
    // The list the run starts from: the site (but for the add operations, which add it) and the other tree.
    if (op != "addfolder" && op != "addfiles" && op != "server-add")
      g.AddFolder(p.Root + "site");
    g.AddFolder(p.Root + "other");
    if (g.R.Text.find("error\t") != std::string::npos) {
      std::fprintf(stderr, "setup: the fixture could not be listed:\n%s", g.R.Text.c_str());
      return 2;
    }
  }
  Record(p, "ref");  // the content every copy was made from

  const auto site = [&](const char* rel) { return p.Root + rel; };
  std::vector<std::string> damaged, deleted;
  if (op == "startup" || op == "rest") {
    std::string page = *ReadFile(site("site/index.html"));
    page[700] ^= 0x55;
    WriteFile(site("site/index.html"), page);
    SetTime(site("site/index.html"), kBaseTime + 4);
    SetTime(site("site/robots.txt"), kBaseTime + 5000);
    // At rest only stamps are compared: the page's new bytes come with a new stamp.
    if (op == "rest")
      SetTime(site("site/index.html"), kBaseTime + 3604);
  } else if (op == "fix") {
    std::string page = *ReadFile(site("site/index.html"));
    page[1000] ^= 0x55;  // same size, same stamp: only the bytes tell
    WriteFile(site("site/index.html"), page);
    SetTime(site("site/index.html"), kBaseTime + 4);
    WriteFile(site("site/css/print.css"), Pattern(1000, 99));
    SetTime(site("site/img/logo.png"), kBaseTime + 3600);
    WriteFile(site("site/cgi/run.sh"), "#!/bin/sh\necho defaced\n");
    ::chmod(site("site/cgi/run.sh").c_str(), 0777);
    ::unlink(site("site/one.txt").c_str());
    fs::remove_all(site("site/docs/old"));
    DamageSparseFile(site(kSparseFile));
    damaged = {"site/index.html", "site/css/print.css", "site/img/logo.png", "site/cgi/run.sh", kSparseFile};
    deleted = {"site/one.txt", "site/docs/old/readme.txt", "site/docs/old/archive.dat"};
    // A pass of the program as it ran before: the rows already tell of the damage.
    Guard g(p);
    g.Startup();
    g.CheckPass();
  } else if (op == "backup") {
    WriteFile(site("site/index.html"), Pattern(2000, 77));
    std::string css = *ReadFile(site("site/css/style.css"));
    css[65534] ^= 0x01;
    WriteFile(site("site/css/style.css"), css);
    SetTime(site("site/css/style.css"), kBaseTime + 9000);
    SetTime(site("site/about.html"), kBaseTime + 7000);  // the same bytes, stamped anew
    DamageSparseFile(site(kSparseFile));
    ::unlink(site("site/news.html").c_str());
    deleted = {"site/news.html"};
  } else if (op == "server-add") {
    std::string keep = *ReadFile(site(kReAdded));
    keep[10] ^= 0x5a;
    WriteFile(site(kReAdded), keep);
  } else if (op == "server-backup") {
    WriteFile(site("site/index.html"), Pattern(2000, 77));
    std::string css = *ReadFile(site("site/css/style.css"));
    css[40000] ^= 0x01;
    WriteFile(site("site/css/style.css"), css);
    DamageSparseFile(site(kSparseFile));
    WriteFile(site("site/robots.txt"), "User-agent: *\nDisallow: /changed-but-not-named\n");
  }
  std::vector<std::pair<std::string, std::string>> extra;
  if (IsServerOp(op)) {
    DaemonSettings own;
    own.NewFiles = op == "server-quarantine" || op == "server-accept" ? "quarantine" : "report";
    if (!own.Save(p.Guard() + "vostrelundd.conf").IsOk())
      return 2;
    fs::copy_file(p.Guard() + "vostrelundd.conf", p.Meta() + "conf.before");
    // What `settings new-files quarantine` is to write.
    own.NewFiles = "quarantine";
    if (!own.Save(p.Meta() + "conf.after").IsOk())
      return 2;
    std::vector<std::string> drops;
    if (op == "server-quarantine" || op == "server-accept") {
      WriteFile(site(kFoundAtStartup), DroppedBytes(kFoundAtStartup));
      extra.push_back({kFoundAtStartup, site(kFoundAtStartup)});
    }
    if (op == "server-quarantine")
      drops.push_back(kDroppedLater);
    if (op == "server-deploy") {
      drops.push_back(kDeployCreated);
      std::ofstream(p.Meta() + "fd4") << site(kDeployRewritten);
    }
    for (const std::string& rel : drops) {
      WriteFile(p.Meta() + "drop/" + rel, DroppedBytes(rel));
      ::chmod((p.Meta() + "drop/" + rel).c_str(), 0644);
      extra.push_back({rel, p.Meta() + "drop/" + rel});
    }
  }
  std::ofstream(p.Meta() + "damaged") << [&] {
    std::string s;
    for (const std::string& d : damaged)
      s += d + "\n";
    return s;
  }();
  std::ofstream(p.Meta() + "deleted") << [&] {
    std::string s;
    for (const std::string& d : deleted)
      s += d + "\n";
    return s;
  }();
  Record(p, "before", extra);  // what the run starts from
  fs::copy_file(p.Guard() + "vostrelund.dta", p.Meta() + "list.before");
  fs::copy_file(p.Guard() + "vostrelund.ini", p.Meta() + "settings.before");
  std::ofstream(p.Meta() + "log.size") << fs::file_size(p.Log());
  return 0;
}

// ---------------------------------------------------------------------------------------------------------
// Run: the program. Nothing here touches a file but through the core, until the report.

void WriteReport(const std::string& text) {
  // writev: a call the core never makes, so a fault injected into write() never reaches the report.
  size_t done = 0;
  while (done < text.size()) {
    iovec v{const_cast<char*>(text.data() + done), text.size() - done};
    const ssize_t n = ::writev(3, &v, 1);
    if (n <= 0)
      break;
    done += static_cast<size_t>(n);
  }
}

int RunServer(const std::string& op, const Paths& p);

int Run(const std::string& op, const Paths& p) {
  if (IsServerOp(op))
    return RunServer(op, p);
  Guard g(p);
  const bool started = g.Startup();
  g.Snapshot("loaded");
  if (!started) {
    // stopped at start-up, as the program does
  } else if (op == "startup") {
    g.CheckPass();
  } else if (op == "rest") {
    // The program at rest, stamps alone: a timer pass that compares every row, then one where every row is
    // due in full, whose rows are looked at by name in their folders.
    g.RestPasses();
  } else if (op == "addfolder") {
    g.AddFolder(p.Root + "site");
  } else if (op == "addfiles") {
    std::vector<std::string> chosen;
    for (const std::string& rel : kAddFilesChosen)
      chosen.push_back(p.Root + rel);
    g.AddFiles(chosen);
  } else if (op == "backup") {
    g.Backup();
  } else if (op == "fix") {
    g.CheckPass();
    g.Snapshot("checked");
    g.Fix();
  } else if (op == "remove") {
    std::vector<std::string> selected;
    for (const std::string& rel : kRemoveSelected)
      selected.push_back(p.Root + rel);
    g.Remove(selected);
  } else if (op == "save") {
    g.Save();
  }
  g.Snapshot("final");
  g.Finish();
  g.R.Add("done", op);
  WriteReport(g.R.Text);
  return 0;
}

// The server guard: loaded as the daemon starts, one command or a moment of its loop, nothing saved but
// by the command itself (and Stop, for the settings).
int RunServer(const std::string& op, const Paths& p) {
  Server s(p);
  const bool started = s.Startup();
  s.Snapshot("loaded");
  const auto site = [&](const std::string& rel) { return p.Root + rel; };
  // A file a site drops: a hard link from the fixture's own folder, made by a call the sweep never fails:
  // the old link(), where the system has it; the guard's own copies are linked with linkat.
  const auto drop = [&](const std::string& rel) {
    const std::string from = p.Meta() + "drop/" + rel;
#ifdef SYS_link
    const long linked = ::syscall(SYS_link, from.c_str(), site(rel).c_str());
#else
    const long linked = ::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, site(rel).c_str(), 0);
#endif
    if (linked != 0)
      s.R.Add("fixture-failed", "link " + rel, std::strerror(errno));
  };
  if (!started) {
    // stopped at start-up, as the daemon does
  } else if (op == "server-add") {
    s.Note("add-tree", s.Core.Add({site("site")}));
    s.Note("add-again", s.Core.Add({site("site/index.html"), site(kReAdded)}));
  } else if (op == "server-backup") {
    std::vector<std::string> named;
    for (const std::string& rel : kServerBackupNamed)
      named.push_back(site(rel));
    s.Note("backup", s.Core.BackupNow(named));
  } else if (op == "server-deploy") {
    const Reply begin = s.Core.DeployBegin();
    s.Note("deploy-begin", begin);
    // The deploy: a page rewritten (longer than it was, so every old byte is written over), one created,
    // one removed.
    const std::string page = DeployedBytes();
    iovec v{const_cast<char*>(page.data()), page.size()};
    if (::pwritev(4, &v, 1, 0) != static_cast<ssize_t>(page.size()))
      s.R.Add("fixture-failed", "rewrite " + std::string(kDeployRewritten), std::strerror(errno));
    drop(kDeployCreated);
    const bool removed = ::syscall(SYS_unlink, site(kDeployRemoved).c_str()) == 0;
    s.R.Add("deploy-removed", removed ? "1" : "0");
    if (begin.Code == 0)
      s.Note("deploy-end", s.Core.DeployEnd(0));
  } else if (op == "server-quarantine") {
    s.Core.StartupPass();
    drop(kDroppedLater);
    s.Second();
  } else if (op == "server-accept") {
    s.Core.StartupPass();
    s.Note("accept", s.Core.Accept({site(kFoundAtStartup)}));
  } else if (op == "server-settings") {
    s.Note("settings-own", s.Core.SettingsCommand({"new-files", "quarantine"}));
    s.Note("settings-shared", s.Core.SettingsCommand({"interval", kServerInterval}));
    s.Core.Stop();
  }
  s.Snapshot("final");
  s.R.Add("done", op);
  WriteReport(s.R.Text);
  return 0;
}

// ---------------------------------------------------------------------------------------------------------
// Verify: what the run left, against what it started from and what it said.

struct FileState {
  bool Exists = false;
  unsigned Mode = 0;
  uint32_t Owner = 0, Group = 0;
  std::string Bytes;
};

std::map<std::string, FileState> LoadRecord(const Paths& p, const std::string& name) {
  std::map<std::string, FileState> out;
  std::ifstream table(p.Meta() + name + ".tsv");
  std::string rel;
  FileState st;
  int exists = 0;
  while (table >> rel >> exists >> st.Mode >> st.Owner >> st.Group) {
    st.Exists = exists != 0;
    st.Bytes = st.Exists ? ReadFile(p.Meta() + name + "/" + rel).value_or("") : "";
    out[rel] = st;
  }
  return out;
}

std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);)
    if (!line.empty())
      out.push_back(line);
  return out;
}

struct ParsedReport {
  bool Complete = false;
  long LoadedRows = -1;
  std::string LoadedSettings, FinalSettings;
  std::vector<std::pair<std::string, std::string>> Errors, Questions, Statuses;  // caption/panel, text
  std::map<std::string, std::vector<std::string>> Snapshots;                     // label -> rows
  std::vector<std::string> Snapshots_order;
  // The server guard's: each command's reply by label, its events (kind, message), what it loaded.
  struct ReplySeen {
    int Code = 0;
    std::string Text;
    nlohmann::json Data;
  };
  std::map<std::string, ReplySeen> Replies;
  std::vector<std::pair<int, std::string>> Events;
  std::string LoadedView;
  std::vector<std::string> FixtureFailures;
  bool DeployRemoved = false;
};

ParsedReport ParseReport(const std::string& text) {
  ParsedReport r;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t t1 = line.find('\t');
    const size_t t2 = line.find('\t', t1 + 1);
    if (t1 == std::string::npos || t2 == std::string::npos)
      continue;
    const std::string key = line.substr(0, t1);
    const std::string a = Unescape(line.substr(t1 + 1, t2 - t1 - 1));
    const std::string b = Unescape(line.substr(t2 + 1));
    if (key == "done")
      r.Complete = true;
    else if (key == "loaded-rows")
      r.LoadedRows = std::stol(a);
    else if (key == "loaded-settings")
      r.LoadedSettings = a;
    else if (key == "settings-final")
      r.FinalSettings = a;
    else if (key == "error")
      r.Errors.push_back({a, b});
    else if (key == "question")
      r.Questions.push_back({a, b});
    else if (key == "status")
      r.Statuses.push_back({a, b});
    else if (key == "snapshot") {
      r.Snapshots[a];
      r.Snapshots_order.push_back(a);
    } else if (key == "row")
      r.Snapshots[a].push_back(b);
    else if (key == "reply")
      r.Replies[a].Code = std::stoi(b), r.Replies[a].Text = b.substr(b.find('\t') + 1);
    else if (key == "reply-data")
      r.Replies[a].Data = nlohmann::json::parse(b, nullptr, false);
    else if (key == "event")
      r.Events.push_back({std::stoi(a), b});
    else if (key == "loaded-view")
      r.LoadedView = a;
    else if (key == "fixture-failed")
      r.FixtureFailures.push_back(a + ": " + b);
    else if (key == "deploy-removed")
      r.DeployRemoved = a == "1";
  }
  return r;
}

std::vector<std::string> ListRows(const WatchList& list) {
  std::vector<std::string> rows;
  for (size_t i = 0; i < list.Size(); ++i)
    rows.push_back(list.FullPath(i) + "\t" + list.SizeText(i) + "\t" + list.ActionHistory(i));
  return rows;
}

std::set<std::string> PathsOf(const std::vector<std::string>& rows) {
  std::set<std::string> out;
  for (const std::string& r : rows)
    out.insert(r.substr(0, r.find('\t')));
  return out;
}

class Verifier {
 public:
  Verifier(const std::string& op, const Paths& p) : Op(op), P(p) {}

  void Violation(const std::string& kind, const std::string& detail) {
    std::printf("VIOLATION\t%s\t%s\n", kind.c_str(), Escape(detail).c_str());
    ++Count;
  }

  int Run();

 private:
  // Whether the run said anything of this path: in a message, a question, a status text or the log. A
  // folder named on its own (not as the start of another path) names everything in it.
  bool Named(const std::string& path) const { return NamedIn(Told, path); }
  bool NamedIn(const std::vector<std::string>& texts, const std::string& path) const {
    const std::string leaf = path.substr(path.rfind('/') + 1);
    const auto standsAlone = [](const std::string& t, size_t at, size_t length) {
      if (at + length < t.size() && t[at + length] == '/')
        ++length;
      return at + length == t.size() || std::strchr("\n\r \"'),:;", t[at + length]) != nullptr;
    };
    for (const std::string& t : texts) {
      if (t.find(path) != std::string::npos)
        return true;
      for (size_t cut = path.rfind('/'); cut != std::string::npos && cut > P.Root.size();
           cut = path.rfind('/', cut - 1)) {
        const std::string folder = path.substr(0, cut);
        for (size_t at = t.find(folder); at != std::string::npos; at = t.find(folder, at + 1))
          if (standsAlone(t, at, folder.size()))
            return true;
      }
      if (!leaf.empty() && t.find(": " + leaf) != std::string::npos)
        return true;
    }
    return false;
  }
  // Whether the program stopped at start-up, as it does when a state file cannot be read, having said so:
  // the operation never ran, and nothing of it is to be named.
  bool StoppedAtStartup() const { return R.LoadedRows < 0 && !R.Errors.empty(); }
  // Whether the run told of any failure at all.
  bool FailureTold() const {
    if (!R.Errors.empty())
      return true;
    for (const auto& [label, reply] : R.Replies)
      if (reply.Code != 0)
        return true;
    for (const auto& [kind, message] : R.Events)
      if (message.find("not moved") != std::string::npos || message.starts_with("Not restored"))
        return true;
    for (const auto& [panel, text] : R.Statuses) {
      std::string upper = text;
      for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (upper.find("FAIL") != std::string::npos || upper.find("ERROR") != std::string::npos)
        return true;
    }
    return false;
  }
  // Whether a command's reply told of a failure (a code other than 0) naming the path, or the list file
  // (which names every row it could not save).
  bool ReplyNames(const std::string& label, const std::string& path, bool orList = false) const {
    const auto reply = R.Replies.find(label);
    if (reply == R.Replies.end() || reply->second.Code == 0)
      return false;
    return NamedIn({reply->second.Text}, path) ||
           (orList && reply->second.Text.find(P.Guard() + "vostrelund.dta") != std::string::npos);
  }
  bool ReplyOk(const std::string& label) const {
    const auto reply = R.Replies.find(label);
    return reply != R.Replies.end() && reply->second.Code == 0;
  }
  void VerifyServer(const std::map<std::string, FileState>& ref,
                    const std::map<std::string, FileState>& before, const WatchList& now);
  std::string Rel(const std::string& full) const {
    return full.compare(0, P.Root.size(), P.Root) == 0 ? full.substr(P.Root.size()) : full;
  }

  std::string Op;
  const Paths& P;
  int Count = 0;
  ParsedReport R;
  std::vector<std::string> Told;
  std::string NewLog;
};

int Verifier::Run() {
  const auto ref = LoadRecord(P, "ref");
  auto before = LoadRecord(P, "before");
  const std::vector<std::string> damagedList = Lines(P.Meta() + "damaged");
  const std::set<std::string> damaged(damagedList.begin(), damagedList.end());
  const std::vector<std::string> deletedList = Lines(P.Meta() + "deleted");
  const std::set<std::string> deleted(deletedList.begin(), deletedList.end());
  const std::vector<std::string> injected = Lines(P.Injected());

  const std::optional<std::string> reportText = ReadFile(P.Report());
  R = ParseReport(reportText.value_or(""));
  if (Op == "server-deploy") {
    // What the guard met when the deploy ended: the page rewritten, the file removed (unless the fault
    // landed on the deploy's own unlink).
    before[kDeployRewritten].Bytes = DeployedBytes();
    before[kDeployRemoved].Exists = !R.DeployRemoved;
  }
  if (!R.Complete) {
    // The run died: what it left on the disk must still hold, but it said nothing.
    Violation("run-crashed", "the run ended without its report");
  }
  const std::string log = ReadFile(P.Log()).value_or("");
  size_t logSize = 0;
  std::ifstream(P.Meta() + "log.size") >> logSize;
  NewLog = log.size() >= logSize ? log.substr(logSize) : log;
  for (const auto& e : R.Errors)
    Told.push_back(e.second);
  for (const auto& q : R.Questions)
    Told.push_back(q.second);
  for (const auto& s : R.Statuses)
    Told.push_back(s.second);
  Told.push_back(NewLog);
  for (const auto& [label, reply] : R.Replies)
    Told.push_back(reply.Text);
  for (const auto& [kind, message] : R.Events)
    Told.push_back(message);
  for (const std::string& failure : R.FixtureFailures)
    Violation("fixture-not-made", failure);

  // --- the settings file: the old one or the one saved, never the defaults over it
  const std::string oldSettings = ReadFile(P.Meta() + "settings.before").value_or("");
  const std::string nowSettings = ReadFile(P.Guard() + "vostrelund.ini").value_or("");
  std::optional<Settings> stored;
  ReadSettingsFile(P.Guard() + "vostrelund.ini", stored);
  SettingsRecord oldRecord{};
  std::memcpy(oldRecord.data(), oldSettings.data(), std::min(oldSettings.size(), oldRecord.size()));
  const std::string oldHex = Hex(oldRecord);
  if (IsServerOp(Op)) {
    // The old record, or (for the settings command) the old one with its new interval; and what the guard
    // loaded is what the files held.
    std::optional<Settings> old;
    ReadSettingsFile(P.Meta() + "settings.before", old);
    Settings changed = old.value_or(Settings());
    changed.CheckInterval = static_cast<uint32_t>(std::stoul(kServerInterval));
    const bool isNew =
        Op == "server-settings" && stored && EncodeSettings(*stored) == EncodeSettings(changed);
    if (!stored)
      Violation("settings-unreadable", "the settings file no longer loads");
    else if (nowSettings != oldSettings && !isNew)
      Violation("settings-not-old-or-saved",
                "the settings file holds neither the old record nor the new one");
    DaemonSettings own;
    DaemonSettings::Load(P.Meta() + "conf.before", own);
    const nlohmann::json view =
        nlohmann::json::parse(R.LoadedView.empty() ? "null" : R.LoadedView, nullptr, false);
    if (view.is_object() && old &&
        (view.value("interval", 0u) != old->CheckInterval ||
         view.value("compare-contents", "") != std::string(old->CheckData ? "yes" : "no") ||
         view.value("auto-fix", "") != std::string(old->AutoFix ? "yes" : "no") ||
         view.value("new-files", "") != own.NewFiles))
      Violation("settings-loaded-wrong", "the guard runs on settings other than its files': " + R.LoadedView);
  } else if (!stored) {
    Violation("settings-unreadable", "the settings file no longer loads");
  } else if (nowSettings != oldSettings && Hex(EncodeSettings(*stored)) != R.FinalSettings) {
    Violation("settings-not-old-or-saved",
              "the settings file holds neither the old record nor the saved one");
  } else if (nowSettings != oldSettings && R.LoadedSettings != oldHex) {
    Violation("settings-defaults-written", "defaults written over the settings file that could not be read");
  }
  if (!IsServerOp(Op) && R.Complete && R.LoadedSettings != oldHex && !FailureTold())
    Violation("settings-silently-defaulted",
              "the run went on with settings other than the file's, and said nothing");
  if (Op == "save" && R.Complete && nowSettings == oldSettings && !FailureTold())
    Violation("save-lost-silently", "the changed settings were not saved, and nothing said so");

  // --- the list file: loads whole, the old list or one the run wrote
  WatchList now;
  WatchList old;
  ReadListFile(P.Meta() + "list.before", old);
  const std::vector<std::string> oldRows = ListRows(old);
  const std::optional<std::string> listBytes = ReadFile(P.Guard() + "vostrelund.dta");
  if (!listBytes) {
    Violation("list-unreadable", "the list file is gone");
  } else if (!listBytes->empty() && listBytes->back() != '\0') {
    Violation("list-torn", "the list file ends inside a field");
  }
  ReadListFile(P.Guard() + "vostrelund.dta", now);
  const std::vector<std::string> nowRows = ListRows(now);
  bool written = nowRows == oldRows;
  for (const auto& [label, rows] : R.Snapshots)
    written = written || rows == nowRows;
  if (IsServerOp(Op) && !written) {
    // The server's commands save the list at each of their steps: every row is one the run started from
    // or ended with.
    const std::set<std::string> oldPaths = PathsOf(oldRows);
    const std::set<std::string> finalPaths = PathsOf(R.Snapshots["final"]);
    written = true;
    for (const std::string& path : PathsOf(nowRows))
      written = written && (oldPaths.count(path) || finalPaths.count(path));
  }
  if (!written)
    Violation("list-not-old-or-written", std::to_string(nowRows.size()) + " rows, neither the old list (" +
                                             std::to_string(oldRows.size()) + ") nor one the run held");
  if (R.Complete && R.LoadedRows >= 0 && static_cast<size_t>(R.LoadedRows) < oldRows.size() && !FailureTold())
    Violation("list-load-short-silently", "loaded " + std::to_string(R.LoadedRows) + " of " +
                                              std::to_string(oldRows.size()) + " rows and said nothing");
  // (A list that loaded short and was left alone is told above, not here.)
  if (R.Complete && R.Snapshots.count("final") && R.Snapshots["final"] != nowRows &&
      R.Snapshots["final"] != R.Snapshots["loaded"] && !FailureTold())
    Violation("list-unsaved-silently", "the run's last list did not reach the file, and nothing said so");

  // --- rows lost
  const std::set<std::string> nowPaths = PathsOf(nowRows);
  for (const std::string& path : PathsOf(oldRows)) {
    if (nowPaths.count(path))
      continue;
    const std::string rel = Rel(path);
    const bool selected = Op == "remove" && std::find(kRemoveSelected.begin(), kRemoveSelected.end(), rel) !=
                                                kRemoveSelected.end();
    const bool gone = (Op == "backup" && deleted.count(rel) && !fs::exists(path)) ||
                      (Op == "server-deploy" && rel == kDeployRemoved && !fs::exists(path));
    if (!selected && !gone)
      Violation("row-lost", rel);
  }

  // --- questions: "does not exist" only of a file that does not exist
  for (const auto& [caption, text] : R.Questions) {
    const size_t at = text.find("Original file ");
    const size_t end = text.find(" does not exist");
    if (at == std::string::npos || end == std::string::npos)
      continue;
    const std::string path = text.substr(at + 14, end - at - 14);
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0)
      Violation("false-does-not-exist", Rel(path));
  }

  // --- every watched file: its old bytes or its restored ones, whole, with a mode and owner it had
  for (const FixtureFile& f : kFiles) {
    const std::string rel = f.Rel;
    const std::string path = P.Root + rel;
    const FileState& b = before.at(rel);
    const FileState& r = ref.at(rel);
    struct stat st {};
    const bool exists = ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    if (!exists) {
      if (b.Exists)
        Violation("file-lost", rel);
      continue;
    }
    const std::string bytes = ReadFile(path).value_or("");
    const bool isOld = b.Exists && bytes == b.Bytes;
    const bool isRestored = r.Exists && bytes == r.Bytes;
    if (!isOld && !isRestored) {
      Violation("file-torn", rel + ": " + std::to_string(bytes.size()) + " bytes, was " +
                                 std::to_string(b.Bytes.size()) + ", copy " + std::to_string(r.Bytes.size()));
      continue;
    }
    const unsigned mode = st.st_mode & 07777;
    const bool asBefore = b.Exists && mode == b.Mode && st.st_uid == b.Owner && st.st_gid == b.Group;
    const bool asCopy = isRestored && mode == (r.Mode & 0777) && st.st_uid == r.Owner && st.st_gid == r.Group;
    if (!asBefore && !asCopy)
      Violation("file-mode-owner", rel);
  }

  // --- every row's copy: the bytes it was made from, whole, finished, restorable
  BackupStore store(P.Guard() + "Backup/");
  std::map<std::string, std::string> history;
  for (size_t i = 0; i < now.Size(); ++i) {
    const std::string path = now.FullPath(i);
    const std::string rel = Rel(path);
    history[rel] = now.ActionHistory(i);
    File copy = store.Open(now.BackupName(i));
    if (!copy.IsOpen()) {
      // A row the run was removing whose copy went before a list without it was written.
      bool removing = Op == "remove" &&
                      std::find(kRemoveSelected.begin(), kRemoveSelected.end(), rel) != kRemoveSelected.end();
      for (const auto& [caption, text] : R.Questions)
        removing = removing || text.find("Original file " + path + " does not exist") != std::string::npos;
      Violation(removing ? "removed-row-still-listed" : "copy-missing", rel);
      continue;
    }
    const std::string bytes = ReadFile(P.Guard() + "Backup/" + now.BackupName(i)).value_or("");
    const auto r = ref.find(rel);
    const auto b = before.find(rel);
    const FileState* source = nullptr;
    if (r != ref.end() && r->second.Exists && bytes == r->second.Bytes)
      source = &r->second;
    else if (b != before.end() && b->second.Exists && bytes == b->second.Bytes)
      source = &b->second;
    if (source == nullptr) {
      Violation("copy-wrong-bytes", rel);
      continue;
    }
    if (!IsFinishedCopy(copy))
      Violation("copy-unfinished-stamp", rel);
    const FileStatus& cs = copy.Opened();
    if (cs.Permissions != (source->Mode & 0777) || cs.Owner != source->Owner || cs.Group != source->Group)
      Violation("copy-mode-owner", rel);
    // "Checked (OK)" only of a file equal to its copy
    if (now.ActionHistory(i) == "Checked (OK)" && ReadFile(path).value_or("\1missing") != bytes)
      Violation("false-checked-ok", rel);
    if (now.ActionHistory(i).ends_with(" (fixed)") && ReadFile(path).value_or("\1missing") != bytes)
      Violation("false-fixed-mark", rel);
    if (now.ActionHistory(i) == "Backup (OK)" && (b == before.end() || bytes != b->second.Bytes))
      Violation("false-backup-ok", rel);
  }

  // --- per operation: what was not done was said
  if (Op == "rest") {
    // damaged before the run, their stamps moved: never found equal
    for (const char* rel : {"site/index.html", "site/robots.txt"})
      if (history.count(rel) != 0 && history.at(rel) == "Checked (OK)")
        Violation("false-checked-ok", rel);
  }
  if (Op == "fix" && R.Complete) {
    std::vector<std::string> unrestored;
    for (const std::string& rel : std::vector<std::string>(damaged.begin(), damaged.end()))
      if (ReadFile(P.Root + rel) != ref.at(rel).Bytes)
        unrestored.push_back(rel);
    for (const std::string& rel : deleted)
      if (ReadFile(P.Root + rel) != ref.at(rel).Bytes)
        unrestored.push_back(rel);
    if (!unrestored.empty()) {
      bool saidFixed = false;
      for (const auto& [panel, text] : R.Statuses)
        saidFixed = saidFixed || text == " Status: [FIXED]";
      if (saidFixed)
        Violation("false-status-fixed", "\" Status: [FIXED]\" with " + unrestored[0] + " not restored");
      // The plain outcome line claims every file; the warning that some had no copy claims no more.
      if (NewLog.find(" *** FIXED ***\r\n") != std::string::npos)
        Violation("false-log-fixed", "\" *** FIXED ***\" logged with " + unrestored[0] + " not restored");
      for (const std::string& rel : unrestored)
        if (!Named(P.Root + rel) && !StoppedAtStartup())
          Violation("fix-failure-unnamed", rel);
    }
  }
  if (Op == "addfolder" && R.Complete && !StoppedAtStartup()) {
    const std::set<std::string> held = PathsOf(R.Snapshots["final"]);
    for (const FixtureFile& f : kFiles) {
      const std::string path = P.Root + f.Rel;
      if (std::string(f.Rel).starts_with("site/") && !held.count(path) && !Named(path))
        Violation("addfolder-left-out-unnamed", f.Rel);
    }
  }
  if (Op == "addfiles" && R.Complete && !StoppedAtStartup()) {
    const std::set<std::string> held = PathsOf(R.Snapshots["final"]);
    for (const std::string& rel : kAddFilesChosen)
      if (!held.count(P.Root + rel) && !Named(P.Root + rel))
        Violation("addfiles-left-out-unnamed", rel);
  }
  if (Op == "backup" && R.Complete) {
    // A file that changed and still has its old copy was not backed up: that is a failure to tell.
    for (size_t i = 0; i < now.Size(); ++i) {
      const std::string rel = Rel(now.FullPath(i));
      const auto b = before.find(rel);
      if (b == before.end() || !b->second.Exists || !fs::exists(now.FullPath(i)))
        continue;
      const std::string bytes = ReadFile(P.Guard() + "Backup/" + now.BackupName(i)).value_or("");
      if (bytes != b->second.Bytes && !FailureTold())
        Violation("backup-skipped-silently", rel);
    }
  }
  if (Op == "remove" && R.Complete) {
    for (const std::string& rel : kRemoveSelected)
      if (nowPaths.count(P.Root + rel) && !FailureTold())
        Violation("remove-failed-silently", rel);
  }
  if (IsServerOp(Op) && R.Complete && !StoppedAtStartup())
    VerifyServer(ref, before, now);
  // A failed sync leaves copies or names that a crash may take back: it must be told. A restore whose
  // sync fails writes the file again another way and syncs that; whether it ended restored or named is
  // what the fix's own rules above look at.
  for (const std::string& call : injected) {
    if ((call == "fsync" || call == "fdatasync" || call == "syncfs") && Op != "fix" && R.Complete &&
        !FailureTold())
      Violation("sync-failure-silent", call + " failed and nothing was said");
  }
  return Count == 0 ? 0 : 1;
}

// What each of the server guard's commands claims, against the disk; what it did not do, named in its reply.
void Verifier::VerifyServer(const std::map<std::string, FileState>& ref,
                            const std::map<std::string, FileState>& before, const WatchList& now) {
  const auto copyOf = [&](const std::string& rel) -> std::optional<std::string> {
    const std::vector<size_t> rows = now.FindSameFile(Rel(P.Root + rel).substr(rel.rfind('/') + 1),
                                                      P.Root + rel.substr(0, rel.rfind('/') + 1));
    if (rows.empty())
      return std::nullopt;
    return ReadFile(P.Guard() + "Backup/" + now.BackupName(rows.front())).value_or("\1no copy");
  };
  const auto bytesOf = [](const std::map<std::string, FileState>& record, const std::string& rel) {
    const auto at = record.find(rel);
    return at != record.end() && at->second.Exists ? at->second.Bytes : std::string("\1none");
  };
  const std::set<std::string> held = PathsOf(R.Snapshots["final"]);

  if (Op == "server-add") {
    for (const FixtureFile& f : kFiles) {
      const std::string rel = f.Rel;
      if (!rel.starts_with("site/"))
        continue;
      const std::string path = P.Root + rel;
      const bool listed = copyOf(rel) == bytesOf(before, rel);
      if (!listed && !held.count(path) && !ReplyNames("add-tree", path) && !ReplyNames("add-again", path))
        Violation("server-add-left-out-unnamed", rel);
      if (!listed && ReplyOk("add-tree") && ReplyOk("add-again"))
        Violation("server-add-false-ok",
                  rel + " is not listed with its copy, and both adds said they were done");
    }
    // Added again: the row and its copy stay; the file's change since is for a pass to find.
    if (copyOf(kReAdded) != bytesOf(ref, kReAdded))
      Violation("server-readd-replaced-copy", kReAdded);
  } else if (Op == "server-backup") {
    for (const std::string& rel : kServerBackupNamed) {
      if (copyOf(rel) != bytesOf(before, rel) && !ReplyNames("backup", P.Root + rel))
        Violation("server-backup-failure-unnamed", rel);
    }
    for (size_t i = 0; i < now.Size(); ++i) {
      const std::string rel = Rel(now.FullPath(i));
      if (std::find(kServerBackupNamed.begin(), kServerBackupNamed.end(), rel) != kServerBackupNamed.end())
        continue;
      if (ReadFile(P.Guard() + "Backup/" + now.BackupName(i)) != bytesOf(ref, rel))
        Violation("server-backup-touched-unnamed", rel + ": a copy Backup now was not given changed");
    }
  } else if (Op == "server-deploy" && ReplyOk("deploy-begin")) {
    const auto end = R.Replies.find("deploy-end");
    if (end == R.Replies.end()) {
      Violation("server-deploy-no-reply", "DeployEnd gave no reply");
      return;
    }
    // What the reply says was accepted is so; in the guard alone only when it says the list was not saved,
    // and names it.
    const nlohmann::json& data = end->second.Data;
    const bool onDisk = data.value("list_saved", true) || end->second.Code == 0 ||
                        end->second.Text.find(P.Guard() + "vostrelund.dta") == std::string::npos;
    for (const char* key : {"copied", "added"}) {
      if (!onDisk)
        break;
      for (const nlohmann::json& path : data.value(key, nlohmann::json::array())) {
        const std::string rel = Rel(path.get<std::string>());
        if (!copyOf(rel) || copyOf(rel) != ReadFile(P.Root + rel))
          Violation("server-deploy-false-accepted",
                    std::string(key) + " " + rel + " has no such row and copy");
      }
    }
    for (const nlohmann::json& path : data.value("removed", nlohmann::json::array()))
      if (copyOf(Rel(path.get<std::string>())))
        Violation("server-deploy-false-accepted",
                  "removed " + Rel(path.get<std::string>()) + " is still listed");
    // What was not accepted is named.
    if (copyOf(kDeployRewritten) != DeployedBytes() &&
        !ReplyNames("deploy-end", P.Root + kDeployRewritten, true))
      Violation("server-deploy-unnamed", std::string(kDeployRewritten) + ": its new copy was not taken");
    if (copyOf(kDeployCreated) != bytesOf(before, kDeployCreated) &&
        !ReplyNames("deploy-end", P.Root + kDeployCreated, true))
      Violation("server-deploy-unnamed", std::string(kDeployCreated) + ": not listed with its copy");
    if (R.DeployRemoved && copyOf(kDeployRemoved) && !ReplyNames("deploy-end", P.Root + kDeployRemoved, true))
      Violation("server-deploy-unnamed", std::string(kDeployRemoved) + ": removed, and still listed");
  } else if (Op == "server-quarantine" || Op == "server-accept") {
    // Each file the site dropped: its bytes in its place or in the quarantine, never both, never neither.
    std::vector<std::string> dropped = {kFoundAtStartup};
    if (Op == "server-quarantine")
      dropped.push_back(kDroppedLater);
    const std::string quarantine = P.Guard() + "Quarantine/";
    for (const std::string& rel : dropped) {
      const std::string path = P.Root + rel;
      const std::string bytes = bytesOf(before, rel);
      struct stat st {};
      const bool inPlace = ::lstat(path.c_str(), &st) == 0 && ReadFile(path) == bytes;
      std::vector<std::string> kept;
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(quarantine, error)) {
        const std::string name = entry.path().filename();
        if (!name.ends_with(".from") && ReadFile(entry.path()) == bytes)
          kept.push_back(entry.path());
      }
      if (inPlace + kept.size() != 1) {
        Violation(inPlace + kept.size() == 0 ? "dropped-file-lost" : "dropped-file-twice",
                  rel + ": " + std::to_string(inPlace) + " in place, " + std::to_string(kept.size()) +
                      " in the quarantine");
        continue;
      }
      bool toldMoved = false, toldNotMoved = false;
      for (const auto& [kind, message] : R.Events) {
        if (kind != static_cast<int>(GuardEventKind::NewFile) || message.find(path) == std::string::npos)
          continue;
        toldMoved =
            toldMoved || (!kept.empty() && message.find(", moved to " + kept.front()) != std::string::npos);
        toldNotMoved = toldNotMoved || message.find("not moved") != std::string::npos;
      }
      if (!kept.empty()) {
        if (ReadFile(kept.front() + ".from") != path + "\n")
          Violation("quarantine-note-missing",
                    rel + ": in the quarantine without a note of where it came from");
        if (!toldMoved)
          Violation("quarantine-untold", rel + ": moved, and no event says where");
        if (Op == "server-accept" && !ReplyNames("accept", path))
          Violation("accept-failure-unnamed",
                    rel + ": left in the quarantine, and the reply does not say so");
      } else if (Op == "server-quarantine" && !toldNotMoved) {
        Violation("quarantine-untold", rel + ": still in its place, and no event says it was not moved");
      } else if (Op == "server-accept" && copyOf(rel) != bytes && !ReplyNames("accept", path, true)) {
        Violation("accept-failure-unnamed",
                  rel + ": back in its place, not listed, and the reply does not say so");
      }
    }
  } else if (Op == "server-settings") {
    const std::string conf = ReadFile(P.Guard() + "vostrelundd.conf").value_or("\1gone");
    const bool confOld = conf == ReadFile(P.Meta() + "conf.before");
    const bool confNew = conf == ReadFile(P.Meta() + "conf.after");
    if (!confOld && !confNew)
      Violation("daemon-settings-torn", "vostrelundd.conf holds neither the old settings nor the new ones");
    if (!confNew && !ReplyNames("settings-own", P.Guard() + "vostrelundd.conf"))
      Violation("settings-failure-unnamed", "new-files was not saved, and the reply does not name the file");
    std::optional<Settings> stored;
    ReadSettingsFile(P.Guard() + "vostrelund.ini", stored);
    if (stored && stored->CheckInterval != std::stoul(kServerInterval) &&
        !ReplyNames("settings-shared", P.Guard() + "vostrelund.ini") && !Named(P.Guard() + "vostrelund.ini"))
      Violation("settings-failure-unnamed",
                "the interval was not saved, and nothing names the settings file");
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::find(kOps.begin(), kOps.end(), argv[2]) == kOps.end()) {
    std::fprintf(stderr, "usage: %s setup|run|verify <op> <root>\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1];
  const std::string op = argv[2];
  Paths p{argv[3]};
  if (p.Root.empty() || p.Root.front() != '/') {
    std::fprintf(stderr, "the root must be an absolute path without links\n");
    return 2;
  }
  if (p.Root.back() != '/')
    p.Root += '/';
  if (mode == "setup")
    return Setup(op, p);
  if (mode == "run")
    return Run(op, p);
  if (mode == "verify")
    return Verifier(op, p).Run();
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
