#pragma once

#include <string>

#include "platform/file_system.h"
#include "platform/status.h"

namespace vostrelund {

// One guard per state folder: an advisory lock (flock) on a lock file beside the state files, held for
// the life of the process that took it. A socket in a temporary folder says the same while nothing cleans
// that folder; the lock lies where the state does, and the system drops it when its holder ends, however
// it ends.
class StateLock {
 public:
  enum class Outcome { Taken, HeldElsewhere, Failed };

  StateLock() = default;
  StateLock(StateLock&&) = default;
  StateLock& operator=(StateLock&&) = default;

  // Takes the lock of `path`, making the file (0600) when missing. The file is opened without following a
  // link at its name, and must be a regular file. HeldElsewhere when another open of it holds the lock (in
  // another process or in this one); Failed, with Failure() naming the file and the reason, when it cannot
  // be made, opened or locked at all. Taking it again while held is Taken.
  Outcome Take(const std::string& path);
  bool IsHeld() const { return File_.IsOpen(); }
  const Status& Failure() const { return Failure_; }

 private:
  File File_;  // open while held: closing the last descriptor of its open file releases the lock
  Status Failure_;
};

}  // namespace vostrelund
