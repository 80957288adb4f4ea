/*
 * Runs the daemon's Unix control socket from inside the guard's poll loop. Listen binds it,
 * Descriptors lists the listener and peer sockets to poll, and Serve either accepts new peers or
 * reads from one. Read cuts each peer's buffer into lines; Handle decodes each JSON request,
 * checks the peer's credentials, calls the matching ServerGuard method and sends one JSON reply
 * line. A connection closes after its reply unless it follows the log or holds a deploy open.
 * FollowLog, run each tick, streams new log lines to followers and drops idle peers, while Drop
 * closes a peer and removes it from Peers_.
 */
#include "daemon/control_server.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "daemon/control_protocol.h"
#include "platform/file_system.h"

namespace vostrelund {

namespace {
// A peer that does not take its reply within this long is dropped: the guard must not wait on it.
constexpr int kSendTimeoutSeconds = 5;
// What `log` sends at most of an existing log: its end.
constexpr off_t kLogTail = 1 << 20;
// Peers at once, and how long one may stay connected without a whole request: a peer must not hold the
// guard's descriptors.
constexpr size_t kMaxPeers = 64;
constexpr int64_t kRequestTimeoutMs = 30'000;

// Timeouts use the steady clock, so a change of wall time neither ages a connection nor makes it
// look younger.
int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool IsReadingVerb(const std::string& verb) { return verb == "status" || verb == "list" || verb == "log"; }

std::string ReplyLine(const Reply& reply) {
  // dump(-1) writes no indentation or line breaks and escapes newlines inside strings, so the
  // appended newline is the only one and each reply is exactly one line.
  const nlohmann::json line = {{"code", reply.Code}, {"text", reply.Text}, {"data", reply.Data}};
  // Every text in a reply went through EncodeBytes, so the dump cannot meet bytes that are not UTF-8;
  // replace keeps one that slipped through from throwing.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<gid_t> ReaderGroup() {
  struct group entry {};
  struct group* found = nullptr;
  std::vector<char> buffer(16384);
  // When the group does not exist, or its entry does not fit the 16 KiB buffer, there is no
  // readers' group, and only root or the daemon's own user are served.
  if (::getgrnam_r(kReaderGroup, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  return found->gr_gid;
}

// Reads what the log holds from `offset` on, in lines, CR LF or LF ended; a last line without its end
// waits for the next read.
std::vector<std::string> LogLines(const std::string& path, off_t& offset) {
  std::vector<std::string> lines;
  File log = File::OpenForReading(path);
  if (!log.IsOpen())
    return lines;
  const auto status = log.Status();
  if (!status)
    return lines;
  const off_t size = static_cast<off_t>(status->Size);
  if (size < offset)
    offset = 0;  // the log was cleared
  if (size == offset)
    return lines;
  if (::lseek(log.Descriptor(), offset, SEEK_SET) < 0)
    return lines;
  // At most 8 MiB are read per call; the rest comes on later calls, because the offset only moves
  // past bytes that were turned into lines.
  std::string bytes(static_cast<size_t>(std::min<off_t>(size - offset, 8 << 20)), '\0');
  const ssize_t got = log.ReadFull(bytes.data(), bytes.size());
  if (got <= 0)
    return lines;
  bytes.resize(static_cast<size_t>(got));
  // Only complete lines are taken. For "a\r\nb\nc", end is 4 and the offset grows by 5; the lines
  // are "a" and "b", and "c" waits for its newline.
  const size_t end = bytes.rfind('\n');
  if (end == std::string::npos)
    return lines;
  offset += static_cast<off_t>(end + 1);
  // Inside this loop stop is never npos, because start never passes end and end holds a newline.
  for (size_t start = 0; start <= end;) {
    size_t stop = bytes.find('\n', start);
    std::string line = bytes.substr(start, stop - start);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(std::move(line));
    start = stop + 1;
  }
  return lines;
}
}  // namespace

// Peers are closed here directly, since the whole list goes away with the object.
ControlServer::~ControlServer() {
  for (const auto& peer : Peers_)
    ::close(peer->Fd);
  if (Listener_ >= 0) {
    ::close(Listener_);
    ::unlink(Path_.c_str());
  }
}

Status ControlServer::Listen(const std::string& path) {
  Path_ = path;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must also hold the terminating NUL copied below, so a path of exactly its size is
  // refused.
  if (path.size() >= sizeof address.sun_path)
    return Status::Failed(path, "the socket's path is too long");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  Listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (Listener_ < 0)
    return Status::IoError(path, errno);
  // A socket file left by a guard that is gone is taken over; one a guard answers on is not.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode))
      return Status::Failed(path, "something other than a socket is in its place");
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A successful connect means a live process accepts on the file, so the file is left alone; a
    // refused connect marks a stale file, which is unlinked before bind.
    const bool answers = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0)
      ::close(probe);
    if (answers)
      return Status::IoError(path, EADDRINUSE);
    ::unlink(path.c_str());
  }
  // Made with no rights for others from the start, then opened to the readers' group.
  const mode_t mask = ::umask(0117);
  // With umask 0117, bind creates the file as 0660 (0777 minus 0117), so others never have access
  // even for a moment. errno is read right after bind, so the error reported is bind's.
  const int bound = ::bind(Listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::umask(mask);
  if (bound != 0)
    return Status::IoError(path, error);
  // Without its group the readers cannot connect; root still can, and the guard still guards.
  if (const auto group = ReaderGroup(); group && ::chown(path.c_str(), static_cast<uid_t>(-1), *group) != 0)
    std::fprintf(stderr, "<4>vostrelundd: the control socket keeps its group: %s\n", std::strerror(errno));
  // chmod runs even when chown failed, so owner and group get 0660 either way; listen queues up to
  // 64 pending connections.
  if (::chmod(path.c_str(), 0660) != 0 || ::listen(Listener_, 64) != 0)
    return Status::IoError(path, errno);
  return Status::Ok();
}

// Rebuilt on each call, listener first, since peers come and go between polls.
std::vector<int> ControlServer::Descriptors() const {
  std::vector<int> fds;
  if (Listener_ >= 0)
    fds.push_back(Listener_);
  for (const auto& peer : Peers_)
    fds.push_back(peer->Fd);
  return fds;
}

void ControlServer::Serve(int fd) {
  // A descriptor no longer in Peers_, dropped earlier in the same round, is ignored.
  if (fd == Listener_) {
    Accept();
    return;
  }
  const auto peer = std::find_if(Peers_.begin(), Peers_.end(), [&](const auto& p) { return p->Fd == fd; });
  if (peer != Peers_.end())
    Read(**peer);
}

void ControlServer::Accept() {
  // Accepts until accept4 fails, which on this non-blocking listener includes an empty queue, so
  // one readiness event takes in every waiting connection.
  for (;;) {
    const int fd = ::accept4(Listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0)
      return;
    if (Peers_.size() >= kMaxPeers) {
      // The peer waiting longest without a request makes room: a flood of idle connections cycles
      // through itself instead of shutting the administrator out.
      const auto idle = std::find_if(Peers_.begin(), Peers_.end(),
                                     [](const auto& p) { return !p->Following && !p->Deploying; });
      if (idle == Peers_.end()) {
        ::close(fd);
        continue;
      }
      Drop((*idle)->Fd);
    }
    auto peer = std::make_unique<Peer>();
    peer->Fd = fd;
    peer->Since = SteadyMs();
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // SO_PEERCRED gives the uid and gid of the connecting process; without them no rights can be
    // judged, so the connection is closed.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
      ::close(fd);
      continue;
    }
    peer->Uid = credentials.uid;
    if (const auto group = ReaderGroup()) {
      gid_t groups[256];
      socklen_t length = sizeof groups;
      // Reader is true when the primary gid, or any supplementary group from SO_PEERGROUPS, is the
      // readers' group. If that call fails, only the primary gid counts; with no such group at
      // all, Reader stays false.
      peer->Reader = credentials.gid == *group;
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups, &length) == 0) {
        for (size_t i = 0; i < length / sizeof(gid_t); ++i)
          peer->Reader = peer->Reader || groups[i] == *group;
      }
    }
    // This send timeout is what bounds each blocking write in Send.
    const timeval timeout{kSendTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    Peers_.push_back(std::move(peer));
  }
}

void ControlServer::Read(Peer& peer) {
  char buffer[65536];
  // recv returning 0 means the peer closed; EAGAIN and EINTR only mean there is nothing more to
  // read now.
  const ssize_t got = ::recv(peer.Fd, buffer, sizeof buffer, 0);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
    // A deploy whose command line went away ends as a failed one: nothing is accepted.
    if (peer.Deploying)
      Guard_.DeployEnd(-1);
    Drop(peer.Fd);
    return;
  }
  if (got < 0)
    return;
  peer.In.append(buffer, static_cast<size_t>(got));
  // The limit is checked on everything buffered before complete lines are taken out, so one large
  // chunk exceeds it even if it holds several requests.
  if (peer.In.size() > kMaxRequestBytes) {
    Send(peer, ReplyLine({kExitUsage, "Request too long", {}}));
    if (peer.Deploying)
      Guard_.DeployEnd(-1);
    Drop(peer.Fd);
    return;
  }
  size_t end;
  // Complete lines are handled in order. Once Handle ends the connection, any lines after it go
  // away with the peer.
  while ((end = peer.In.find('\n')) != std::string::npos) {
    const std::string line = peer.In.substr(0, end);
    peer.In.erase(0, end + 1);
    if (!Handle(peer, line)) {
      Drop(peer.Fd);
      return;
    }
  }
}

bool ControlServer::Handle(Peer& peer, const std::string& line) {
  // With exceptions off, parse returns a discarded value on malformed JSON instead of throwing.
  const nlohmann::json request = nlohmann::json::parse(line, nullptr, false);
  // Every refusal sends its reply, fails a deploy held on this connection, and ends the
  // connection.
  const auto refuse = [&](int code, const std::string& text) {
    Send(peer, ReplyLine({code, text, {}}));
    if (peer.Deploying)
      Guard_.DeployEnd(-1);
    return false;
  };
  if (request.is_discarded() || !request.is_object() || !request.contains("verb") || !request["verb"].is_string())
    return refuse(kExitUsage, "Bad request: not a JSON object with a verb");
  const std::string verb = request["verb"].get<std::string>();
  std::vector<std::string> args;
  if (request.contains("args")) {
    if (!request["args"].is_array())
      return refuse(kExitUsage, "Bad request: args is not a list");
    for (const auto& arg : request["args"]) {
      if (!arg.is_string())
        return refuse(kExitUsage, "Bad request: an argument is not a text");
      // Each argument arrives as EncodeBytes text and is turned back into raw bytes; a decoded NUL
      // byte is refused as well.
      const std::optional<std::string> bytes = DecodeBytes(arg.get<std::string>());
      if (!bytes || bytes->find('\0') != std::string::npos)
        return refuse(kExitUsage, "Bad request: an argument is not a well-formed name");
      args.push_back(*bytes);
    }
  }
  // Root and the daemon's own effective user may use every verb. A reader, e.g. uid 1000 in group
  // vostrelund, gets status, list and log; add from that peer is refused with 77.
  const bool mayChange = peer.Uid == 0 || peer.Uid == ::geteuid();
  if (!mayChange && !(peer.Reader && IsReadingVerb(verb)))
    return refuse(kExitNoPermission, "Permission denied: " + verb + " needs root" +
                                         (IsReadingVerb(verb) ? " or the group vostrelund" : ""));
  if (peer.Deploying) {
    // After a successful deploy-begin, the connection accepts only deploy-end with an integer exit
    // code, and its reply ends the connection.
    if (verb != "deploy-end" || !request.contains("exit") || !request["exit"].is_number_integer())
      return refuse(kExitUsage, "Bad request: a deploy ends with deploy-end and its exit code");
    peer.Deploying = false;
    Send(peer, ReplyLine(Guard_.DeployEnd(request["exit"].get<int>())));
    return false;
  }
  // While a deploy runs, nothing but the deploy changes the site's state: a pass or a copy made now would
  // take half a deploy for the site.
  static constexpr const char* kWaitForDeploy[] = {"add", "remove", "check", "fix", "ignore", "backup-now", "accept"};
  if (Guard_.DeployRunning() &&
      std::find(std::begin(kWaitForDeploy), std::end(kWaitForDeploy), verb) != std::end(kWaitForDeploy))
    return refuse(kExitTryAgain, "A deploy is running: " + verb + " waits until it ends.");
  // Verbs that take no arguments use this. Extra arguments get a usage reply and end the
  // connection; no deploy can be held here, since that case returned above.
  const auto none = [&](const char* usage) -> bool {
    if (!args.empty()) {
      Send(peer, ReplyLine({kExitUsage, std::string(verb) + ": " + usage, {}}));
      return false;
    }
    return true;
  };
  Reply reply;
  if (verb == "status") {
    if (!none("takes no arguments"))
      return false;
    reply = Guard_.StatusReply();
  } else if (verb == "list") {
    if (!none("takes no arguments"))
      return false;
    reply = Guard_.List();
  } else if (verb == "add") {
    reply = Guard_.Add(args);
  } else if (verb == "remove") {
    reply = Guard_.Remove(args);
  } else if (verb == "check") {
    if (!none("takes no arguments"))
      return false;
    reply = Guard_.Check();
  } else if (verb == "fix") {
    if (!none("takes no arguments"))
      return false;
    reply = Guard_.Fix();
  } else if (verb == "ignore") {
    if (!none("takes no arguments"))
      return false;
    reply = Guard_.Ignore();
  } else if (verb == "pause") {
    if (!none("takes --for DURATION only"))
      return false;
    // Without "for", Pause gets 0 seconds; a given "for" must be an integer of at least 1.
    int64_t seconds = 0;
    if (request.contains("for")) {
      if (!request["for"].is_number_integer() || request["for"].get<int64_t>() < 1)
        return refuse(kExitUsage, "Bad request: for is a number of seconds");
      seconds = request["for"].get<int64_t>();
    }
    reply = Guard_.Pause(seconds);
  } else if (verb == "resume") {
    if (!none("takes no arguments"))
      return false;
    reply = Guard_.Resume();
  } else if (verb == "backup-now") {
    reply = Guard_.BackupNow(args);
  } else if (verb == "settings") {
    reply = Guard_.SettingsCommand(args);
  } else if (verb == "accept") {
    reply = Guard_.Accept(args);
  } else if (verb == "log") {
    if (!none("takes --follow only"))
      return false;
    const std::string path = Guard_.LogPath();
    if (path.empty()) {
      reply = {kExitUnavailable, "No log is kept (vostrelundctl settings log yes).", {}};
    } else {
      File log = File::OpenForReading(path);
      const auto status = log.IsOpen() ? log.Status() : std::nullopt;
      // A large log is read from kLogTail before its end, e.g. a 3 MiB log from 2 MiB on; a
      // smaller or unreadable one is read from 0.
      off_t offset = status && static_cast<off_t>(status->Size) > kLogTail
                         ? static_cast<off_t>(status->Size) - kLogTail
                         : 0;
      // A log that does not exist yet is not an error: the reply is empty, and a follower picks
      // the log up once it appears.
      if (!log.IsOpen() && log.Error() != ENOENT) {
        reply = {kExitIoError, "Cannot read the log: " + EncodeBytes(path) + " (" + std::strerror(log.Error()) + ")", {}};
      } else {
        std::string text;
        nlohmann::json lines = nlohmann::json::array();
        // Each line goes out twice, escaped with EncodeBytes: joined into text with the final
        // newline removed, and as a list under data.lines.
        for (const std::string& entry : LogLines(path, offset)) {
          text += EncodeBytes(entry) + "\n";
          lines.push_back(EncodeBytes(entry));
        }
        if (!text.empty())
          text.pop_back();
        reply = {kExitOk, text, {{"lines", lines}, {"path", EncodeBytes(path)}}};
        // A follower keeps the offset that LogLines advanced to, so FollowLog resumes right after
        // the lines in this reply.
        if (request.value("follow", false)) {
          peer.Following = true;
          peer.FollowedLog = path;
          peer.LogOffset = offset;
        }
      }
    }
  } else if (verb == "deploy-begin") {
    reply = Guard_.DeployBegin();
    Send(peer, ReplyLine(reply));
    // The connection stays open only when the guard began the deploy; it then waits for
    // deploy-end, or fails the deploy if the connection closes.
    peer.Deploying = reply.Code == kExitOk;
    return peer.Deploying;
  } else if (verb == "deploy-end") {
    return refuse(kExitUsage, "No deploy is running on this connection.");
  } else {
    return refuse(kExitUsage, "Unknown verb: " + EncodeBytes(verb));
  }
  Send(peer, ReplyLine(reply));
  // Returning Following keeps a log follower connected and ends every other connection after its
  // single reply.
  return peer.Following;
}

void ControlServer::FollowLog() {
  std::vector<int> gone;
  const int64_t now = SteadyMs();
  for (const auto& peer : Peers_) {
    // A peer that is neither following nor deploying is dropped after 30 s; since every answered
    // request ends its connection, such a peer has not sent a whole request.
    if (!peer->Following && !peer->Deploying && now - peer->Since > kRequestTimeoutMs) {
      gone.push_back(peer->Fd);
      continue;
    }
    if (!peer->Following)
      continue;
    for (const std::string& entry : LogLines(peer->FollowedLog, peer->LogOffset)) {
      const std::string line = nlohmann::json{{"line", EncodeBytes(entry)}}.dump() + "\n";
      // The socket stays non-blocking here, so a follower that cannot take a whole line at once is
      // dropped rather than waited on.
      if (::send(peer->Fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        gone.push_back(peer->Fd);
        break;
      }
    }
  }
  // Drops wait until after the loop, because Drop erases from Peers_, which would invalidate the
  // loop's iterators.
  for (const int fd : gone)
    Drop(fd);
}

void ControlServer::Send(Peer& peer, const std::string& line) {
  // The peer's socket is non-blocking for reading; the reply is written whole, each write bounded by the
  // send timeout.
  const int flags = ::fcntl(peer.Fd, F_GETFL);
  ::fcntl(peer.Fd, F_SETFL, flags & ~O_NONBLOCK);
  // A failed or timed-out send stops the write and the rest of the line is not sent; the socket's
  // original flags are restored either way.
  size_t sent = 0;
  while (sent < line.size()) {
    const ssize_t put = ::send(peer.Fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (put <= 0)
      break;
    sent += static_cast<size_t>(put);
  }
  ::fcntl(peer.Fd, F_SETFL, flags);
}

void ControlServer::Drop(int fd) {
  // An fd not in Peers_ is ignored, so dropping the same peer twice does nothing.
  const auto peer = std::find_if(Peers_.begin(), Peers_.end(), [&](const auto& p) { return p->Fd == fd; });
  if (peer == Peers_.end())
    return;
  ::close(fd);
  Peers_.erase(peer);
}

}  // namespace vostrelund
