/*
 * Helpers the benchmarks share: running a command without a shell, reading the heap in use from
 * glibc's mallinfo2, reading a file through once, and writing test files. Every generator uses a
 * fixed seed, so each run makes the same bytes and the same sizes.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>

namespace vostrelund::bench {

bool RunCommand(const std::vector<std::string>& argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv)
      args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execvp returns only when it failed; the child then leaves through _exit with 127, so it runs
    // no exit handlers of the copied parent.
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal counts as failure, as does any exit code but 0.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

size_t HeapInUse() {
  const struct mallinfo2 info = mallinfo2();
  // Bytes in ordinary allocated chunks plus bytes in blocks got by mmap, so large allocations
  // count too.
  return info.uordblks + info.hblkhd;
}

void WarmCache(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  // Being static, this one MiB buffer lives for the whole run and serves every call.
  static std::vector<char> buffer(1 << 20);  // one for every file of a tree
  while (read(fd, buffer.data(), buffer.size()) > 0) {
  }
  close(fd);
}

void WriteFile(const std::string& path, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<char> buffer(1 << 20);
  uint32_t x = 12345;
  for (char& c : buffer) {
    // A linear congruential step; the top byte of each state becomes one byte, so every file
    // written repeats the same first MiB.
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  for (size_t done = 0; done < size; done += buffer.size()) {
    // The last piece may be short: a size of 2.5 MiB is written as 1, 1 and 0.5 MiB.
    const size_t n = std::min(buffer.size(), size - done);
    if (write(fd, buffer.data(), n) != static_cast<ssize_t>(n))
      perror("write");
  }
  close(fd);
}

void MakeSite(const std::string& root, size_t files, size_t folders) {
  std::mt19937 random(7);
  std::string content(8192, 'x');
  for (char& c : content)
    c = static_cast<char>('a' + random() % 26);
  for (size_t f = 0; f < folders; ++f) {
    const std::string folder = root + "/section" + std::to_string(f % 40) + "/page" + std::to_string(f) + "/";
    std::filesystem::create_directories(folder);
    // Folder f gets the rows from f*files/folders up to (f+1)*files/folders, so 52000 files over
    // 1400 folders give 37 or 38 each and every index is used once.
    for (size_t i = f * files / folders; i < (f + 1) * files / folders; ++i) {
      const int fd =
          open((folder + "doc" + std::to_string(i) + ".html").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Sizes run from 1024 to 8191 bytes, each a prefix of the same 8192 letters.
      const size_t size = 1024 + random() % 7168;
      if (write(fd, content.data(), size) != static_cast<ssize_t>(size))
        std::perror("write");
      close(fd);
    }
  }
}

}  // namespace vostrelund::bench
