#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vostrelund::ctl {

// Why the command line stops: the exit code and the line it prints after "vostrelundctl: ".
struct Failure {
  int Code;
  std::string Message;
};

// The longest reply line taken: a list of a million rows fits, a runaway peer does not fill the memory.
inline constexpr size_t kMaxReplyBytes = size_t{256} << 20;

// One connection to the guard's control socket: whole lines out, whole lines in.
class Connection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // A guard that is not there (no socket, nobody listening) is code 3; a socket we may not use, 77.
  std::optional<Failure> Connect(const std::string& path);
  // `request` as one line; a guard that went away is an I/O error.
  std::optional<Failure> Send(const nlohmann::json& request);

  enum class Read { Line, Closed, Failed };
  // The next line without its '\n'. `timeout_ms` < 0 waits as long as it takes (a signal still ends the
  // program). Closed: the guard closed the connection at a line's boundary or inside one.
  Read ReadLine(std::string* line, int timeout_ms, Failure* failure);

 private:
  int Fd_ = -1;
  std::string Path_;
  std::string Buffer_;
};

// The system's words for `error`, as in the C locale.
std::string Reason(int error);

}  // namespace vostrelund::ctl
