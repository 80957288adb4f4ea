// Check passes driven by change events against the full passes of before, side by side in one run, on a
// site shaped like a documentation tree: the pass over an unchanged site (stamps only, then contents too),
// the time from start-up to the first pass, the first full pass, and the cost of passes at rest.
//   bench_passes [files] [folders]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "bench_support.h"
#include "checker/change_tracker.h"
#include "checker/checker.h"
#include "null_views.h"
#include "storage/watch_editor.h"

using namespace vostrelund;
namespace fs = std::filesystem;

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The core with its change tracker, on a clock that moves a second a pass.
struct Guard : bench::Guard {
  explicit Guard(const std::string& programFolder)
      : bench::Guard(programFolder), Tracker(Data.Files(), Data.Locations().BackupFolder) {
    Core.SetChangeTracker(&Tracker);
    Core.SetStopwatch([this] { return Millis; });
  }
  // A pass of the main timer, one second after the last.
  void TimerPass() {
    Millis += 1000;
    Core.TimerTicks = 300000;
    Core.MainTimerTimer();
  }
  ChangeTracker Tracker;
  int64_t Millis = 0;
};

void Report(const std::string& what, double ours, const char* reference, double theirs) {
  std::printf("%-52s %9.4f s   %-26s %9.4f s   ratio %.3f\n", what.c_str(), ours, reference, theirs,
              ours / theirs);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t files = argc > 1 ? std::stoul(argv[1]) : 52000;
  const size_t folders = argc > 2 ? std::stoul(argv[2]) : 1400;
  const std::string base = fs::temp_directory_path().string() + "/vostrelund-bench-passes";
  fs::remove_all(base);
  fs::create_directories(base);
  auto start = std::chrono::steady_clock::now();
  bench::MakeSite(base + "/site", files, folders);
  std::printf("site: %zu files in %zu folders, made in %.1f s\n", files, folders, bench::Seconds(start));
  {
    Guard adder(base + "/guard");
    start = std::chrono::steady_clock::now();
    adder.Editor.AddFolderTree(base + "/site");
    adder.Data.SaveFileList();
    std::printf("added with their backup copies in %.1f s\n", bench::Seconds(start));
  }
  ::sync();

  // A start: the list loaded, then the first timer pass, which sets the watches and compares every row.
  Guard guard(base + "/guard");
  start = std::chrono::steady_clock::now();
  guard.Data.LoadFileList();
  const double load = bench::Seconds(start);
  start = std::chrono::steady_clock::now();
  guard.TimerPass();
  const double first = bench::Seconds(start);
  std::printf(
      "start-up to the first pass (the list loaded): %.3f s; first pass (watches set, every row "
      "compared): %.3f s; %zu watches, %zu rows without events\n",
      load, first, guard.Tracker.Watches(), guard.Tracker.RowsWithoutEvents());

  for (const bool contents : {false, true}) {
    guard.Data.CurrentSettings().CheckData = contents;
    guard.TimerPass();  // the verdicts for these arguments
    // Passes at rest, one a second, each comparing the rows due in full (every row within ten minutes).
    constexpr int kPasses = 30;
    const double cpuBefore = CpuSeconds();
    start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPasses; ++i)
      guard.TimerPass();
    const double atRest = bench::Seconds(start) / kPasses;
    const double cpuAtRest = (CpuSeconds() - cpuBefore) / kPasses;
    // Today's pass: every file opened and compared.
    double full = 1e9;
    for (int round = 0; round < 3; ++round) {
      start = std::chrono::steady_clock::now();
      guard.Core.RunCheckPass(true, contents, false, false);
      full = std::min(full, bench::Seconds(start));
    }
    const std::string what =
        std::string("pass over an unchanged site, ") + (contents ? "contents" : "stamps");
    Report(what, atRest, "every file compared", full);
    std::printf("  CPU at rest with a pass a second: %.2f %% of a core (the pass's own CPU time)\n",
                100.0 * cpuAtRest);
  }

  // A page defaced between two passes is found by the next one.
  guard.Data.CurrentSettings().CheckData = false;
  ::sleep(2);  // stamps count in two-second steps: a small site is made and checked within one
  const std::string page = guard.Data.Files().FullPath(files / 2);
  const int fd = open(page.c_str(), O_WRONLY | O_APPEND);
  if (write(fd, "defaced", 7) != 7)
    std::perror("write");
  close(fd);
  const int alertsBefore = guard.Views.Alerts;
  guard.TimerPass();
  std::printf("a page defaced between two passes: %s by the next pass\n",
              guard.Views.Alerts > alertsBefore ? "found" : "NOT FOUND");
  fs::remove_all(base);
  return 0;
}
