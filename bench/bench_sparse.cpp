// Backup now of a folder holding a sparse file (a terabyte by default, a few MiB of data in it) against
// cp --sparse=always of the same file, side by side: a copy that wrote the holes out would take most of an
// hour.
//   bench_sparse [gibibytes] [rounds]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_support.h"
#include "null_views.h"

using namespace vostrelund;
namespace fs = std::filesystem;

namespace {

// Writes `bytes` at `offset` of a file; false when it could not.
bool WriteAt(const std::string& path, uint64_t offset, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool done = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) ==
                    static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && done;
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t size = (argc > 1 ? std::stoull(argv[1]) : 1024) << 30;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  const std::string base = fs::temp_directory_path().string() + "/vostrelund-bench-sparse";
  fs::remove_all(base);
  fs::create_directories(base + "/site");
  const std::string big = base + "/site/big.bin";
  // A MiB of data at the start, in the middle and at the end; holes between.
  const std::string data(1 << 20, 'd');
  {
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(size)) != 0 || ::close(fd) != 0) {
      std::perror(big.c_str());
      return 1;
    }
  }
  for (const uint64_t offset : {uint64_t{0}, size / 2, size - data.size()}) {
    if (!WriteAt(big, offset, data)) {
      std::perror(big.c_str());
      return 1;
    }
  }
  bench::Guard guard(base + "/guard");
  guard.Editor.AddFolderTree(base + "/site");
  guard.Data.SaveFileList();

  double best_ours = 1e9, best_cp = 1e9;
  for (int round = 0; round < rounds; ++round) {
    // A byte of the data changed: the run compares the file with its copy and writes a new one.
    if (!WriteAt(big, size / 2, std::string(1, static_cast<char>('a' + round))))
      std::perror(big.c_str());
    ::sync();
    auto start = std::chrono::steady_clock::now();
    guard.Core.RunBackupNow();
    best_ours = std::min(best_ours, bench::Seconds(start));
    if (!guard.Views.Errors.empty()) {
      std::fprintf(stderr, "Backup now failed: %s\n", guard.Views.Errors.back().c_str());
      guard.Views.Errors.clear();
    }

    const std::string target = base + "/cp.bin";
    fs::remove(target);
    ::sync();
    start = std::chrono::steady_clock::now();
    if (!bench::RunCommand({"cp", "--sparse=always", big, target}))
      std::fprintf(stderr, "cp failed\n");
    best_cp = std::min(best_cp, bench::Seconds(start));
  }
  struct stat copy {};
  const bool copied =
      ::stat(guard.Data.BackupPath(big).c_str(), &copy) == 0 && copy.st_size == static_cast<off_t>(size);
  std::printf(
      "Backup now of a %llu GiB sparse file (3 MiB of data), best of %d: %.3f s (copy takes %llu KiB); "
      "cp --sparse=always %.3f s; ratio %.2fx\n",
      static_cast<unsigned long long>(size >> 30), rounds, best_ours,
      static_cast<unsigned long long>(copied ? copy.st_blocks / 2 : 0), best_cp, best_ours / best_cp);
  fs::remove_all(base);
  return 0;
}
