// Add folder structure of one deep chain of folders: memory and time against depth.
//   bench_deep_tree [soft descriptor limit]
// Each case runs in a child process of its own, so that its peak resident size is its own: the chain is
// built in a temp folder (one page at the bottom, or one at every 1,000th level as well) and added through
// the editor the program uses. Without an argument the soft limit of descriptors is raised to the hard
// one, as the program does at start-up; with one, it is set to that (1024: a session's usual limit).
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "checker/change_tracker.h"
#include "null_views.h"

using namespace vostrelund;
namespace fs = std::filesystem;

namespace {

constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The chain under `site`, each level made inside the one above; pages at the depths `every` divides and
// at the bottom.
bool BuildChain(const std::string& site, size_t depth, size_t every) {
  int fd = open(site.c_str(), kFlags);
  for (size_t level = 0; fd >= 0; ++level) {
    if (level == depth || (every != 0 && level != 0 && level % every == 0)) {
      const int page = openat(fd, ("p" + std::to_string(level) + ".html").c_str(),
                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (page < 0 || write(page, "page", 4) != 4)
        return false;
      close(page);
    }
    if (level == depth)
      break;
    mkdirat(fd, "lvl", 0755);
    const int next = openat(fd, "lvl", kFlags);
    close(fd);
    fd = next;
  }
  const bool built = fd >= 0;
  close(fd);
  return built;
}

// Removes the chain from the bottom up, two descriptors at a time.
void RemoveChain(const std::string& site) {
  int fd = open(site.c_str(), kFlags);
  size_t depth = 0;
  for (;;) {
    std::vector<std::string> names;
    if (DIR* dir = fdopendir(openat(fd, ".", kFlags))) {
      while (const dirent* entry = readdir(dir))
        names.push_back(entry->d_name);
      closedir(dir);
    }
    bool deeper = false;
    for (const std::string& name : names) {
      if (name == "lvl")
        deeper = true;
      else if (name != "." && name != "..")
        unlinkat(fd, name.c_str(), 0);
    }
    if (deeper) {
      const int next = openat(fd, "lvl", kFlags);
      close(fd);
      fd = next;
      ++depth;
      continue;
    }
    if (depth == 0)
      break;
    const int up = openat(fd, "..", kFlags);
    close(fd);
    fd = up;
    if (fd < 0 || unlinkat(fd, "lvl", AT_REMOVEDIR) != 0)
      break;
    --depth;
  }
  close(fd);
}

long PeakKilobytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// One case, in the child: prints its line and exits.
[[noreturn]] void RunCase(const std::string& base, size_t depth, size_t every, long softLimit) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = softLimit > 0 ? static_cast<rlim_t>(softLimit) : limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  const std::string site = base + "/site/";
  std::error_code ignored;
  RemoveChain(site);  // what a case that crashed left
  fs::remove_all(base, ignored);
  fs::create_directories(site);
  fs::create_directories(base + "/guard");
  if (!BuildChain(site, depth, every)) {
    std::printf("cannot build the chain\n");
    std::_Exit(1);
  }
  const size_t pages = every == 0 ? 1 : depth / every + (depth % every != 0 ? 1 : 0);
  const long before = PeakKilobytes();
  const auto start = std::chrono::steady_clock::now();
  long peak = 0, peakWatched = 0;
  size_t rows = 0, messages = 0, watches = 0, unwatched = 0;
  double seconds = 0, watchSeconds = 0;
  {
    bench::Guard guard(base + "/guard");
    guard.Editor.AddFolderTree(site);
    peak = PeakKilobytes();
    seconds = bench::Seconds(start);
    rows = guard.Data.Files().Size();
    messages = guard.Views.Errors.size();
    // The running program then watches every level and compares the rows: a timer pass with the tracker.
    const auto watched = std::chrono::steady_clock::now();
    ChangeTracker tracker(guard.Data.Files(), guard.Data.Locations().BackupFolder);
    guard.Core.SetChangeTracker(&tracker);
    guard.Core.TimerTicks = 300000;
    guard.Core.MainTimerTimer();
    watchSeconds = bench::Seconds(watched);
    peakWatched = PeakKilobytes();
    watches = tracker.Watches();
    unwatched = tracker.RowsWithoutEvents();
  }
  std::printf(
      "%6zu levels, %-22s %3zu/%-3zu rows, %zu message(s), %6.2f s, peak RSS %7.1f MB "
      "(%5.1f MB before the add)\n"
      "              then watched and compared: %zu folder watches, %zu rows without events, %6.2f s, "
      "peak RSS %7.1f MB\n",
      depth, every == 0 ? "one page at the bottom," : "a page every 1000th,", rows, pages, messages, seconds,
      peak / 1024.0, before / 1024.0, watches, unwatched, watchSeconds, peakWatched / 1024.0);
  std::fflush(stdout);
  RemoveChain(site);
  fs::remove_all(base, ignored);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const long softLimit = argc > 1 ? std::atol(argv[1]) : 0;
  const std::string base = (fs::temp_directory_path() / "vostrelund-bench-deep").string();
  std::printf("Add folder structure of a chain of folders (soft descriptor limit: %s)\n",
              softLimit > 0 ? argv[1] : "raised to the hard one");
  std::fflush(stdout);
  for (const size_t every : {size_t{0}, size_t{1000}}) {
    for (const size_t depth : {size_t{5000}, size_t{20000}}) {
      const pid_t child = fork();
      if (child == 0)
        RunCase(base, depth, every, softLimit);
      int status = 0;
      waitpid(child, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::printf("%6zu levels: the case failed (status %d)\n", depth, status);
    }
  }
  return 0;
}
