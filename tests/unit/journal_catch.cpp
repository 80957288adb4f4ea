// journal_catch OUTFILE -- COMMAND [ARG...]
//
// Runs COMMAND in a private mount namespace where a receiver stands at the journal's socket, and writes
// every entry it sent, decoded, to OUTFILE (see FormatJournalRecords). Exits with the command's exit code
// (128 + the signal when it was killed); SIGTERM, SIGINT and SIGHUP are passed on to the command.
// 77 when no private namespace may be made here (the end-to-end tests skip then), 64 on bad usage,
// 74 when OUTFILE cannot be written, 70 when a datagram did not follow the journal's protocol.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "unit/journal_receiver.h"

namespace {

std::atomic<pid_t> command{0};

void PassOn(int signal) {
  const pid_t pid = command.load();
  if (pid > 0)
    ::kill(pid, signal);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace vostrelund::testing;
  if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
    std::fputs("usage: journal_catch OUTFILE -- COMMAND [ARG...]\n", stderr);
    return 64;
  }
  // Opened before the namespace is made: OUTFILE may lie under /run.
  const int out = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    std::fprintf(stderr, "journal_catch: %s: %s\n", argv[1], std::strerror(errno));
    return 74;
  }
  std::string why;
  const int socket = BindPrivateJournal(why);
  if (socket < 0) {
    std::fprintf(stderr, "journal_catch: no private journal here: %s\n", why.c_str());
    return 77;
  }

  // The handlers stand before the command exists, and signals wait until its id is known.
  const int passed[] = {SIGTERM, SIGINT, SIGHUP};
  sigset_t block, previous;
  sigemptyset(&block);
  for (const int signal : passed)
    sigaddset(&block, signal);
  ::sigprocmask(SIG_BLOCK, &block, &previous);
  struct sigaction action {};
  action.sa_handler = PassOn;
  sigemptyset(&action.sa_mask);
  for (const int signal : passed)
    ::sigaction(signal, &action, nullptr);

  const pid_t pid = ::fork();
  if (pid < 0) {
    std::fprintf(stderr, "journal_catch: fork: %s\n", std::strerror(errno));
    return 71;
  }
  if (pid == 0) {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    for (const int signal : passed)
      ::sigaction(signal, &fallback, nullptr);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    ::execvp(argv[3], argv + 3);
    std::fprintf(stderr, "journal_catch: %s: %s\n", argv[3], std::strerror(errno));
    ::_exit(127);
  }
  command.store(pid);
  ::sigprocmask(SIG_SETMASK, &previous, nullptr);

  std::vector<JournalRecord> records;
  size_t malformed = 0;
  const int status = ReceiveUntilExit(socket, pid, records, malformed);
  const std::string text = FormatJournalRecords(records);
  bool written = true;
  for (size_t done = 0; written && done < text.size();) {
    const ssize_t n = ::write(out, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    written = n > 0;
    if (written)
      done += static_cast<size_t>(n);
  }
  if (::close(out) != 0 || !written) {
    std::fprintf(stderr, "journal_catch: %s: %s\n", argv[1], std::strerror(errno));
    return 74;
  }
  if (malformed != 0) {
    std::fprintf(stderr, "journal_catch: %zu datagrams did not follow the journal's protocol\n", malformed);
    return 70;
  }
  if (status < 0) {
    std::fprintf(stderr, "journal_catch: waiting for %s: %s\n", argv[3], std::strerror(errno));
    return 71;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
