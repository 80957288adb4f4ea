/*
 * Talks to the guard over a Unix stream socket, one JSON line each way. Connect opens Fd_ and
 * turns errno into the exit code and message the caller prints. Send and ReadLine then use that
 * descriptor, and ReadLine keeps any bytes past a newline in Buffer_ for its next call. The
 * destructor closes Fd_ whenever a socket was made, even after a failed connect.
 */
#include "cli/connection.h"

#include <errno.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

#include "daemon/control_protocol.h"

namespace vostrelund::ctl {

std::string Reason(int error) {
  // strerrordesc_np gives the untranslated description, or null for an unknown number, which then
  // reads "error N".
  const char* text = strerrordesc_np(error);
  return text != nullptr ? text : "error " + std::to_string(error);
}

Connection::~Connection() {
  if (Fd_ >= 0)
    close(Fd_);
}

std::optional<Failure> Connection::Connect(const std::string& path) {
  Path_ = path;
  const std::string shown = EncodeBytes(path);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zeroed and the path must be shorter than sun_path, so the copy always leaves a
  // terminating zero byte.
  if (path.size() >= sizeof(address.sun_path))
    return Failure{kExitUsage, "socket path too long: " + shown};
  memcpy(address.sun_path, path.data(), path.size());
  Fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Fd_ < 0)
    return Failure{kExitIoError, "cannot make a socket: " + Reason(errno)};
  if (connect(Fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
    return std::nullopt;
  // errno is saved first, because building the message calls functions that may change it.
  const int error = errno;
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ECONNREFUSED:
      return Failure{kExitNotRunning,
                     "the guard is not running (no socket at " + shown + ": " + Reason(error) + ")"};
    case EACCES:
    case EPERM:
      return Failure{kExitNoPermission,
                     "not allowed to use the guard's socket " + shown + ": " + Reason(error)};
    case EAGAIN:
      return Failure{kExitTryAgain,
                     "the guard is too busy to take a connection at " + shown + ": " + Reason(error)};
    default:
      return Failure{kExitIoError, "cannot connect to " + shown + ": " + Reason(error)};
  }
}

std::optional<Failure> Connection::Send(const nlohmann::json& request) {
  // With no indentation the request stays on one line, and replace turns invalid UTF-8 into
  // replacement characters instead of throwing.
  const std::string line = request.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  for (size_t done = 0; done < line.size();) {
    // MSG_NOSIGNAL: a guard that went away is an error to tell, not a SIGPIPE that ends us unheard.
    const ssize_t sent = send(Fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR)
      continue;
    if (sent < 0)
      return Failure{kExitIoError,
                     "cannot send to the guard at " + EncodeBytes(Path_) + ": " + Reason(errno)};
    // A partial send advances done and the loop sends the rest; an interrupted send is retried.
    done += static_cast<size_t>(sent);
  }
  return std::nullopt;
}

Connection::Read Connection::ReadLine(std::string* line, int timeout_ms, Failure* failure) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so the timeout bounds the whole call across all reads; a 60000 ms
  // timeout is reported as "60 s".
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // Only bytes appended since the last search are scanned for a newline.
  size_t searched = 0;
  for (;;) {
    const size_t end = Buffer_.find('\n', searched);
    if (end != std::string::npos) {
      *line = Buffer_.substr(0, end);
      Buffer_.erase(0, end + 1);
      return Read::Line;
    }
    searched = Buffer_.size();
    if (Buffer_.size() > kMaxReplyBytes) {
      *failure = {kExitIoError,
                  "the guard's reply is longer than " + std::to_string(kMaxReplyBytes) + " bytes"};
      return Read::Failed;
    }
    int wait = -1;
    if (timeout_ms >= 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        *failure = {kExitTryAgain,
                    "the guard did not answer within " + std::to_string(timeout_ms / 1000) + " s"};
        return Read::Failed;
      }
      wait = static_cast<int>(left);
    }
    pollfd poll_fd{Fd_, POLLIN, 0};
    const int ready = poll(&poll_fd, 1, wait);
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready < 0) {
      *failure = {kExitIoError, "cannot wait for the guard: " + Reason(errno)};
      return Read::Failed;
    }
    if (ready == 0)
      continue;  // the deadline is told above
    char chunk[65536];
    const ssize_t got = read(Fd_, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0 && errno == ECONNRESET)
      return Read::Closed;  // the guard closed before reading all we sent
    if (got < 0) {
      *failure = {kExitIoError, "cannot read the guard's reply: " + Reason(errno)};
      return Read::Failed;
    }
    // Bytes already in Buffer_ without a newline are left there.
    if (got == 0)
      return Read::Closed;
    Buffer_.append(chunk, static_cast<size_t>(got));
  }
}

}  // namespace vostrelund::ctl
