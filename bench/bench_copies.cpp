// The copies of whole sites, side by side with cp -a in one run: Add folder structure of a site into a
// fresh guard folder, and Backup now with every file changed, each against cp -a of the tree followed by
// sync -f of the copy (the guard's copies are on the disk before its list calls them good; cp's must be
// too for the times to compare). Best of a few rounds each, taken in turns.
//   bench_copies [files] [folders] [rounds]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "bench_support.h"
#include "checker/checker.h"
#include "null_views.h"
#include "storage/watch_editor.h"

using namespace vostrelund;
namespace fs = std::filesystem;

namespace {

// CPU time, user and system, of this process's threads or of its children that have ended.
double CpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Times {
  double Seconds = 1e9;
  double Cpu = 1e9;  // of the best run
  void Take(double seconds, double cpu) {
    if (seconds < Seconds) {
      Seconds = seconds;
      Cpu = cpu;
    }
  }
};

// cp -a of the tree, then its file system's sync: the reference.
void CopyTree(const std::string& site, const std::string& to, Times& times) {
  fs::remove_all(to);
  ::sync();
  const double cpu = CpuSeconds(RUSAGE_CHILDREN);
  const auto start = std::chrono::steady_clock::now();
  if (!bench::RunCommand({"cp", "-a", site, to}) || !bench::RunCommand({"sync", "-f", to}))
    std::fprintf(stderr, "cp -a failed\n");
  times.Take(bench::Seconds(start), CpuSeconds(RUSAGE_CHILDREN) - cpu);
}

// Gives every page new contents of the same length, and a new stamp.
void ChangeEveryFile(const std::string& site, int round) {
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(site)) {
    if (!entry.is_regular_file())
      continue;
    const int fd = ::open(entry.path().c_str(), O_WRONLY);
    const char mark = static_cast<char>('A' + round % 26);
    if (::pwrite(fd, &mark, 1, 0) != 1)
      std::perror("pwrite");
    ::close(fd);
  }
}

void Report(const char* what, const Times& ours, const Times& theirs) {
  std::printf("%-44s %8.3f s   cp -a + sync -f %8.3f s   ratio %.2fx   (CPU %.2f s against %.2f s)\n", what,
              ours.Seconds, theirs.Seconds, ours.Seconds / theirs.Seconds, ours.Cpu, theirs.Cpu);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t files = argc > 1 ? std::stoul(argv[1]) : 50000;
  const size_t folders = argc > 2 ? std::stoul(argv[2]) : 1400;
  const int rounds = argc > 3 ? std::stoi(argv[3]) : 3;
  const std::string base = fs::temp_directory_path().string() + "/vostrelund-bench-copies";
  fs::remove_all(base);
  fs::create_directories(base);
  const std::string site = base + "/site";
  auto start = std::chrono::steady_clock::now();
  bench::MakeSite(site, files, folders);
  ::sync();
  std::printf("site: %zu files in %zu folders, made in %.1f s; best of %d rounds\n", files, folders,
              bench::Seconds(start), rounds);

  Times addOurs, addCp, backupOurs, backupCp;
  bool failed = false;
  for (int round = 0; round < rounds; ++round) {
    CopyTree(site, base + "/cp", addCp);

    // Add folder structure into a fresh guard folder: the walk, every copy, the list saved.
    const std::string guardFolder = base + "/guard";
    fs::remove_all(guardFolder);
    ::sync();
    bench::Guard guard(guardFolder);
    double cpu = CpuSeconds(RUSAGE_SELF);
    start = std::chrono::steady_clock::now();
    const AddReport added = guard.Editor.AddFolderTree(site);
    const Status saved = guard.Data.SaveFileList();
    addOurs.Take(bench::Seconds(start), CpuSeconds(RUSAGE_SELF) - cpu);
    if (added.Added.size() != files || !added.AddedEverything() || !saved.IsOk())
      failed = true;

    // Backup now with every file changed: every copy replaced, the list saved.
    ChangeEveryFile(site, round);
    CopyTree(site, base + "/cp", backupCp);
    ::sync();
    cpu = CpuSeconds(RUSAGE_SELF);
    start = std::chrono::steady_clock::now();
    const BackupReport backup = guard.Core.RunBackupNow(MissingFiles::KeepRow);
    backupOurs.Take(bench::Seconds(start), CpuSeconds(RUSAGE_SELF) - cpu);
    if (backup.Copied.size() != files || !backup.Failed.empty() || !backup.ListSaved.IsOk())
      failed = true;
  }
  Report("Add folder structure (walk, copies, list)", addOurs, addCp);
  Report("Backup now, every file changed", backupOurs, backupCp);
  if (failed)
    std::printf("SOME COPIES FAILED: the times above are not those of whole operations\n");
  fs::remove_all(base);
  return failed ? 1 : 0;
}
