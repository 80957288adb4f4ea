// Backup now killed at random moments, as a crash or kill -9 would end it, then started again: no copy may
// ever be torn, and the automatic fix that follows a restart must never shorten a healthy file.
//   bench_crash [rounds] [megabytes]
// Each round writes a new version of a large page and of small files, starts Backup now in a child
// process, kills it after a random delay, then runs start-up (leftovers removed), a check pass and the fix
// in the parent, and counts copies that match neither the old nor the new version of their file.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>

#include "bench_support.h"
#include "checker/checker.h"
#include "null_views.h"
#include "storage/watch_editor.h"

using namespace vostrelund;
namespace fs = std::filesystem;

namespace {

// Contents compared too: a copy cut short with the right stamp must not pass for a good one.
struct Guard : bench::Guard {
  explicit Guard(const std::string& programFolder) : bench::Guard(programFolder) {
    Data.CurrentSettings().CheckData = true;
  }
};

std::string Version(size_t size, int round) {
  std::string bytes(size, '\0');
  uint32_t x = static_cast<uint32_t>(round) * 2654435761u + 7;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

void Write(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

std::string Read(const std::string& path) {
  std::string bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
      bytes.append(chunk, n);
    std::fclose(f);
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::stoi(argv[1]) : 30;
  const size_t big = (argc > 2 ? std::stoul(argv[2]) : 400) << 20;
  const std::string base = fs::temp_directory_path().string() + "/vostrelund-bench-crash";
  fs::remove_all(base);
  fs::create_directories(base + "/site");
  std::vector<std::pair<std::string, size_t>> files = {{base + "/site/big.bin", big}};
  for (int i = 0; i < 50; ++i)
    files.emplace_back(base + "/site/page" + std::to_string(i) + ".html", 4000 + 100 * i);
  for (const auto& [path, size] : files)
    Write(path, Version(size, 0));
  {
    Guard guard(base + "/guard");
    guard.Editor.AddFolderTree(base + "/site");
    guard.Data.SaveFileList();
  }

  std::mt19937 random(42);
  const auto hashOf = [](const std::string& bytes) { return std::hash<std::string>{}(bytes); };
  // What each copy holds before a round: the version its last finished Backup now took.
  std::vector<size_t> reference;
  for (const auto& [path, size] : files)
    reference.push_back(hashOf(Version(size, 0)));
  int torn = 0, shortened = 0, killedDuring = 0;
  for (int round = 1; round <= rounds; ++round) {
    for (const auto& [path, size] : files)
      Write(path, Version(size, round));
    const pid_t child = fork();
    if (child == 0) {
      Guard guard(base + "/guard");
      guard.Data.LoadFileList();
      guard.Core.RunBackupNow();
      _exit(0);
    }
    const int delay = std::uniform_int_distribution<int>(0, 700)(random);
    usleep(static_cast<useconds_t>(delay) * 1000);
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    killedDuring += WIFSIGNALED(status) ? 1 : 0;

    // A restart: leftovers go, a pass compares, the fix restores what differs from its copy.
    Guard guard(base + "/guard");
    guard.Data.LoadFileList();
    guard.Data.RemoveLeftoverFiles();
    for (size_t i = 0; i < files.size(); ++i) {
      const auto& [path, size] = files[i];
      const size_t copy = hashOf(Read(guard.Data.BackupPath(path)));
      if (copy != reference[i] && copy != hashOf(Version(size, round))) {
        ++torn;
        if (getenv("CRASH_VERBOSE"))
          std::printf("round %d: the copy of %s is neither version\n", round, path.c_str());
      }
    }
    guard.Core.RunCheckPass(true, true, false, false);
    guard.Core.RunFix();
    for (const auto& [path, size] : files) {
      const std::string now = Read(path);
      if (now.size() != size || hashOf(now) != hashOf(Read(guard.Data.BackupPath(path))))
        ++shortened;
    }
    for (const auto& entry : fs::directory_iterator(base + "/guard/Backup")) {
      if (IsTemporaryName(entry.path().filename().string()))
        ++torn;  // a leftover the restart should have removed
    }
    // The site as the fix left it becomes the reference of the next round.
    guard.Core.RunBackupNow();
    for (size_t i = 0; i < files.size(); ++i)
      reference[i] = hashOf(Read(guard.Data.BackupPath(files[i].first)));
  }
  std::printf(
      "%d rounds, %d killed during Backup now (%zu MiB page and 50 small files): torn copies %d, files "
      "that a fix left unlike their copies %d\n",
      rounds, killedDuring, big >> 20, torn, shortened);
  fs::remove_all(base);
  return torn == 0 && shortened == 0 ? 0 : 1;
}
