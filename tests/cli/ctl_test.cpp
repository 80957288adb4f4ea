// vostrelundctl, the built binary, against a fake guard: a Unix socket served by a thread of the test that
// records every request line and answers from a script.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon/control_protocol.h"

namespace vostrelund {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// What the fake guard does with one request line: send these bytes, then maybe hang up.
struct Answer {
  std::string Send;
  bool Close = false;
};
// One newline-ended JSON line with code, text and data; Close stays false, so the guard keeps the
// connection open.
Answer Reply(int code, const std::string& text = "", json data = json::object()) {
  return {json{{"code", code}, {"text", text}, {"data", std::move(data)}}.dump() + "\n"};
}

class FakeGuard {
 public:
  using Script = std::function<Answer(const json& request)>;

  // Binds and listens before starting the thread, so a client run right after construction finds
  // the socket; its connections wait in the backlog until Serve accepts them.
  FakeGuard(const std::string& path, Script script) : Script_(std::move(script)) {
    Listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sockaddr_un was zeroed and copy stops one byte short, so sun_path stays NUL-terminated; a
    // longer path is cut.
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    EXPECT_EQ(bind(Listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0) << path;
    EXPECT_EQ(listen(Listener_, 8), 0);
    EXPECT_EQ(pipe2(Stop_, O_CLOEXEC), 0);
    Thread_ = std::thread([this] { Serve(); });
  }
  // One byte on the stop pipe wakes Serve from any poll, whether it waits for a connection or for
  // a peer's data; the pipe is never drained, so every later WaitFor fails too and the thread
  // ends.
  ~FakeGuard() {
    (void)!write(Stop_[1], "x", 1);
    Thread_.join();
    close(Listener_);
    close(Stop_[0]);
    close(Stop_[1]);
  }
  // Copies under the lock because Serve appends from its own thread.
  std::vector<json> Requests() {
    std::lock_guard lock(Mutex_);
    return Requests_;
  }
  int Connections() {
    std::lock_guard lock(Mutex_);
    return Connections_;
  }

 private:
  // Waits for `fd` or the stop pipe; false when the test is over.
  bool WaitFor(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {Stop_[0], POLLIN, 0}};
    // A timeout of -1 waits without limit; an error in poll also returns false.
    return poll(fds, 2, -1) > 0 && !(fds[1].revents & POLLIN);
  }
  void Serve() {
    while (WaitFor(Listener_)) {
      const int peer = accept4(Listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (peer < 0)
        continue;
      {
        std::lock_guard lock(Mutex_);
        ++Connections_;
      }
      std::string buffer;
      bool open = true;
      while (open && WaitFor(peer)) {
        char chunk[4096];
        const ssize_t got = read(peer, chunk, sizeof(chunk));
        if (got <= 0)
          break;
        buffer.append(chunk, static_cast<size_t>(got));
        // A read may bring part of a line or several lines; the buffer keeps the rest until its
        // newline arrives, and each complete line gets one answer. A Close answer stops at that
        // line and drops any lines after it.
        for (size_t end; open && (end = buffer.find('\n')) != std::string::npos;) {
          // With exceptions off, a line that is not JSON becomes a discarded value instead of
          // throwing on the server thread, and it is still recorded and handed to the script.
          const json request = json::parse(buffer.substr(0, end), nullptr, false);
          buffer.erase(0, end + 1);
          {
            std::lock_guard lock(Mutex_);
            Requests_.push_back(request);
          }
          const Answer answer = Script_(request);
          (void)!send(peer, answer.Send.data(), answer.Send.size(), MSG_NOSIGNAL);
          open = !answer.Close;
        }
      }
      close(peer);
    }
  }

  Script Script_;
  int Listener_ = -1;
  int Stop_[2] = {-1, -1};
  std::thread Thread_;
  std::mutex Mutex_;
  std::vector<json> Requests_;
  int Connections_ = 0;
};

struct Result {
  int Code = -1;  // the exit code, or 128 + the signal that ended it
  std::string Out;
  std::string Err;
};

class CtlTest : public testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/vostrelundctl-test-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    Dir_ = name;
    chmod(Dir_.c_str(), 0755);  // the run as another user reaches the socket's folder
    Socket_ = Dir_ + "/guard.sock";
  }
  void TearDown() override { fs::remove_all(Dir_); }

  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Runs vostrelundctl with `args` (and --socket first unless `own_socket` is false), in `cwd`, with the
  // test's environment plus `env`, as `uid` when not 0.
  Result Run(std::vector<std::string> args, const std::string& cwd = "/", bool own_socket = true,
             std::vector<std::string> env = {}, uid_t uid = 0) {
    // --socket goes ahead of the test's arguments, then the binary's path ahead of everything as
    // argv[0].
    if (own_socket)
      args.insert(args.begin(), {"--socket", Socket_});
    args.insert(args.begin(), VOSTRELUNDCTL);
    std::vector<char*> argv;
    for (std::string& arg : args)
      argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The inherited environment follows the test's own variables minus any RUNTIME_DIRECTORY, so
    // only tests that pass one choose where the socket is looked for.
    for (char** variable = environ; *variable != nullptr; ++variable)
      if (!std::string_view(*variable).starts_with("RUNTIME_DIRECTORY="))
        env.push_back(*variable);
    std::vector<char*> envp;
    for (std::string& variable : env)
      envp.push_back(variable.data());
    envp.push_back(nullptr);
    const std::string out_path = Dir_ + "/out.txt", err_path = Dir_ + "/err.txt";
    // Output goes to files, not pipes, so the parent needs no reader and can just wait and then
    // read both. O_CLOEXEC keeps these descriptors out of the exec, but dup2 makes copies on 1 and
    // 2 without that flag.
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    const pid_t pid = fork();
    if (pid == 0) {
      // Only calls that are safe after fork in a process with threads.
      if (dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0)
        _exit(120);
      // Groups and group id are dropped before the user id, since the other two calls are refused
      // once setuid leaves root. The user id doubles as the group id.
      if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0))
        _exit(121);
      execve(argv[0], argv.data(), envp.data());
      _exit(122);
    }
    close(out);
    close(err);
    int status = 0;
    waitpid(pid, &status, 0);
    Result result;
    // A death by signal maps as a shell maps it: SIGTERM, 15, gives 143.
    result.Code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.Out = ReadAll(out_path);
    result.Err = ReadAll(err_path);
    return result;
  }

  std::string Dir_;
  std::string Socket_;
};

TEST_F(CtlTest, UsageErrorsSendNothing) {
  struct Case {
    std::vector<std::string> Args;
    std::string Names;  // what the message must point at
  };
  const Case cases[] = {
      {{}, "no verb"},
      {{"frob"}, "'frob'"},
      {{"--verbose", "status"}, "'--verbose'"},
      {{"status", "now"}, "'now'"},
      {{"check", "--all"}, "'--all'"},
      {{"add"}, "no path"},
      {{"add", ""}, "empty path"},
      {{"remove", "--", "a", "--recursive"}, ""},  // after '--' everything is a path: no error (see below)
      {{"settings", "interval", "5", "6"}, "'6'"},
      {{"log", "--tail"}, "'--tail'"},
      {{"pause", "--for"}, "needs a duration"},
      {{"pause", "--for", "0"}, "'0'"},
      {{"pause", "--for", "8d"}, "'8d'"},
      {{"pause", "--for", "604801"}, "'604801'"},
      {{"pause", "--for=1.5h"}, "'1.5h'"},
      {{"pause", "--for", "10ms"}, "'10ms'"},
      {{"pause", "--for", "-5"}, "'-5'"},
      {{"pause", "--for", "99999999999999999999d"}, "'99999999999999999999d'"},
      {{"pause", "--for", "s"}, "'s'"},
      {{"deploy", "make", "install"}, "'--'"},
      {{"deploy", "--"}, "no command"},
      {{"add", "a\x1b[2Jb"}, ""},  // a path, sent (see below)
  };
  FakeGuard guard(Socket_, [](const json&) { return Reply(0); });
  int sent = 0;
  // Cases with no expected message must succeed and connect once each; `sent` counts those so far,
  // and every usage error must leave the count unchanged.
  for (const Case& c : cases) {
    std::string shown;
    // Brackets make empty arguments and arguments with spaces visible in the trace.
    for (const std::string& arg : c.Args)
      shown += "[" + arg + "]";
    SCOPED_TRACE(shown);
    const Result result = Run(c.Args);
    if (c.Names.empty()) {
      EXPECT_EQ(result.Code, 0) << result.Err;
      EXPECT_EQ(guard.Connections(), ++sent);
      continue;
    }
    // A usage error gives exit 64, nothing on stdout, and one prefixed stderr line naming the
    // offending piece. The pause cases mark the accepted durations: a whole number, bare or with
    // s, m, h or d, from 1 second up to 604800 seconds.
    EXPECT_EQ(result.Code, 64);
    EXPECT_TRUE(result.Err.starts_with("vostrelundctl: ")) << result.Err;
    EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1) << result.Err;
    EXPECT_NE(result.Err.find(c.Names), std::string::npos) << result.Err;
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(guard.Connections(), sent) << "a usage error connected to the guard";
  }
  // A name typed on the command line is shown escaped, never raw on the terminal.
  const Result odd = Run({"fr\x1b[2Job"});
  EXPECT_EQ(odd.Code, 64);
  EXPECT_NE(odd.Err.find("'fr\\x1B[2Job'"), std::string::npos) << odd.Err;
}

// Each request is one JSON object: verb, args, the json flag, the caller's cwd and, for pause
// --for, the duration in seconds, so 10m gives 600 and 7d gives 604800. --json counts before or
// after the verb. Arguments travel encoded, so "C:\x" is sent with its backslash doubled.
TEST_F(CtlTest, RequestsCarryWhatWasAsked) {
  struct Case {
    std::vector<std::string> Args;
    json Expected;  // the request's fields besides cwd
  };
  const Case cases[] = {
      {{"status"}, {{"verb", "status"}, {"args", json::array()}, {"json", false}}},
      {{"--json", "list"}, {{"verb", "list"}, {"args", json::array()}, {"json", true}}},
      {{"list", "--json"}, {{"verb", "list"}, {"args", json::array()}, {"json", true}}},
      {{"pause"}, {{"verb", "pause"}, {"args", json::array()}, {"json", false}}},
      {{"pause", "--for", "30s"}, {{"verb", "pause"}, {"args", json::array()}, {"json", false}, {"for", 30}}},
      {{"pause", "--for=10m"}, {{"verb", "pause"}, {"args", json::array()}, {"json", false}, {"for", 600}}},
      {{"pause", "--for", "2h"},
       {{"verb", "pause"}, {"args", json::array()}, {"json", false}, {"for", 7200}}},
      {{"pause", "--for", "7d"},
       {{"verb", "pause"}, {"args", json::array()}, {"json", false}, {"for", 604800}}},
      {{"pause", "--for", "45"}, {{"verb", "pause"}, {"args", json::array()}, {"json", false}, {"for", 45}}},
      {{"settings", "log-path", "C:\\x"},
       {{"verb", "settings"}, {"args", {"log-path", "C:\\\\x"}}, {"json", false}}},
      {{"backup-now"}, {{"verb", "backup-now"}, {"args", json::array()}, {"json", false}}},
  };
  FakeGuard guard(Socket_, [](const json&) { return Reply(0); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Args[0] + (c.Args.size() > 1 ? " " + c.Args[1] : ""));
    // The request count before and after: each run must add exactly one request.
    const size_t before = guard.Requests().size();
    ASSERT_EQ(Run(c.Args).Code, 0);
    const auto requests = guard.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    json request = requests.back();
    EXPECT_EQ(request["cwd"], "/");
    request.erase("cwd");
    EXPECT_EQ(request, c.Expected);
  }
}

TEST_F(CtlTest, PathsAreMadeAbsoluteByteForByteWithoutFollowingLinks) {
  // The work folder's name holds a 0xFF byte and a newline, to show that cwd travels encoded and
  // exact.
  const std::string work = Dir_ + "/we\xffird\nwork";
  fs::create_directory(work);
  fs::create_directory_symlink("/etc", work + "/link");
  FakeGuard guard(Socket_, [](const json&) { return Reply(0); });
  // Relative paths are joined to cwd with no normalising: "link/passwd" stays under work instead
  // of resolving into /etc, and "../up" keeps its "..". "-" is a path, and "--json" after "--" is
  // a path, not the flag.
  const std::vector<std::string> given = {"a\nb\xfe.html", "/srv/www/x\\y", "link/passwd", "../up", "-",
                                          "--json"};
  const Result result = Run({"add", given[0], given[1], given[2], given[3], given[4], "--", given[5]}, work);
  ASSERT_EQ(result.Code, 0) << result.Err;
  const std::vector<std::string> expected = {work + "/a\nb\xfe.html", "/srv/www/x\\y", work + "/link/passwd",
                                             work + "/../up",         work + "/-",     work + "/--json"};
  const json request = guard.Requests().at(0);
  EXPECT_EQ(request["verb"], "add");
  EXPECT_EQ(request["json"], false);
  EXPECT_EQ(DecodeBytes(request["cwd"].get<std::string>()), work);
  ASSERT_EQ(request["args"].size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const std::string text = request["args"][i].get<std::string>();
    // Once encoded, no argument carries a raw newline that would split the line-based request.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(DecodeBytes(text), expected[i]) << text;
  }
}

// The exit code is the guard's code. Codes 0 and 1 print the text on stdout and other codes on
// stderr, with a newline added only when the text lacks one. ESC becomes \x1B, and the C1 control
// U+009B (bytes C2 9B) becomes \xC2\x9B.
TEST_F(CtlTest, ExitsWithTheGuardsCodeAndShowsItsText) {
  struct Case {
    int Code;
    std::string Text;
    bool ToStdout;
    std::string Shown;
  };
  const Case cases[] = {
      {0, "Guarding 3 files\nlast check: clean", true, "Guarding 3 files\nlast check: clean\n"},
      {1, "2 alerts pending\n", true, "2 alerts pending\n"},
      {65, "interval: 99 is not 1-60", false, "interval: 99 is not 1-60\n"},
      {69, "the guard is stopping", false, "the guard is stopping\n"},
      {77, "Permission denied", false, "Permission denied\n"},
      // a guard's text never puts a control character (C0 or C1) on the terminal
      {0,
       "a\x1b[2Jb\xc2\x9b"
       "c",
       true, "a\\x1B[2Jb\\xC2\\x9Bc\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Code);
    // A fresh guard per case on the same path; the socket file is removed after each case, so the
    // next bind does not fail on the file left behind.
    FakeGuard guard(Socket_, [&](const json&) { return Reply(c.Code, c.Text); });
    const Result result = Run({"status"});
    EXPECT_EQ(result.Code, c.Code);
    EXPECT_EQ(c.ToStdout ? result.Out : result.Err, c.Shown);
    EXPECT_EQ(c.ToStdout ? result.Err : result.Out, "");
    fs::remove(Socket_);
  }
}

// With --json the whole reply object is printed on stdout, and the exit code is still the guard's.
TEST_F(CtlTest, JsonPrintsTheWholeReply) {
  const json data = {{"rows", {{{"path", "/srv/www/a\\xFF"}, {"status", "Checked (OK)"}}}}};
  FakeGuard guard(Socket_, [&](const json&) { return Reply(1, "1 file differs", data); });
  const Result result = Run({"--json", "check"});
  EXPECT_EQ(result.Code, 1);
  const json printed = json::parse(result.Out, nullptr, false);
  EXPECT_EQ(printed, (json{{"code", 1}, {"text", "1 file differs"}, {"data", data}})) << result.Out;
  EXPECT_EQ(guard.Requests().at(0)["json"], true);
}

// A hangup before or inside a line, text that is not JSON, and a missing, non-numeric or
// out-of-range code must each end as exit 74 with a message about the guard.
TEST_F(CtlTest, AGuardThatDoesNotAnswerProperlyIsAnIoError) {
  const Answer answers[] = {
      {"", true},                                     // hangs up without a reply
      {"{\"code\": 0, \"text\": \"half a li", true},  // hangs up inside the line
      {"not json\n", false},
      {"{\"text\": \"no code\"}\n", false},
      {"{\"code\": \"0\"}\n", false},
      {"{\"code\": 300}\n", false},
  };
  for (const Answer& answer : answers) {
    SCOPED_TRACE(answer.Send);
    FakeGuard guard(Socket_, [&](const json&) { return answer; });
    const Result result = Run({"status"});
    EXPECT_EQ(result.Code, 74) << result.Err;
    EXPECT_TRUE(result.Err.starts_with("vostrelundctl: the guard")) << result.Err;
    fs::remove(Socket_);
  }
}

TEST_F(CtlTest, NoGuardListeningIsNotRunning) {
  // nothing at the path; then a socket nobody listens on (a guard that died without cleaning up)
  Result result = Run({"status"});
  // Exit 3 in both cases, with the system's error text: no such file when nothing is there,
  // connection refused for a socket file nobody listens on.
  EXPECT_EQ(result.Code, 3);
  EXPECT_EQ(result.Err, "vostrelundctl: the guard is not running (no socket at " + Socket_ +
                            ": No such file or directory)\n");
  // Binding and then closing leaves the socket file behind with no listener.
  const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  Socket_.copy(address.sun_path, sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  close(stale);
  result = Run({"check"});
  EXPECT_EQ(result.Code, 3);
  EXPECT_NE(result.Err.find("Connection refused"), std::string::npos) << result.Err;
}

// Without --socket the path is the first RUNTIME_DIRECTORY entry plus "/vostrelund.sock"; the
// second entry does not exist, so the connection shows the first was used.
TEST_F(CtlTest, TheSocketComesFromTheRuntimeFolder) {
  // systemd may pass several folders: the first one is the guard's
  const std::string runtime = Dir_ + "/run";
  fs::create_directory(runtime);
  FakeGuard guard(runtime + "/vostrelund.sock", [](const json&) { return Reply(0, "fine"); });
  const Result result = Run({"status"}, "/", false, {"RUNTIME_DIRECTORY=" + runtime + ":/nonexistent"});
  EXPECT_EQ(result.Code, 0) << result.Err;
  EXPECT_EQ(guard.Connections(), 1);
}

// Run as user 65534, the root-owned socket with mode 0600 refuses the connection before the guard
// can accept it. The expected result is exit 77 with the socket path in the message.
TEST_F(CtlTest, ASocketWeMayNotUseIsPermissionDenied) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run the command line as another user";
  FakeGuard guard(Socket_, [](const json&) { return Reply(0); });
  ASSERT_EQ(chmod(Socket_.c_str(), 0600), 0);
  const Result result = Run({"status"}, "/", true, {}, 65534);
  EXPECT_EQ(result.Code, 77) << result.Err;
  EXPECT_NE(result.Err.find(Socket_), std::string::npos) << result.Err;
  EXPECT_EQ(guard.Connections(), 0);
}

TEST_F(CtlTest, LogFollowPrintsLinesUntilTheGuardGoes) {
  FakeGuard guard(Socket_, [](const json&) {
    return Answer{Reply(0).Send + "{\"line\": \"first\"}\n{\"line\": \"/srv/a\\\\x0Ab \\u001b[2J\"}\n", true};
  });
  const Result result = Run({"log", "--follow"});
  EXPECT_EQ(guard.Requests().at(0)["follow"], true);
  EXPECT_EQ(result.Out, "first\n/srv/a\\x0Ab \\x1B[2J\n");
  EXPECT_EQ(result.Code, 74);
  EXPECT_EQ(result.Err, "vostrelundctl: the guard closed the connection\n");
}

// The deploy conversation: deploy-begin, then the command, then deploy-end with its exit code.
class DeployTest : public CtlTest {
 protected:
  void SetUp() override {
    CtlTest::SetUp();
    // The deploy command creates this file, and its presence shows the command ran.
    Marker_ = Dir_ + "/ran";
  }
  // A guard that pauses (or answers `begin`), and answers deploy-end with `end`; it notes whether the
  // command had already run when deploy-begin came.
  FakeGuard Guard(Answer begin, Answer end) {
    // Built directly in the caller's variable as a returned prvalue, which matters because
    // FakeGuard cannot move (it has a mutex) and its thread holds `this`. The begin and end
    // answers are copied into the script, and RanBeforeBegin_ records whether the marker already
    // existed when deploy-begin came.
    return FakeGuard(Socket_, [this, begin, end](const json& request) {
      if (request["verb"] == "deploy-begin") {
        RanBeforeBegin_ = fs::exists(Marker_);
        return begin;
      }
      return end;
    });
  }
  std::string Marker_;
  bool RanBeforeBegin_ = false;
};

TEST_F(DeployTest, RunsTheCommandOnlyOncePausedAndReportsHowItEnded) {
  struct Case {
    std::string Script;
    int Exit;
  };
  const Case cases[] = {
      {"touch \"$0\"", 0},
      {"touch \"$0\"; exit 3", 3},
      {"touch \"$0\"; kill -TERM $$", 128 + SIGTERM},
      // SIGTERM sent to vostrelundctl (a pipeline cancelled) goes on to the command
      {"touch \"$0\"; kill -TERM $PPID; exec sleep 30", 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Script);
    fs::remove(Marker_);
    FakeGuard guard = Guard(Reply(0, "paused"), Reply(0, "resumed"));
    const auto start = std::chrono::steady_clock::now();
    // sh -c hands the script the marker path as $0. In the last case $PPID is vostrelundctl, which
    // passes the SIGTERM on to the command.
    const Result result = Run({"deploy", "--", "sh", "-c", c.Script, Marker_});
    // Finishing under 20 seconds shows that the last case's sleep 30 was ended by the forwarded
    // SIGTERM.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(result.Code, c.Exit) << result.Err;
    EXPECT_TRUE(fs::exists(Marker_));
    EXPECT_FALSE(RanBeforeBegin_);
    const auto requests = guard.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["verb"], "deploy-begin");
    // deploy-end carries exactly the verb and the command's exit status, 128 plus the signal when
    // a signal ended it.
    EXPECT_EQ(requests[1], (json{{"verb", "deploy-end"}, {"exit", c.Exit}}));
    EXPECT_EQ(result.Out, "") << "the guard's texts stay off the command's output";
    // Both guard texts go to stderr in order, leaving stdout to the command.
    EXPECT_EQ(result.Err, "paused\nresumed\n");
    fs::remove(Socket_);
  }
}

// For a refused begin (75, 77) or a hangup, the command is not run, no deploy-end is sent, and the
// exit is the guard's code, or 74 for the hangup.
TEST_F(DeployTest, AGuardThatDoesNotPauseMeansTheCommandNeverRuns) {
  for (const Answer& begin :
       {Reply(75, "another deploy is running"), Reply(77, "Permission denied"), Answer{"", true}}) {
    SCOPED_TRACE(begin.Send);
    FakeGuard guard = Guard(begin, Reply(0));
    const Result result = Run({"deploy", "--", "touch", Marker_});
    EXPECT_FALSE(fs::exists(Marker_));
    EXPECT_EQ(guard.Requests().size(), 1u);
    // The hangup's empty Send does not parse, so it gives a non-object and the expected 74.
    const json reply = json::parse(begin.Send, nullptr, false);
    EXPECT_EQ(result.Code, reply.is_object() ? reply["code"].get<int>() : 74) << result.Err;
    fs::remove(Socket_);
  }
}

// The command runs in both cases. A refused end gives the guard's code and text; a hangup gives 74
// and a message naming the command's exit status.
TEST_F(DeployTest, AnEndTheGuardDoesNotTakeIsTold) {
  struct Case {
    Answer End;
    int Code;
    std::string Said;
  };
  const Case cases[] = {
      {Reply(75, "the deploy timed out; checking again"), 75, "the deploy timed out"},
      {Answer{"", true}, 74, "the end of the deploy was not taken (the command exited 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Said);
    fs::remove(Marker_);
    FakeGuard guard = Guard(Reply(0), c.End);
    const Result result = Run({"deploy", "--", "touch", Marker_});
    EXPECT_TRUE(fs::exists(Marker_));
    EXPECT_EQ(result.Code, c.Code);
    EXPECT_NE(result.Err.find(c.Said), std::string::npos) << result.Err;
    fs::remove(Socket_);
  }
}

// A command that cannot be executed gives exit 127 and a "cannot run" message, and deploy-end
// reports 127 as its exit.
TEST_F(DeployTest, ACommandThatCannotStartEndsTheDeployAs127) {
  FakeGuard guard = Guard(Reply(0), Reply(0));
  const Result result = Run({"deploy", "--", Dir_ + "/no-such-command"});
  EXPECT_EQ(result.Code, 127);
  EXPECT_NE(result.Err.find("cannot run " + Dir_ + "/no-such-command"), std::string::npos) << result.Err;
  EXPECT_EQ(guard.Requests().at(1), (json{{"verb", "deploy-end"}, {"exit", 127}}));
}

}  // namespace
}  // namespace vostrelund
