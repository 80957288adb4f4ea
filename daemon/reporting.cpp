#include "daemon/reporting.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_system.h"

namespace vostrelund {

namespace {

// What a command finds on its PATH, whatever the guard was started with.
constexpr char kSafePath[] = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

// The alert command's name of each kind, or nothing for the kinds it is not run for.
const char* EventNameOf(GuardEventKind kind) {
  switch (kind) {
    case GuardEventKind::AlertRaised:
      return "alert";
    case GuardEventKind::FileRestored:
      return "restored";
    case GuardEventKind::RestoreFailed:
      return "restore-failed";
    case GuardEventKind::NewFile:
      return "new-file";
    default:
      return nullptr;
  }
}

// The length of the valid UTF-8 sequence at the start of `text` (overlong forms and surrogates are not
// valid), or 0.
size_t Utf8SequenceLength(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80)
    return 1;
  size_t length = 0;
  unsigned char low = 0x80, high = 0xbf;  // the range of the second byte
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    low = lead == 0xe0 ? 0xa0 : 0x80;
    high = lead == 0xed ? 0x9f : 0xbf;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    low = lead == 0xf0 ? 0x90 : 0x80;
    high = lead == 0xf4 ? 0x8f : 0xbf;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high)
    return 0;
  for (size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xbf)
      return 0;
  }
  return length;
}

// A label value as the text format takes it: backslash, double quote and newline escaped. The format is
// UTF-8 and one bad byte spoils the whole file for the collector, so a byte that is not UTF-8 is written
// as the text "\xNN", the form the guard's other outputs give it.
std::string LabelValue(std::string_view value) {
  std::string out;
  while (!value.empty()) {
    const char c = value.front();
    const size_t length = Utf8SequenceLength(value);
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else if (length == 0) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      const auto byte = static_cast<unsigned char>(c);
      out += "\\\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out.append(value.data(), length);
      value.remove_prefix(length);
      continue;
    }
    value.remove_prefix(1);
  }
  return out;
}

void AddMetric(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

void AddSample(std::string& out, const char* name, const std::string& value) {
  out += name;
  out += ' ';
  out += value;
  out += '\n';
}

}  // namespace

const char* MessageIdOf(GuardEventKind kind) {
  switch (kind) {
    case GuardEventKind::AlertRaised:
      return "916671bca9b549f08f951f72d7697d0a";
    case GuardEventKind::FileRestored:
      return "2e7dc948a0204b78b623d038854127c8";
    case GuardEventKind::RestoreFailed:
      return "c20707e234e34e9eab2c5a191551bbb6";
    case GuardEventKind::NewFile:
      return "81dfae8956cb4c1c89a6cdc6932a5b34";
    case GuardEventKind::CopiesAccepted:
      return "0f91ae2e242f4461868c55275549defb";
    case GuardEventKind::GuardStarted:
      return "fc32c0dfc14a4bb3adc52b292c6c96ad";
    case GuardEventKind::GuardStopped:
      return "bdad2adf185041368ecc4feda281b91a";
  }
  return "";
}

int PriorityOf(GuardEventKind kind) {
  switch (kind) {
    case GuardEventKind::RestoreFailed:
      return 3;  // LOG_ERR
    case GuardEventKind::AlertRaised:
    case GuardEventKind::NewFile:
      return 4;  // LOG_WARNING
    case GuardEventKind::FileRestored:
    case GuardEventKind::CopiesAccepted:
      return 5;  // LOG_NOTICE
    case GuardEventKind::GuardStarted:
    case GuardEventKind::GuardStopped:
      return 6;  // LOG_INFO
  }
  return 5;
}

Status Journal::Send(const GuardEvent& event) {
  std::vector<std::string> fields;
  fields.reserve(8);
  const auto add = [&](const char* name, const std::string& value) {
    if (!value.empty())
      fields.push_back(std::string(name) + '=' + value);
  };
  add("MESSAGE", event.Message);
  add("MESSAGE_ID", MessageIdOf(event.Kind));
  add("PRIORITY", std::to_string(PriorityOf(event.Kind)));
  add("SYSLOG_IDENTIFIER", "vostrelundd");
  add("VOSTRELUND_PATH", event.Path);
  add("VOSTRELUND_ALERT", event.Alert);
  add("VOSTRELUND_REASON", event.Reason);
  // sd_journal_sendv takes each field with its length: a value holding a newline goes in the protocol's
  // binary form (name, newline, 64-bit length, bytes), so no byte of a file name is lost or misread.
  std::vector<iovec> vector;
  vector.reserve(fields.size());
  for (std::string& field : fields)
    vector.push_back(iovec{field.data(), field.size()});
  const int result = ::sd_journal_sendv(vector.data(), static_cast<int>(vector.size()));
  if (result < 0)
    return Status::IoError("/run/systemd/journal/socket", -result);
  return Status::Ok();
}

std::string FormatMetrics(const Metrics& metrics) {
  std::string out;
  AddMetric(out, "vostrelund_watched_files", "gauge", "Files the guard watches.");
  AddSample(out, "vostrelund_watched_files", std::to_string(metrics.WatchedFiles));
  AddMetric(out, "vostrelund_watches", "gauge", "Change watches the guard holds on the watched folders.");
  AddSample(out, "vostrelund_watches", std::to_string(metrics.Watches));
  AddMetric(out, "vostrelund_alerts_total", "counter", "Alerts raised since the guard started, by kind.");
  for (const auto& [alert, count] : metrics.AlertsTotal)
    out += "vostrelund_alerts_total{alert=\"" + LabelValue(alert) + "\"} " + std::to_string(count) + '\n';
  AddMetric(out, "vostrelund_restores_total", "counter", "Files restored since the guard started.");
  AddSample(out, "vostrelund_restores_total", std::to_string(metrics.Restores));
  AddMetric(out, "vostrelund_restore_failures_total", "counter",
            "Restores that failed since the guard started.");
  AddSample(out, "vostrelund_restore_failures_total", std::to_string(metrics.RestoreFailures));
  AddMetric(out, "vostrelund_last_full_comparison_timestamp_seconds", "gauge",
            "When the last comparison of every watched file ended, in Unix seconds; 0 when never.");
  AddSample(out, "vostrelund_last_full_comparison_timestamp_seconds",
            std::to_string(metrics.LastFullComparison));
  AddMetric(out, "vostrelund_paused", "gauge", "1 while the guard is paused, else 0.");
  AddSample(out, "vostrelund_paused", metrics.Paused ? "1" : "0");
  return out;
}

Status WriteMetricsFile(const std::string& folder, const Metrics& metrics) {
  // A relative folder would land wherever the daemon happens to stand.
  if (folder.empty() || folder.front() != '/')
    return Status::Failed(folder, "not an absolute path");
  const std::string path = folder + (folder.back() == '/' ? "" : "/") + kMetricsFileName;
  ReplacementFile file;
  // Its temporary name starts with a dot and ends with ".tmp": the collector reads "*.prom" only.
  if (!file.Create(path, 0644))
    return Status::FromError(path, file.Error());
  // Set outright, not left to the umask: the collector reads it as another user.
  if (!file.Stream().SetPermissions(0644))
    return Status::IoError(path, errno);
  const std::string text = FormatMetrics(metrics);
  if (!file.Stream().WriteAll(text.data(), text.size()))
    return Status::IoError(path, file.Stream().Error());
  // Not flushed: the file is written again at every pass and tells only the moment; an fsync on a busy
  // disk would hold the guard up for a figure that is stale a minute later.
  if (!file.Commit(false))
    return Status::FromError(path, file.Error());
  return Status::Ok();
}

AlertCommand::AlertCommand(std::string command, size_t maxRunning, size_t maxQueued, std::string shell)
    : Command_(std::move(command)), Shell_(std::move(shell)), MaxRunning_(maxRunning), MaxQueued_(maxQueued) {
  char host[256] = {};
  if (::gethostname(host, sizeof(host) - 1) == 0)
    Host_ = host;
}

Status AlertCommand::Run(const GuardEvent& event) {
  const char* name = EventNameOf(event.Kind);
  if (name == nullptr || Command_.empty())
    return Status::Ok();
  Job job{name, event.Path, event.Alert, event.Reason};
  if (Queue_.empty() && Running_.size() < MaxRunning_)
    return Start(job);
  if (Queue_.size() < MaxQueued_) {
    Queue_.push_back(std::move(job));
    return Status::Ok();
  }
  ++Dropped_;
  return Status::Failed(Command_, "not run for " + job.Event + (job.Path.empty() ? "" : " of " + job.Path) +
                                      ": " + std::to_string(Running_.size()) + " running and " +
                                      std::to_string(Queue_.size()) + " waiting");
}

Status AlertCommand::Start(const Job& job) {
  std::vector<std::string> environment = {
      kSafePath,
      "VOSTRELUND_EVENT=" + job.Event,
      "VOSTRELUND_PATH=" + job.Path,
      "VOSTRELUND_ALERT=" + job.Alert,
      "VOSTRELUND_REASON=" + job.Reason,
      "VOSTRELUND_HOST=" + Host_,
  };
  std::vector<char*> envp;
  for (std::string& variable : environment)
    envp.push_back(variable.data());
  envp.push_back(nullptr);
  char shellName[] = "sh";
  char option[] = "-c";
  char* argv[] = {shellName, option, Command_.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int error = ::posix_spawn_file_actions_init(&actions);
  if (error != 0)
    return Status::IoError(Shell_, error);
  error = ::posix_spawnattr_init(&attributes);
  if (error != 0) {
    ::posix_spawn_file_actions_destroy(&actions);
    return Status::IoError(Shell_, error);
  }
  // Nothing of the guard's passes on: no descriptor but the standard ones (a descriptor opened without
  // close-on-exec elsewhere included), no blocked or ignored signal (an ignored SIGPIPE would change how
  // a pipeline in the command ends), no controlling terminal, no working folder inside a watched tree.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (error == 0)
    error = ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (error == 0)
    error = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (error == 0)
    error = ::posix_spawn_file_actions_addchdir_np(&actions, "/");
  if (error == 0)
    error = ::posix_spawnattr_setsigmask(&attributes, &none);
  if (error == 0)
    error = ::posix_spawnattr_setsigdefault(&attributes, &all);
  if (error == 0)
    error = ::posix_spawnattr_setflags(&attributes,
                                       POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  // glibc's posix_spawn reports a shell that cannot be run (missing, not executable) here, not as an exit.
  if (error == 0)
    error = ::posix_spawn(&pid, Shell_.c_str(), &actions, &attributes, argv, envp.data());
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0)
    return Status::IoError(Shell_, error);
  Running_.push_back(pid);
  return Status::Ok();
}

std::vector<Status> AlertCommand::Reap() {
  std::vector<Status> reports;
  for (size_t i = 0; i < Running_.size();) {
    int status = 0;
    // Only our own children, by id: the daemon's other children are not ours to collect.
    const pid_t ended = ::waitpid(Running_[i], &status, WNOHANG);
    if (ended == 0 || (ended < 0 && errno == EINTR)) {
      ++i;
      continue;
    }
    if (ended < 0) {
      // ECHILD: somebody else collected it (SIGCHLD ignored), and how it ended is lost.
      reports.push_back(Status::IoError(Command_, errno));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      const int code = WEXITSTATUS(status);
      std::string reason = "exited with status " + std::to_string(code);
      if (code == 126 || code == 127)  // the shell's words for a command it could not run
        reason += code == 127 ? ": command not found" : ": command not executable";
      reports.push_back(Status::Failed(Command_, reason));
    } else if (WIFSIGNALED(status)) {
      const char* name = ::sigabbrev_np(WTERMSIG(status));
      reports.push_back(
          Status::Failed(Command_, "killed by signal " + std::to_string(WTERMSIG(status)) +
                                       (name != nullptr ? std::string(" (SIG") + name + ")" : "")));
    }
    Running_.erase(Running_.begin() + static_cast<std::ptrdiff_t>(i));
  }
  while (!Queue_.empty() && Running_.size() < MaxRunning_) {
    const Job job = std::move(Queue_.front());
    Queue_.pop_front();
    Status started = Start(job);
    if (!started.IsOk())
      reports.push_back(std::move(started));
  }
  return reports;
}

}  // namespace vostrelund
