// The checking and repair operations on large sites, each side by side with its reference in one run:
//   add folder structure and backup now on a tree of 50,000 files, against cp -a of the tree;
//   a check pass comparing stamps over 100,000 small files, against a loop of the same system calls;
//   a check pass comparing contents over 1 GiB of files, against a read-and-memcmp loop and cmp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "bench_support.h"
#include "checker/checker.h"
#include "null_views.h"
#include "storage/watch_editor.h"

using namespace vostrelund;
namespace fs = std::filesystem;

namespace {

// A site: `folders` folders of files whose sizes spread from 0 to `maxSize` bytes.
void MakeSite(const std::string& root, size_t files, size_t folders, size_t maxSize) {
  // A fixed seed, so every run builds the same site with the same file sizes and times from run to
  // run compare.
  std::mt19937 random(11);
  std::string content(maxSize, 'x');
  // One buffer of random letters is filled once; each file is a prefix of it, so no file costs any
  // generation.
  for (size_t i = 0; i < maxSize; ++i)
    content[i] = static_cast<char>('a' + random() % 26);
  for (size_t f = 0; f < folders; ++f) {
    // Pages are spread over ten section folders by f % 10: with 500 folders, section3 holds page3,
    // page13 and so on up to page493.
    const std::string folder = root + "/section" + std::to_string(f % 10) + "/page" + std::to_string(f) + "/";
    fs::create_directories(folder);
    // Each folder takes a contiguous share of the file numbers: with 50,000 files in 500 folders,
    // folder 3 gets files 300 to 399, and the shares add up to exactly `files`.
    for (size_t i = f * files / folders; i < (f + 1) * files / folders; ++i) {
      const int fd =
          open((folder + "file" + std::to_string(i) + ".html").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Sizes run from 0 to maxSize - 1; a maxSize of 0 makes empty files without dividing by
      // zero.
      const size_t size = maxSize == 0 ? 0 : random() % maxSize;
      if (write(fd, content.data(), size) != static_cast<ssize_t>(size))
        std::perror("write");
      close(fd);
    }
  }
}

void Report(const char* what, double ours, const char* reference, double theirs) {
  // The ratio is ours over the reference: 2.4 s against 1.2 s prints 2.00x, so above 1 the guard
  // is slower.
  std::printf("%-44s %8.3f s   %-28s %8.3f s   ratio %.2fx\n", what, ours, reference, theirs, ours / theirs);
}

void AddAndBackUp(const std::string& base, size_t files) {
  const std::string site = base + "/site";
  MakeSite(site, files, files / 100, 16384);
  ::sync();
  // The site's writes are flushed and its files read into the cache, so cp and the guard both copy
  // from memory.
  for (const auto& entry : fs::recursive_directory_iterator(site))
    if (entry.is_regular_file())
      bench::WarmCache(entry.path());

  auto start = std::chrono::steady_clock::now();
  // The reference is timed first and removed, with its writes flushed, before the guard starts, so
  // neither competes with the other for the disk.
  bench::RunCommand({"cp", "-a", site, base + "/site-copy"});
  const double cp = bench::Seconds(start);
  fs::remove_all(base + "/site-copy");
  ::sync();

  bench::Guard guard(base + "/guard");
  start = std::chrono::steady_clock::now();
  guard.Editor.AddFolderTree(site);
  guard.Data.SaveFileList();
  const double add = bench::Seconds(start);
  // The list must hold every file of the site and no error may have been shown, else the times are
  // not those of a whole add.
  if (guard.Data.Files().Size() != files || !guard.Views.Errors.empty())
    std::printf("ADD FAILED\n");
  ::sync();

  start = std::chrono::steady_clock::now();
  guard.Core.RunBackupNow();
  const double backup = bench::Seconds(start);
  if (!guard.Views.Errors.empty())
    std::printf("BACKUP FAILED\n");

  // Every file stamped anew (a site copied over itself, a checkout): the copies need new stamps only.
  const WatchList& list = guard.Data.Files();
  for (size_t i = 0; i < list.Size(); ++i) {
    // Only the modification time changes, the access time being omitted; file i is stamped one
    // second after file i - 1, so no two stamps match.
    const timespec times[2] = {{0, UTIME_OMIT}, {1700000000 + static_cast<std::time_t>(i), 0}};
    utimensat(AT_FDCWD, list.FullPath(i).c_str(), times, 0);
  }
  ::sync();
  start = std::chrono::steady_clock::now();
  guard.Core.RunBackupNow();
  const double backupRestamped = bench::Seconds(start);

  // Every file with new contents: each copy is written anew, made durable and renamed over the old one.
  for (size_t i = 0; i < list.Size(); ++i) {
    // Appending these 16 bytes changes both the size and the stamp of every file.
    const int fd = open(list.FullPath(i).c_str(), O_WRONLY | O_APPEND);
    if (write(fd, "<!-- changed -->", 16) != 16)
      std::perror("write");
    close(fd);
  }
  ::sync();
  start = std::chrono::steady_clock::now();
  guard.Core.RunBackupNow();
  const double backupChanged = bench::Seconds(start);
  if (!guard.Views.Errors.empty())
    std::printf("BACKUP FAILED\n");

  const std::string tree = std::to_string(files) + " files";
  Report(("add folder structure, " + tree).c_str(), add, "cp -a of the tree", cp);
  // All three backup passes are set against the same single cp -a time.
  Report(("backup now, " + tree + " unchanged").c_str(), backup, "cp -a of the tree", cp);
  Report(("backup now, " + tree + " all stamped anew").c_str(), backupRestamped, "cp -a of the tree", cp);
  Report(("backup now, " + tree + " all with new contents").c_str(), backupChanged, "cp -a of the tree", cp);
}

void CheckStamps(const std::string& base, size_t files) {
  const std::string site = base + "/small";
  MakeSite(site, files, files / 200, 64);
  bench::Guard guard(base + "/guard-small");
  guard.Editor.AddFolderTree(site);
  guard.Data.SaveFileList();
  const WatchList& list = guard.Data.Files();
  // The pairs of file and backup path are built before any timing, so neither side measures path
  // building.
  std::vector<std::pair<std::string, std::string>> pairs;
  for (size_t i = 0; i < list.Size(); ++i)
    pairs.emplace_back(list.FullPath(i), guard.Data.BackupPath(list.FullPath(i)));

  const auto plainLoop = [&] {
    for (const auto& [file, backup] : pairs) {
      const int a = open(file.c_str(), O_RDONLY | O_CLOEXEC);
      const int b = open(backup.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat sa {
      }, sb{};
      fstat(a, &sa);
      fstat(b, &sb);
      close(a);
      close(b);
    }
  };
  // Both sides run once untimed, so the inodes are cached and the pass's first save of the list
  // stays out of the rounds.
  plainLoop();
  guard.Core.RunCheckPass(true, false, false, false);  // warm up, and the first save of the list
  double best_plain = 1e9, best_pass = 1e9;
  // Best of three rounds, taken in turns so that both sides see the same state of the machine.
  for (int round = 0; round < 3; ++round) {
    auto start = std::chrono::steady_clock::now();
    plainLoop();
    best_plain = std::min(best_plain, bench::Seconds(start));
    start = std::chrono::steady_clock::now();
    guard.Core.RunCheckPass(true, false, false, false);
    best_pass = std::min(best_pass, bench::Seconds(start));
  }
  // Nothing changed since the add, so any alert is a difference the pass reports where there is
  // none.
  if (guard.Views.Alerts != 0)
    std::printf("UNEXPECTED ALERTS\n");
  Report(("check pass, stamps, " + std::to_string(files) + " files").c_str(), best_pass,
         "open+fstat+close loop", best_plain);
}

void CheckContents(const std::string& base, size_t files, size_t size) {
  const std::string site = base + "/big";
  fs::create_directories(site);
  for (size_t i = 0; i < files; ++i)
    bench::WriteFile(site + "/part" + std::to_string(i) + ".bin", size);
  bench::Guard guard(base + "/guard-big");
  guard.Editor.AddFolderTree(site);
  const WatchList& list = guard.Data.Files();
  std::vector<std::pair<std::string, std::string>> pairs;
  for (size_t i = 0; i < list.Size(); ++i)
    pairs.emplace_back(list.FullPath(i), guard.Data.BackupPath(list.FullPath(i)));
  // Both sides of every pair are read into the cache, so the rounds measure the comparison rather
  // than the disk.
  for (const auto& [file, backup] : pairs) {
    bench::WarmCache(file);
    bench::WarmCache(backup);
  }

  std::vector<char> a(1 << 16), b(1 << 16);
  const auto plainLoop = [&] {
    size_t equal = 0;
    for (const auto& [file, backup] : pairs) {
      const int fa = open(file.c_str(), O_RDONLY), fb = open(backup.c_str(), O_RDONLY);
      bool same = true;
      for (;;) {
        const ssize_t na = read(fa, a.data(), a.size());
        const ssize_t nb = read(fb, b.data(), b.size());
        // A chunk length that differs, or differing bytes, ends the pair as unequal; max with 0
        // keeps a -1 from a failed read out of memcmp's length.
        if (na != nb || std::memcmp(a.data(), b.data(), static_cast<size_t>(std::max<ssize_t>(na, 0))) != 0) {
          same = false;
          break;
        }
        // Zero from both sides is the end of both files at once.
        if (na <= 0)
          break;
      }
      equal += same;
      close(fa);
      close(fb);
    }
    return equal;
  };
  const auto cmpAll = [&] {
    // One cmp process per pair, so its time includes a process start for each of the 64 files.
    for (const auto& [file, backup] : pairs)
      bench::RunCommand({"cmp", "-s", file, backup});
  };
  double best_plain = 1e9, best_pass = 1e9, best_cmp = 1e9;
  for (int round = 0; round < 3; ++round) {
    auto start = std::chrono::steady_clock::now();
    if (plainLoop() != pairs.size())
      std::printf("PLAIN LOOP FOUND A DIFFERENCE\n");
    best_plain = std::min(best_plain, bench::Seconds(start));
    start = std::chrono::steady_clock::now();
    guard.Core.RunCheckPass(false, true, false, false);
    best_pass = std::min(best_pass, bench::Seconds(start));
    start = std::chrono::steady_clock::now();
    cmpAll();
    best_cmp = std::min(best_cmp, bench::Seconds(start));
  }
  if (guard.Views.Alerts != 0)
    std::printf("UNEXPECTED ALERTS\n");
  // With the 64 files of 16 MiB from main, 64 × 16 MiB over 2^30 gives 1.0 GiB.
  const double gib = static_cast<double>(files * size) / (1 << 30);
  const std::string what =
      "check pass, contents, " + std::to_string(files) + " x " + std::to_string(size >> 20) + " MiB";
  Report(what.c_str(), best_pass, "read+memcmp loop", best_plain);
  Report(what.c_str(), best_pass, "cmp -s per pair", best_cmp);
  // best_plain / best_pass above 1 means the pass compares faster than the plain loop.
  std::printf("  throughput: pass %.2f GiB/s, read+memcmp %.2f GiB/s (pass at %.2fx of it), cmp %.2f GiB/s\n",
              gib / best_pass, gib / best_plain, best_plain / best_pass, gib / best_cmp);
}

}  // namespace

int main(int argc, char** argv) {
  // Optional arguments: the tree's file count, then the small files' count; a third argument of
  // backup stops after the first benchmark.
  const size_t treeFiles = argc > 1 ? std::stoul(argv[1]) : 50000;
  const size_t smallFiles = argc > 2 ? std::stoul(argv[2]) : 100000;
  const std::string base = fs::temp_directory_path().string() + "/vostrelund-bench-checker";
  // Anything left by an earlier run is removed first, so every run starts from an empty folder.
  fs::remove_all(base);
  fs::create_directories(base);
  AddAndBackUp(base, treeFiles);
  if (argc > 3 && std::string(argv[3]) == "backup")
    return 0;
  CheckStamps(base, smallFiles);
  CheckContents(base, 64, size_t{16} << 20);
  fs::remove_all(base);
  return 0;
}
