// Copying one large file from a warm cache: a backup copy (written through a temporary file and made
// durable) against cp followed by fdatasync of its copy, side by side; and against cp alone, which leaves
// its copy to the disk's own time.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "bench_support.h"
#include "storage/backup_store.h"

using namespace vostrelund;

int main(int argc, char** argv) {
  // The first argument is in MiB, shifted to bytes: 1024 gives 1 GiB; the second is the number of
  // rounds.
  const size_t size = (argc > 1 ? std::stoul(argv[1]) : 1024) << 20;
  const int rounds = argc > 2 ? std::stoi(argv[2]) : 3;
  const std::string folder = std::filesystem::temp_directory_path().string() + "/vostrelund-bench-copy";
  std::filesystem::create_directories(folder);
  const std::string source = folder + "/source.bin";
  const std::string target = folder + "/target.bin";
  bench::WriteFile(source, size);
  bench::WarmCache(source);

  // The copy buffer is made once and reused by every round, so its allocation stays out of the
  // times.
  CopyBuffer buffer = MakeCopyBuffer();
  double best_cp = 1e9, best_durable_cp = 1e9, best_ours = 1e9;
  for (int round = 0; round < rounds; ++round) {
    // Each of the three copies starts with no target and a synced disk, so none pays for the dirty
    // pages of the one before.
    std::filesystem::remove(target);
    sync();
    auto start = std::chrono::steady_clock::now();
    if (!bench::RunCommand({"cp", source, target}))
      std::fprintf(stderr, "cp failed\n");
    best_cp = std::min(best_cp, bench::Seconds(start));

    std::filesystem::remove(target);
    sync();
    start = std::chrono::steady_clock::now();
    bool durable = bench::RunCommand({"cp", source, target});
    const int fd = open(target.c_str(), O_RDONLY);
    // The copy counts as durable only if cp succeeded, its target opened and fdatasync returned 0.
    durable = durable && fd >= 0 && fdatasync(fd) == 0;
    close(fd);
    if (!durable)
      std::fprintf(stderr, "cp and fdatasync failed\n");
    best_durable_cp = std::min(best_durable_cp, bench::Seconds(start));

    std::filesystem::remove(target);
    sync();
    start = std::chrono::steady_clock::now();
    // The store is built inside the timing, so its setup is part of a backup copy's cost.
    BackupStore store(folder);
    File in = File::OpenForReading(source);
    FileCopy copy = store.Write(in, std::filesystem::path(target).filename().string(), buffer);
    // A non-empty result from Commit marks the copy failed, so the check below covers the commit
    // too.
    if (!store.Commit().empty())
      copy.Status = CopyStatus::CopyFailed;
    best_ours = std::min(best_ours, bench::Seconds(start));
    if (copy.Status != CopyStatus::Copied || copy.Bytes != size)
      std::fprintf(stderr, "copy failed\n");
  }
  // Both ratios are ours over the reference: below 1 the backup copy is faster.
  std::printf(
      "copy %zu MiB, best of %d: backup copy %.3f s; cp + fdatasync %.3f s, ratio %.2fx; cp alone %.3f s, "
      "ratio %.2fx\n",
      size >> 20, rounds, best_ours, best_durable_cp, best_ours / best_durable_cp, best_cp,
      best_ours / best_cp);
  std::filesystem::remove_all(folder);
  return 0;
}
