#include "platform/state_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

namespace vostrelund {

StateLock::Outcome StateLock::Take(const std::string& path) {
  if (File_.IsOpen())
    return Outcome::Taken;
  Failure_ = Status::Ok();
  // O_NONBLOCK: a FIFO in the lock's place must not hold up the start. Nobody but the user may open the
  // file: whoever can open it can take the lock and keep the guard from starting.
  File file = File::Adopt(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
  if (!file.IsOpen()) {
    Failure_ = Status::IoError(path, file.Error());
    return Outcome::Failed;
  }
  struct stat st {};
  if (::fstat(file.Descriptor(), &st) != 0) {
    Failure_ = Status::IoError(path, errno);
    return Outcome::Failed;
  }
  if (!S_ISREG(st.st_mode)) {
    Failure_ = Status::Failed(path, "not a regular file");
    return Outcome::Failed;
  }
  // flock locks belong to the open file description: a second open, in this process or another, is
  // refused, and a child that inherits the descriptor holds the same lock, not a second one.
  int locked;
  do {
    locked = ::flock(file.Descriptor(), LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    if (errno == EWOULDBLOCK)
      return Outcome::HeldElsewhere;
    Failure_ = Status::IoError(path, errno);
    return Outcome::Failed;
  }
  File_ = std::move(file);
  return Outcome::Taken;
}

}  // namespace vostrelund
