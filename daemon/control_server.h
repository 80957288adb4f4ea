#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "daemon/server_guard.h"
#include "platform/status.h"

namespace vostrelund {

// The control socket: one request per connection (a JSON line), decoded, checked against the peer's
// rights, handed to the guard, and answered with a JSON line. The guard's loop polls it; nothing here
// blocks the guard for longer than a peer's reply takes to write (bounded by a send timeout).
class ControlServer {
 public:
  explicit ControlServer(ServerGuard& guard) : Guard_(guard) {}
  ~ControlServer();

  // Binds the socket at `path` (0660, group vostrelund when it exists). A socket file left by a guard
  // that is gone is replaced; one another guard answers on is not (EADDRINUSE).
  Status Listen(const std::string& path);
  // The descriptors to poll for reading.
  std::vector<int> Descriptors() const;
  // Serves whatever is ready on `fd`.
  void Serve(int fd);
  // Sends the lines appended to the log to the peers that follow it, and lets go of peers that connected
  // and asked nothing; called on every tick.
  void FollowLog();
  const std::string& Path() const { return Path_; }

 private:
  struct Peer {
    int Fd = -1;
    uid_t Uid = 0;
    bool Reader = false;  // a member of the readers' group
    std::string In;
    bool Following = false;
    std::string FollowedLog;
    off_t LogOffset = 0;
    bool Deploying = false;
    int64_t Since = 0;  // when it connected, in ms of the steady clock
  };
  void Accept();
  void Read(Peer& peer);
  // Handles one request line; false when the connection is done.
  bool Handle(Peer& peer, const std::string& line);
  void Send(Peer& peer, const std::string& line);
  void Drop(int fd);

  ServerGuard& Guard_;
  int Listener_ = -1;
  std::string Path_;
  std::vector<std::unique_ptr<Peer>> Peers_;
};

}  // namespace vostrelund
