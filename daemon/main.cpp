// vostrelundd: the server guard. The same core as the desktop program, run by systemd (Type=notify) and
// driven through its control socket by vostrelundctl.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "daemon/control_protocol.h"
#include "daemon/control_server.h"
#include "daemon/daemon_reporter.h"
#include "daemon/server_guard.h"
#include "platform/descriptor_limit.h"
#include "platform/file_system.h"
#include "platform/state_lock.h"

using namespace vostrelund;

namespace {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Told where systemd looks: stderr (with the priority prefix systemd reads) and the journal.
void Fail(const std::string& text) { std::fprintf(stderr, "<3>vostrelundd: %s\n", text.c_str()); }

constexpr char kUsage[] =
    "Usage: vostrelundd [--help | --version]\n"
    "The server guard of Vostrelund. It keeps its state in $STATE_DIRECTORY (default /var/lib/vostrelund)\n"
    "and its control socket in $RUNTIME_DIRECTORY (default /run/vostrelund); vostrelundctl drives it.\n"
    "See vostrelundd(8).\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("vostrelundd 1.0");
    return kExitOk;
  }
  if (argc != 1) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  std::setvbuf(stderr, nullptr, _IOLBF, 0);
  const std::string state = FolderFromEnvironment("STATE_DIRECTORY", kDefaultStateFolder);
  const std::string runtime = FolderFromEnvironment("RUNTIME_DIRECTORY", kDefaultRuntimeFolder);
  if (state.empty() || state.front() != '/' || runtime.empty() || runtime.front() != '/') {
    Fail("the state and runtime folders must be absolute paths");
    return kExitConfig;
  }
  RaiseDescriptorLimit();
  // The backups hold every watched file, secrets included: nobody but the guard reads its folders.
  for (const std::string& folder : {state, runtime}) {
    struct stat st {};
    if (!CreateFolders(folder + "/", 0700) && !(::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
      Fail("cannot create " + EncodeBytes(folder) + ": " + std::strerror(errno));
      return kExitCannotCreate;
    }
  }
  // One guard per state folder, whichever program it is.
  StateLock lock;
  switch (lock.Take(state + "/vostrelund.lock")) {
    case StateLock::Outcome::Taken:
      break;
    case StateLock::Outcome::HeldElsewhere:
      Fail("another guard runs on " + EncodeBytes(state) + " (its lock is held)");
      return kExitTryAgain;
    case StateLock::Outcome::Failed:
      Fail("cannot lock the state files: " + EncodeBytes(lock.Failure().ToString()));
      return kExitCannotCreate;
  }

  // SIGTERM, SIGINT and SIGHUP come through a descriptor the loop polls; SIGCHLD too, for the alert
  // commands. A closed peer must not kill the guard.
  sigset_t signals;
  sigemptyset(&signals);
  for (const int s : {SIGTERM, SIGINT, SIGHUP, SIGCHLD})
    sigaddset(&signals, s);
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);

  DaemonReporter reporter;
  ServerGuard guard(state, reporter, [] { return std::time(nullptr); });
  reporter.Attach(guard);
  guard.Views().OnTold = [&](const std::string& text, const std::string& caption) {
    reporter.Told(caption, text);
  };
  if (const Status loaded = guard.Load(); !loaded.IsOk()) {
    Fail("cannot read the state: " + EncodeBytes(loaded.ToString()) +
         " (the guard does not run on an empty list that would be saved over yours)");
    // The daemon's own settings are its configuration; the shared state files are data.
    if (loaded.Path().ends_with("/vostrelundd.conf"))
      return loaded.IsIoError() ? kExitIoError : kExitConfig;
    return loaded.IsIoError() ? kExitIoError : kExitDataError;
  }
  ControlServer control(guard);
  if (const Status listening = control.Listen(runtime + "/" + kControlSocketName); !listening.IsOk()) {
    Fail("cannot open the control socket: " + EncodeBytes(listening.ToString()));
    return listening.Error() == EADDRINUSE ? kExitTryAgain : kExitCannotCreate;
  }

  // The watchdog is fed from the loop, and from inside a long pass as it goes through the rows.
  uint64_t watchdogUsec = 0;
  const bool watchdog = sd_watchdog_enabled(0, &watchdogUsec) > 0;
  int64_t lastKick = NowMs();
  bool starting = true;
  const auto kick = [&] {
    const int64_t now = NowMs();
    if (now - lastKick < 1000)
      return;
    lastKick = now;
    if (watchdog)
      sd_notify(0, "WATCHDOG=1");
    // The first pass of a large site may outlast the start timeout: each second of progress extends it.
    if (starting)
      sd_notify(0, "EXTEND_TIMEOUT_USEC=10000000");
  };
  guard.Views().Progress.OnProgress = kick;
  sd_notify(0, "STATUS=First pass: comparing every file with its copy");
  guard.StartupPass();
  starting = false;
  reporter.Report({GuardEventKind::GuardStarted,
                   "Guard started: " + std::to_string(guard.Rows()) + " files watched", "", "", ""});
  std::string status = guard.StatusLine();
  sd_notifyf(0, "READY=1\nSTATUS=%s", status.c_str());
  reporter.WriteMetrics();

  int64_t nextTick = NowMs() + 100;
  int64_t nextMetrics = NowMs() + 10'000;
  for (;;) {
    std::vector<pollfd> fds{{signalFd, POLLIN, 0}};
    for (const int fd : control.Descriptors())
      fds.push_back({fd, POLLIN, 0});
    const int64_t wait = std::max<int64_t>(0, nextTick - NowMs());
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait));
    if (ready < 0 && errno != EINTR) {
      Fail(std::string("poll: ") + std::strerror(errno));
      break;
    }
    bool stop = false;
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      signalfd_siginfo info{};
      while (::read(signalFd, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGTERM || info.ssi_signo == SIGINT) {
          stop = true;
        } else if (info.ssi_signo == SIGHUP) {
          sd_notify(0, "RELOADING=1");
          if (const Status reloaded = guard.Reload(); !reloaded.IsOk())
            Fail("the settings were not read again, the old ones stay: " + EncodeBytes(reloaded.ToString()));
          sd_notify(0, "READY=1");
        } else if (info.ssi_signo == SIGCHLD) {
          reporter.Reap();
        }
      }
    }
    if (stop)
      break;
    for (size_t i = 1; i < fds.size(); ++i) {
      if (fds[i].revents != 0)
        control.Serve(fds[i].fd);
    }
    if (NowMs() >= nextTick) {
      nextTick += 100;
      if (nextTick < NowMs())
        nextTick = NowMs() + 100;  // a long pass: no burst of ticks to catch up
      guard.Tick();
      control.FollowLog();
      kick();
      if (const std::string now = guard.StatusLine(); now != status) {
        status = now;
        sd_notifyf(0, "STATUS=%s", status.c_str());
      }
      if (NowMs() >= nextMetrics || reporter.MetricsChanged()) {
        nextMetrics = NowMs() + 10'000;
        reporter.WriteMetrics();
      }
      reporter.Reap();
    }
  }
  sd_notify(0, "STOPPING=1\nSTATUS=Saving the list and the settings");
  guard.Stop();
  reporter.Report({GuardEventKind::GuardStopped, "Guard stopped", "", "", ""});
  reporter.WriteMetrics();
  return kExitOk;
}
