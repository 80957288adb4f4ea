// The full comparison, side by side with a plain loop in one run: the program's start-up to the end of its
// first pass (settings and list loaded from the guard folder, then the timer's first pass with dates and
// data compared), and the Check / fix pass of a guard already loaded, each from a cold cache and again
// from a warm one, against plain_compare doing the same opens, fstat, reads and compares one file after
// another, and in 4, 8 and 16 processes. Every measurement of the program runs in a process of its own,
// started afresh, which also gives the peak resident memory of a process that loaded the list and ran the
// pass.
//   bench_full_pass [--files N] [--folders N] [--cache DIR] [--rounds N] [--direct] [--memory]
// --memory measures only the memory of a start, warm: the peak to the end of the first pass, and where it
// goes step by step. Nothing is timed and no cache is dropped.
// The site and its guard folder are made once under the cache folder and reused. A site of up to 200,000
// files is put on the list by the program's own Add folder structure; a larger one (or with --direct) is
// written directly: the pages, their copies under the program's backup names, and the list file.
// Cold means `sync; echo 3 > /proc/sys/vm/drop_caches` before the measurement: run it as root.
//   bench_full_pass --child startup|checkfix|memory|rest|deface GUARD ROWS
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "bench_support.h"
#include "checker/change_tracker.h"
#include "checker/checker.h"
#include "null_views.h"
#include "storage/backup_store.h"
#include "storage/list_file.h"
#include "storage/messages.h"
#include "storage/watch_editor.h"

using namespace vostrelund;
namespace fs = std::filesystem;

namespace {

using Steady = std::chrono::steady_clock;
using Figures = std::map<std::string, double>;

// The stamp of every page and copy written directly: one that packs into the MS-DOS form exactly.
constexpr time_t kStamp = 1714979290;

std::string Folder(const std::string& site, size_t f) {
  return site + "/section" + std::to_string(f % 40) + "/page" + std::to_string(f) + "/";
}

long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t length = std::strlen(field);
  while (std::getline(status, line)) {
    if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':')
      return std::atol(line.c_str() + length + 1);
  }
  return -1;
}

bool DropCaches() {
  ::sync();
  const int fd = ::open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
  const bool dropped = fd >= 0 && ::write(fd, "3\n", 2) == 2;
  if (fd >= 0)
    ::close(fd);
  if (!dropped)
    std::fprintf(stderr, "/proc/sys/vm/drop_caches: %s (cold figures need root)\n", std::strerror(errno));
  return dropped;
}

// Writes `size` bytes of `content` to a new file stamped kStamp; false, with the file and reason on the
// standard error stream, when any step fails.
bool WritePage(const std::string& path, const char* content, size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  const timespec stamps[2] = {{kStamp, 0}, {kStamp, 0}};
  bool written =
      fd >= 0 && ::write(fd, content, size) == static_cast<ssize_t>(size) && ::futimens(fd, stamps) == 0;
  if (!written)
    std::fprintf(stderr, "%s: %s\n", path.c_str(), std::strerror(errno));
  if (fd >= 0 && ::close(fd) != 0 && written) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), std::strerror(errno));
    written = false;
  }
  return written;
}

bool MakeFolder(const std::string& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) == 0 || errno == EEXIST)
    return true;
  std::fprintf(stderr, "%s: %s\n", path.c_str(), std::strerror(errno));
  return false;
}

// A documentation tree as bench_passes makes it: pages of 1 to 8 KB in `folders` folders, two levels deep.
bool MakeSite(const std::string& site, size_t files, size_t folders) {
  std::mt19937 random(7);
  std::string content(16384, 'x');
  for (char& c : content)
    c = static_cast<char>('a' + random() % 26);
  if (!MakeFolder(site, 0755))
    return false;
  for (size_t f = 0; f < folders; ++f) {
    const std::string folder = Folder(site, f);
    if (!MakeFolder(site + "/section" + std::to_string(f % 40), 0755) || !MakeFolder(folder, 0755))
      return false;
    for (size_t i = f * files / folders; i < (f + 1) * files / folders; ++i) {
      if (!WritePage(folder + "doc" + std::to_string(i) + ".html", content.data() + i % 8192,
                     1024 + random() % 7168))
        return false;
    }
  }
  return true;
}

// Through the program's own Add folder structure: the rows, the copies, the list.
bool AddThroughTheProgram(const std::string& site, const std::string& guard, size_t files, size_t folders) {
  if (!MakeSite(site, files, folders))
    return false;
  bench::Guard adder(guard);
  const AddReport report = adder.Editor.AddFolderTree(site);
  if (!report.AddedEverything() || report.Added.size() != files) {
    std::fprintf(stderr, "Add folder structure added %zu of %zu files:\n%s\n", report.Added.size(), files,
                 report.NotAddedText().c_str());
    return false;
  }
  adder.Data.CurrentSettings().CheckData = true;  // dates and data, as the passes measured compare
  const Status list = adder.Data.SaveFileList();
  const Status settings = adder.Data.SaveSettings();
  for (const Status& saved : {list, settings}) {
    if (!saved.IsOk()) {
      std::fprintf(stderr, "%s: %s\n", saved.Path().c_str(), saved.Reason().c_str());
      return false;
    }
  }
  return true;
}

// The pages (a few hundred bytes to 2 KB) and their copies written side by side, folder by folder, the
// copies under the names the program gives them; the list and the settings written by the program's code.
bool WriteDirectly(const std::string& site, const std::string& guard, size_t files, size_t folders) {
  std::mt19937 random(7);
  std::string content(4096, 'x');
  for (char& c : content)
    c = static_cast<char>('a' + random() % 26);
  bench::Guard writer(guard);
  const std::string backup = writer.Data.Locations().BackupFolder;
  if (!MakeFolder(site, 0755) || !MakeFolder(backup, 0700))
    return false;
  WatchList& list = writer.Data.Files();
  for (size_t f = 0; f < folders; ++f) {
    const std::string folder = Folder(site, f);
    if (!MakeFolder(site + "/section" + std::to_string(f % 40), 0755) || !MakeFolder(folder, 0755))
      return false;
    for (size_t i = f * files / folders; i < (f + 1) * files / folders; ++i) {
      const std::string leaf = "doc" + std::to_string(i) + ".html";
      const size_t size = 200 + random() % 1849;
      const char* bytes = content.data() + i % 2048;
      if (!WritePage(folder + leaf, bytes, size) ||
          !WritePage(backup + BackupFileName(folder + leaf, false), bytes, size))
        return false;
      list.LoadRow(leaf, folder, SizeText(size), kNotCheckedHistory);
    }
    if (f % 5000 == 4999)
      std::fprintf(stderr, "  %zu of %zu folders written\n", f + 1, folders);
  }
  list.FinishLoading();
  writer.Data.CurrentSettings().CheckData = true;
  for (const Status& saved :
       {WriteListFile(writer.Data.Locations().ListFile, list), writer.Data.SaveSettings()}) {
    if (!saved.IsOk()) {
      std::fprintf(stderr, "%s: %s\n", saved.Path().c_str(), saved.Reason().c_str());
      return false;
    }
  }
  return true;
}

// Every row's path and its copy's, in list order, for plain_compare.
bool WritePairs(const std::string& guard, const std::string& pairs) {
  bench::Guard reader(guard);
  if (const Status loaded = reader.Data.LoadFileList(); !loaded.IsOk()) {
    std::fprintf(stderr, "%s: %s\n", loaded.Path().c_str(), loaded.Reason().c_str());
    return false;
  }
  const WatchList& list = reader.Data.Files();
  std::string out;
  for (size_t i = 0; i < list.Size(); ++i) {
    out += list.FullPath(i);
    out += '\0';
    out += reader.Data.Locations().BackupFolder + list.BackupName(i);
    out += '\0';
  }
  std::ofstream file(pairs, std::ios::binary | std::ios::trunc);
  file.write(out.data(), static_cast<std::streamsize>(out.size()));
  file.close();
  if (!file) {
    std::fprintf(stderr, "%s: could not be written\n", pairs.c_str());
    return false;
  }
  return true;
}

// The program as it starts: its core, with the change tracker the desktop program and the server guard
// both give it.
struct Started : bench::Guard {
  explicit Started(const std::string& guard)
      : bench::Guard(guard), Tracker(Data.Files(), Data.Locations().BackupFolder) {
    Core.SetChangeTracker(&Tracker);
  }
  ChangeTracker Tracker;
};

size_t RowsCheckedOk(const WatchList& list) {
  size_t ok = 0;
  for (size_t i = 0; i < list.Size(); ++i)
    ok += list.ActionHistory(i) == kCheckedOkHistory;
  return ok;
}

// What every child says after its figures; the parent takes a run as good only when every row was found
// equal and nothing was reported.
void PrintOutcome(const Started& guard, size_t rows) {
  std::printf(" rows=%zu ok=%zu alerts=%d errors=%zu\n", guard.Data.Files().Size(),
              RowsCheckedOk(guard.Data.Files()), guard.Views.Alerts, guard.Views.Errors.size());
  for (const std::string& error : guard.Views.Errors)
    std::fprintf(stderr, "reported: %s\n", error.c_str());
  if (guard.Data.Files().Size() != rows)
    std::fprintf(stderr, "the list holds %zu rows, not %zu\n", guard.Data.Files().Size(), rows);
}

bool LoadStarted(Started& guard) {
  if (!guard.Data.CurrentSettings().CheckData) {
    std::fprintf(stderr, "%s: the settings were not read (contents not compared)\n",
                 guard.Data.Locations().SettingsFile.c_str());
    return false;
  }
  if (const Status list = guard.Data.LoadFileList(); !list.IsOk()) {
    std::fprintf(stderr, "%s: %s\n", list.Path().c_str(), list.Reason().c_str());
    return false;
  }
  guard.Data.RemoveLeftoverFiles();
  return true;
}

// Start-up to the end of the first pass, as the program's start does it, with the memory at each step.
int ChildStartup(const std::string& folder, size_t rows) {
  auto start = Steady::now();
  Started guard(folder);
  const size_t heapSettings = bench::HeapInUse();
  if (!LoadStarted(guard))
    return 1;
  const double load = bench::Seconds(start);
  const size_t heapList = bench::HeapInUse();
  const long rssList = StatusKb("VmRSS");
  guard.Core.TimerTicks = 300000;  // the first tick checks, as at every start
  guard.Core.MainTimerTimer();
  const double total = bench::Seconds(start);
  std::printf(
      "seconds=%.6f load=%.6f pass=%.6f hwm_kb=%ld rss_kb=%ld rss_list_kb=%ld heap_settings=%zu "
      "heap_list=%zu "
      "heap_pass=%zu watches=%zu",
      total, load, total - load, StatusKb("VmHWM"), StatusKb("VmRSS"), rssList, heapSettings, heapList,
      bench::HeapInUse(), guard.Tracker.Watches());
  PrintOutcome(guard, rows);
  return 0;
}

// The Check / fix pass of a guard that has started and passed once: from a cold cache, then warm.
int ChildCheckFix(const std::string& folder, size_t rows) {
  Started guard(folder);
  if (!LoadStarted(guard))
    return 1;
  guard.Core.TimerTicks = 300000;
  guard.Core.MainTimerTimer();
  if (!DropCaches())
    return 1;
  auto start = Steady::now();
  guard.Core.RunCheckPass(true, true, true, true);
  const double cold = bench::Seconds(start);
  start = Steady::now();
  guard.Core.RunCheckPass(true, true, true, true);
  const double warm = bench::Seconds(start);
  std::printf("cold=%.6f warm=%.6f hwm_kb=%ld", cold, warm, StatusKb("VmHWM"));
  PrintOutcome(guard, rows);
  return 0;
}

// Where a start's memory goes: the heap in use, the resident size and its peak after each step, the
// steps the pass would take anyway (the backup names' index, the tracker's folders) taken one by one first.
int ChildMemory(const std::string& folder, size_t rows) {
  const auto step = [](const char* name) {
    std::printf("%s_heap=%zu %s_rss=%ld %s_hwm=%ld ", name, bench::HeapInUse(), name, StatusKb("VmRSS"), name,
                StatusKb("VmHWM"));
  };
  step("start");
  Started guard(folder);
  step("settings");
  if (!guard.Data.CurrentSettings().CheckData || !guard.Data.LoadFileList().IsOk())
    return 1;
  step("list");
  guard.Data.RemoveLeftoverFiles();
  step("leftovers");
  if (guard.Data.Files().Size() > 0)
    guard.Data.Files().BackupName(0);
  step("names");
  guard.Tracker.Collect();
  step("folders");
  guard.Core.TimerTicks = 300000;
  guard.Core.MainTimerTimer();
  step("pass");
  PrintOutcome(guard, rows);
  return 0;
}

// Runs a program with its standard output read into `figures` (key=value words); true when it exited 0.
bool Run(const std::vector<std::string>& argv, Figures& figures) {
  int out[2];
  if (::pipe(out) != 0)
    return false;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    std::fprintf(stderr, "%s: %s\n", args[0], std::strerror(errno));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
    return false;
  figures.clear();
  std::istringstream words(text);
  for (std::string word; words >> word;) {
    if (const size_t eq = word.find('='); eq != std::string::npos)
      figures[word.substr(0, eq)] = std::atof(word.c_str() + eq + 1);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s %s failed: %s\n", argv[0].c_str(), argv.size() > 2 ? argv[2].c_str() : "",
                 text.c_str());
    return false;
  }
  return true;
}

// A run of the program counts only when it found every row equal and reported nothing.
bool AllEqual(const Figures& f, size_t rows) {
  const auto get = [&](const char* key) { return f.count(key) ? f.at(key) : -1.0; };
  return get("rows") == static_cast<double>(rows) && get("ok") == get("rows") && get("alerts") == 0 &&
         get("errors") == 0;
}

struct Bench {
  std::string Self, Plain, Guard, Pairs;
  size_t Rows = 0;
  bool Failed = false;

  // The program's start-up in a fresh process; its figures, or none when it failed.
  Figures Startup(bool cold) {
    Figures f;
    if ((cold && !DropCaches()) || !Run({Self, "--child", "startup", Guard, std::to_string(Rows)}, f) ||
        !AllEqual(f, Rows)) {
      std::fprintf(stderr, "the program's start-up did not find every row equal\n");
      Failed = true;
      return {};
    }
    return f;
  }
  Figures CheckFix() {
    Figures f;
    if (!Run({Self, "--child", "checkfix", Guard, std::to_string(Rows)}, f) || !AllEqual(f, Rows)) {
      std::fprintf(stderr, "the Check / fix pass did not find every row equal\n");
      Failed = true;
      return {};
    }
    return f;
  }
  double PlainLoop(bool cold, int processes) {
    Figures f;
    if ((cold && !DropCaches()) || !Run({Plain, Pairs, std::to_string(processes)}, f) ||
        f["equal"] != static_cast<double>(Rows)) {
      std::fprintf(stderr, "the plain loop in %d processes did not find every row equal\n", processes);
      Failed = true;
      return 0;
    }
    return f["seconds"];
  }
};

// The best of the rounds, and every round, for the noise to be seen.
struct Best {
  std::vector<double> All;
  void Add(double seconds) { All.push_back(seconds); }
  double Min() const { return All.empty() ? 0 : *std::min_element(All.begin(), All.end()); }
  std::string Rounds() const {
    std::string text;
    for (const double s : All) {
      char b[32];
      std::snprintf(b, sizeof b, "%s%.3f", text.empty() ? "" : " ", s);
      text += b;
    }
    return text;
  }
};

void Report(const std::string& what, const Best& ours, const std::string& reference, const Best& theirs,
            double bar) {
  const double ratio = ours.Min() / theirs.Min();
  std::printf("  %-44s %9.3f s  %-26s %9.3f s  ratio %.3f", what.c_str(), ours.Min(), reference.c_str(),
              theirs.Min(), ratio);
  if (bar > 0)
    std::printf("  (bar %.2f: %s)", bar, ratio <= bar ? "met" : "NOT met");
  std::printf("\n");
}

std::string PlainName(int processes) {
  return processes == 1 ? "plain loop, sequential"
                        : "plain loop, " + std::to_string(processes) + " in flight";
}

std::string Mb(double bytes) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f MB", bytes / (1024.0 * 1024.0));
  return b;
}

// The peak and the heap of a start-up to the end of its first pass, from the figures of its process.
void PrintMemory(Figures& memory, size_t files, const char* how) {
  const double peak = memory["hwm_kb"] * 1024;
  std::printf("\nmemory of the start-up process (%s), %zu rows:\n", how, files);
  std::printf(
      "  peak resident (VmHWM) %s (bar 100 MB: %s); resident at the end %s, after the list loaded %s\n",
      Mb(peak).c_str(), peak < 100.0 * 1024 * 1024 ? "met" : "NOT met", Mb(memory["rss_kb"] * 1024).c_str(),
      Mb(memory["rss_list_kb"] * 1024).c_str());
  std::printf("  heap in use: settings read %s, list loaded %s (+%s), after the pass %s (+%s)\n",
              Mb(memory["heap_settings"]).c_str(), Mb(memory["heap_list"]).c_str(),
              Mb(memory["heap_list"] - memory["heap_settings"]).c_str(), Mb(memory["heap_pass"]).c_str(),
              Mb(memory["heap_pass"] - memory["heap_list"]).c_str());
  std::printf(
      "  start-up: %.3f s loading (settings, list, leftovers), %.3f s the pass; %.0f folder watches\n",
      memory["load"], memory["pass"], memory["watches"]);
}

// The same start taken step by step, in a process of its own (warm), to see what each step holds.
bool PrintSteps(Bench& bench) {
  const size_t files = bench.Rows;
  Figures steps;
  if (!Run({bench.Self, "--child", "memory", bench.Guard, std::to_string(files)}, steps) ||
      !AllEqual(steps, files)) {
    std::printf("the step-by-step start did not find every row equal: no breakdown\n");
    return false;
  }
  std::printf(
      "  step by step (a start of its own, warm):   heap in use (added)     resident    peak resident\n");
  const char* names[][2] = {{"start", "process started"},
                            {"settings", "core made, settings read"},
                            {"list", "list loaded"},
                            {"leftovers", "leftover files removed"},
                            {"names", "backup names indexed"},
                            {"folders", "tracker's folders watched"},
                            {"pass", "first pass (verdicts, file keys)"}};
  double before = 0;
  for (const auto& [key, what] : names) {
    const std::string k = key;
    const double heap = steps[k + "_heap"];
    std::printf("    %-38s %10s (%+9.1f MB) %10s %10s\n", what, Mb(heap).c_str(), (heap - before) / 1048576.0,
                Mb(steps[k + "_rss"] * 1024).c_str(), Mb(steps[k + "_hwm"] * 1024).c_str());
    before = heap;
  }
  return true;
}

}  // namespace

// The guard at rest, as the program runs it by default: stamps only, a timer pass a second (the stopwatch
// moves a second a pass, so each pass compares its share of the rows due in full within ten minutes),
// after two passes that set the watches and settled every row.
struct AtRest : Started {
  explicit AtRest(const std::string& folder) : Started(folder) {}
  bool Start() {
    if (!LoadStarted(*this))
      return false;
    Data.CurrentSettings().CheckData = false;
    Core.SetStopwatch([this] { return Millis; });
    Pass();
    Pass();
    return true;
  }
  void Pass() {
    Millis += 1000;
    Core.TimerTicks = 300000;
    Core.MainTimerTimer();
  }
  int64_t Millis = 0;
};

// The process's CPU per pass at rest (every thread).
int ChildRest(const std::string& folder, size_t rows) {
  AtRest guard(folder);
  if (!guard.Start())
    return 1;
  constexpr int kPasses = 60;
  const auto cpu = [] {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  };
  const double before = cpu();
  for (int i = 0; i < kPasses; ++i)
    guard.Pass();
  std::printf("rest_cpu_per_pass=%.6f hwm_kb=%ld", (cpu() - before) / kPasses, StatusKb("VmHWM"));
  PrintOutcome(guard, rows);
  return 0;
}

// What the guard at rest does when a page is defaced: eight times, a page is appended to between two
// one-second passes, and the pass that finds it is timed (wall clock: from the event to the alert, less
// the wait for the timer). Each page is put back as it was, bytes and stamp, so the site stays whole.
int ChildDeface(const std::string& folder, size_t rows) {
  AtRest guard(folder);
  if (!guard.Start())
    return 1;
  for (size_t k = 0; k < 8; ++k) {
    const std::string page = guard.Data.Files().FullPath(k * 5003 % rows);
    struct stat was {};
    std::ifstream in(page, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in || ::stat(page.c_str(), &was) != 0)
      return 1;
    std::ofstream(page, std::ios::binary | std::ios::app) << "defaced";
    const size_t alerts = guard.Core.Alerts().Rows().size();
    const auto start = std::chrono::steady_clock::now();
    guard.Pass();
    std::printf("deface_pass_ms=%.2f found=%d\n",
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count(),
                guard.Core.Alerts().Rows().size() > alerts ? 1 : 0);
    std::ofstream(page, std::ios::binary | std::ios::trunc) << bytes;
    const timespec times[2] = {{0, UTIME_OMIT}, was.st_mtim};
    ::utimensat(AT_FDCWD, page.c_str(), times, 0);
    guard.Pass();
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--child") {
    const std::string mode = argv[2];
    const size_t rows = std::stoul(argv[4]);
    if (mode == "startup")
      return ChildStartup(argv[3], rows);
    if (mode == "checkfix")
      return ChildCheckFix(argv[3], rows);
    if (mode == "memory")
      return ChildMemory(argv[3], rows);
    if (mode == "rest")
      return ChildRest(argv[3], rows);
    if (mode == "deface")
      return ChildDeface(argv[3], rows);
    return 2;
  }
  size_t files = 52000, folders = 1400;
  int rounds = 3;
  std::string cache;
  bool direct = false, memoryOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--files" && i + 1 < argc)
      files = std::stoul(argv[++i]);
    else if (a == "--folders" && i + 1 < argc)
      folders = std::stoul(argv[++i]);
    else if (a == "--rounds" && i + 1 < argc)
      rounds = std::max(1, std::atoi(argv[++i]));
    else if (a == "--cache" && i + 1 < argc)
      cache = argv[++i];
    else if (a == "--direct")
      direct = true;
    else if (a == "--memory")
      memoryOnly = true;
    else {
      std::fprintf(stderr,
                   "usage: %s [--files N] [--folders N] [--cache DIR] [--rounds N] [--direct] [--memory]\n",
                   argv[0]);
      return 2;
    }
  }
  direct = direct || files > 200000;
  if (cache.empty())
    cache = "/var/tmp/vostrelund-bench-" + std::to_string(files);

  Bench bench;
  std::error_code error;
  bench.Self = fs::read_symlink("/proc/self/exe", error).string();
  bench.Plain = fs::path(bench.Self).parent_path().string() + "/plain_compare";
  bench.Guard = cache + "/guard";
  bench.Pairs = cache + "/pairs";
  bench.Rows = files;
  const std::string site = cache + "/site", marker = cache + "/made";
  const std::string made = std::to_string(files) + " files in " + std::to_string(folders) + " folders, " +
                           (direct ? "written directly" : "added by Add folder structure");

  // A site made whole before is reused: the marker is written last.
  std::string previous;
  std::getline(std::ifstream(marker), previous);
  if (previous == made) {
    std::printf("site: %s, reused from %s\n", made.c_str(), cache.c_str());
  } else {
    fs::remove_all(cache, error);
    if (error) {
      std::fprintf(stderr, "%s: %s\n", cache.c_str(), error.message().c_str());
      return 1;
    }
    fs::create_directories(cache, error);
    struct statvfs disk {};
    if (error || ::statvfs(cache.c_str(), &disk) != 0) {
      std::fprintf(stderr, "%s: cannot be made\n", cache.c_str());
      return 1;
    }
    // Two files a row, each at least a block and an inode, with room to spare.
    const double need = static_cast<double>(files) * 2 * (direct ? 4096 : 12288) * 1.5 + 1e9;
    const double room = static_cast<double>(disk.f_bavail) * static_cast<double>(disk.f_frsize);
    if (room < need || disk.f_favail < files * 3) {
      std::fprintf(stderr, "%s: %.1f GB and %lu inodes free, %.1f GB and %zu inodes needed\n", cache.c_str(),
                   room / 1e9, static_cast<unsigned long>(disk.f_favail), need / 1e9, files * 3);
      return 1;
    }
    const auto start = Steady::now();
    if (!(direct ? WriteDirectly(site, bench.Guard, files, folders)
                 : AddThroughTheProgram(site, bench.Guard, files, folders)))
      return 1;
    ::sync();
    std::printf("site: %s, made in %.1f s\n", made.c_str(), bench::Seconds(start));
    // The first start writes every row's first history into the list; the start-ups measured meet the
    // list as a program that ran before leaves it. It also proves the site whole before it is measured.
    const Figures first = bench.Startup(false);
    if (bench.Failed)
      return 1;
    std::printf("first start-up (every row's history written): %.3f s\n", first.at("seconds"));
    if (!WritePairs(bench.Guard, bench.Pairs))
      return 1;
    std::ofstream(marker) << made << "\n";
  }
  if (memoryOnly) {
    // The memory alone: a warm start-up and the one taken step by step, nothing timed, no cache dropped.
    Figures f = bench.Startup(false);
    if (bench.Failed)
      return 1;
    PrintMemory(f, files, "warm");
    return PrintSteps(bench) ? 0 : 1;
  }
  if (!fs::exists(bench.Pairs) && !WritePairs(bench.Guard, bench.Pairs))
    return 1;

  const int kSpread[] = {1, 4, 8, 16};
  Best coldStart, warmStart, coldCheck, warmCheck, coldPlain[4], warmPlain[4];
  Figures memory;
  std::printf("%d round(s); each figure the best of them, the rounds after it\n", rounds);
  for (int round = 0; round < rounds && !bench.Failed; ++round) {
    const Figures f = bench.Startup(true);
    if (bench.Failed)
      break;
    coldStart.Add(f.at("seconds"));
    memory = f;
    for (int k = 0; k < 4 && !bench.Failed; ++k)
      coldPlain[k].Add(bench.PlainLoop(true, kSpread[k]));
    const Figures check = bench.CheckFix();
    if (bench.Failed)
      break;
    coldCheck.Add(check.at("cold"));
    warmCheck.Add(check.at("warm"));
  }
  // Warm: everything was just read; one plain loop more makes sure of it.
  bench.PlainLoop(false, 1);
  for (int round = 0; round < rounds && !bench.Failed; ++round) {
    const Figures f = bench.Startup(false);
    if (bench.Failed)
      break;
    warmStart.Add(f.at("seconds"));
    for (int k = 0; k < 4 && !bench.Failed; ++k)
      warmPlain[k].Add(bench.PlainLoop(false, kSpread[k]));
  }
  if (bench.Failed) {
    std::printf("a run did not find every row equal: no figures\n");
    return 1;
  }

  std::printf("\ncold cache (sync; echo 3 > /proc/sys/vm/drop_caches before each):\n");
  for (int k = 0; k < 4; ++k)
    Report("start-up to the end of the first pass", coldStart, PlainName(kSpread[k]), coldPlain[k],
           k == 0 ? 0.4 : 0);
  for (int k = 0; k < 4; ++k)
    Report("Check / fix pass, guard loaded", coldCheck, PlainName(kSpread[k]), coldPlain[k],
           k == 0 ? 0.4 : 0);
  std::printf("\nwarm cache:\n");
  for (int k = 0; k < 4; ++k)
    Report("start-up to the end of the first pass", warmStart, PlainName(kSpread[k]), warmPlain[k],
           k == 0 ? 1.1 : 0);
  for (int k = 0; k < 4; ++k)
    Report("Check / fix pass, guard loaded", warmCheck, PlainName(kSpread[k]), warmPlain[k],
           k == 0 ? 1.1 : 0);

  std::printf("\nrounds (s):\n");
  std::printf("  start-up, cold: %s; warm: %s\n", coldStart.Rounds().c_str(), warmStart.Rounds().c_str());
  std::printf("  Check / fix, cold: %s; warm: %s\n", coldCheck.Rounds().c_str(), warmCheck.Rounds().c_str());
  for (int k = 0; k < 4; ++k)
    std::printf("  %s, cold: %s; warm: %s\n", PlainName(kSpread[k]).c_str(), coldPlain[k].Rounds().c_str(),
                warmPlain[k].Rounds().c_str());

  PrintMemory(memory, files, "cold, last round");
  return PrintSteps(bench) ? 0 : 1;
}
