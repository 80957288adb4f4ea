// vostrelundctl: the server guard's command line. It decides nothing itself: it sends one request to
// vostrelundd, shows the reply and exits with the code the guard chose.
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/command_line.h"
#include "cli/connection.h"
#include "daemon/control_protocol.h"

extern char** environ;

namespace vostrelund::ctl {
namespace {

// Verbs that may work on every file of a big site: they wait as long as the guard takes.
bool MayTakeLong(const std::string& verb) {
  return verb == "check" || verb == "add" || verb == "backup-now" || verb == "fix" || verb == "remove" ||
         verb == "accept";
}
constexpr int kReplyTimeoutMs = 60'000;

int Fail(const Failure& failure) {
  fprintf(stderr, "vostrelundctl: %s\n", failure.Message.c_str());
  return failure.Code;
}

void Print(FILE* out, const std::string& text) {
  if (text.empty())
    return;
  fputs(text.c_str(), out);
  if (text.back() != '\n')
    fputc('\n', out);
  fflush(out);
}

std::string Dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

struct Reply {
  int Code = 0;
  std::string Text;
  nlohmann::json Whole;
};

std::optional<Reply> ParseReply(const std::string& line) {
  Reply reply;
  reply.Whole = nlohmann::json::parse(line, nullptr, false);
  if (!reply.Whole.is_object())
    return std::nullopt;
  const auto code = reply.Whole.find("code");
  if (code == reply.Whole.end() || !code->is_number_integer() || code->get<long>() < 0 ||
      code->get<long>() > 255)
    return std::nullopt;
  reply.Code = code->get<int>();
  const auto text = reply.Whole.find("text");
  if (text != reply.Whole.end()) {
    if (!text->is_string())
      return std::nullopt;
    reply.Text = Printable(text->get<std::string>());
  }
  return reply;
}

// Waits for a reply line; a guard that closes without one, or says something unreadable, is an I/O error.
std::variant<Reply, Failure> Receive(Connection& connection, int timeout_ms) {
  std::string line;
  Failure failure;
  switch (connection.ReadLine(&line, timeout_ms, &failure)) {
    case Connection::Read::Failed:
      return failure;
    case Connection::Read::Closed:
      return Failure{kExitIoError, "the guard closed the connection without a reply"};
    case Connection::Read::Line:
      break;
  }
  std::optional<Reply> reply = ParseReply(line);
  if (!reply)
    return Failure{kExitIoError, "the guard's reply cannot be read: " + EncodeBytes(line.substr(0, 200))};
  return *reply;
}

// Text to stdout for a result (0 or 1), to stderr for a failure; with --json the whole reply on stdout.
void Show(const Reply& reply, bool json, bool messages_to_stderr) {
  if (json)
    Print(messages_to_stderr ? stderr : stdout, Dump(reply.Whole));
  else
    Print(messages_to_stderr || reply.Code > kExitDiffers ? stderr : stdout, reply.Text);
}

int Follow(Connection& connection, bool json) {
  for (;;) {
    std::string line;
    Failure failure;
    switch (connection.ReadLine(&line, -1, &failure)) {
      case Connection::Read::Failed:
        return Fail(failure);
      case Connection::Read::Closed:
        return Fail({kExitIoError, "the guard closed the connection"});
      case Connection::Read::Line:
        break;
    }
    const nlohmann::json object = nlohmann::json::parse(line, nullptr, false);
    const auto text = object.is_object() ? object.find("line") : object.end();
    if (!object.is_object() || text == object.end() || !text->is_string())
      return Fail({kExitIoError, "the guard sent a log line that cannot be read"});
    Print(stdout, json ? Dump(object) : Printable(text->get<std::string>()) + "\n");
  }
}

// The deployed command, for the signal handler: SIGINT and SIGTERM meant for us go to it, and we wait
// for it to end so that the guard hears how it ended.
std::atomic<pid_t> g_child{0};
std::atomic<int> g_pending_signal{0};

void ForwardSignal(int signal_number, siginfo_t* info, void*) {
  // A terminal's Ctrl-C already reaches the whole foreground group, the command with it: sent again it
  // would count twice for a command that traps the first one.
  if (info != nullptr && info->si_code == SI_KERNEL)
    return;
  const pid_t child = g_child.load();
  if (child > 0)
    kill(child, signal_number);
  else
    g_pending_signal.store(signal_number);
}

void SetForwarding(bool on) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  if (on) {
    action.sa_sigaction = ForwardSignal;
    action.sa_flags = SA_SIGINFO;
  } else {
    action.sa_handler = SIG_DFL;
  }
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

// Runs the command with our standard streams and its environment as it is; its exit code, a signal's
// death as 128 + the signal, 127/126 when it could not be started (as a shell says it).
int RunProgram(const std::vector<std::string>& program) {
  std::vector<char*> argv;
  for (const std::string& word : program)
    argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int error = posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    fprintf(stderr, "vostrelundctl: cannot run %s: %s\n", EncodeBytes(program[0]).c_str(),
            Reason(error).c_str());
    return error == ENOENT ? 127 : 126;
  }
  g_child.store(pid);
  if (const int pending = g_pending_signal.exchange(0); pending != 0)
    kill(pid, pending);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      fprintf(stderr, "vostrelundctl: cannot wait for %s: %s\n", EncodeBytes(program[0]).c_str(),
              Reason(errno).c_str());
      return kExitSoftware;
    }
  }
  g_child.store(0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Deploy(Connection& connection, const Command& command) {
  // The guard's texts go to stderr: the command's own output stays alone on stdout.
  auto begun = Receive(connection, -1);
  if (auto* failure = std::get_if<Failure>(&begun))
    return Fail(*failure);
  const Reply& begin = std::get<Reply>(begun);
  Show(begin, command.Json, true);
  if (begin.Code != kExitOk)
    return begin.Code;  // the guard did not pause: nothing is run

  SetForwarding(true);
  const int exit_code = RunProgram(command.Program);
  SetForwarding(false);

  const std::string lost =
      "the guard closed the connection: the end of the deploy was not taken (the command exited " +
      std::to_string(exit_code) + ")";
  if (auto failure = connection.Send({{"verb", "deploy-end"}, {"exit", exit_code}}))
    return Fail({kExitIoError, lost + "; " + failure->Message});
  auto ended = Receive(connection, -1);
  if (auto* failure = std::get_if<Failure>(&ended))
    return Fail(failure->Code == kExitIoError ? Failure{kExitIoError, lost} : *failure);
  const Reply& end = std::get<Reply>(ended);
  Show(end, command.Json, true);
  return end.Code != kExitOk ? end.Code : exit_code;
}

int Run(int argc, char** argv) {
  std::string cwd;
  if (char* folder = getcwd(nullptr, 0)) {
    cwd = folder;
    free(folder);
  }
  const Command command = ParseCommandLine(std::vector<std::string>(argv, argv + argc), cwd);
  switch (command.What) {
    case Command::Kind::Help:
      Print(stdout, HelpText());
      return kExitOk;
    case Command::Kind::Version:
      Print(stdout, VersionText());
      return kExitOk;
    case Command::Kind::Usage:
      return Fail({kExitUsage, command.Error});
    case Command::Kind::Request:
      break;
  }

  Connection connection;
  if (auto failure = connection.Connect(SocketPath(command)))
    return Fail(*failure);
  if (auto failure = connection.Send(MakeRequest(command, cwd)))
    return Fail(*failure);
  if (command.Verb == "deploy")
    return Deploy(connection, command);

  auto received = Receive(connection, MayTakeLong(command.Verb) || command.Follow ? -1 : kReplyTimeoutMs);
  if (auto* failure = std::get_if<Failure>(&received))
    return Fail(*failure);
  const Reply& reply = std::get<Reply>(received);
  Show(reply, command.Json, false);
  if (command.Follow && reply.Code == kExitOk)
    return Follow(connection, command.Json);
  return reply.Code;
}

}  // namespace
}  // namespace vostrelund::ctl

int main(int argc, char** argv) {
  const int code = vostrelund::ctl::Run(argc, argv);
  // Output that could not be written is a failure too (a full disk, a closed pipe).
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "vostrelundctl: cannot write the output: %s\n", vostrelund::ctl::Reason(errno).c_str());
    return code == 0 ? vostrelund::kExitIoError : code;
  }
  return code;
}
