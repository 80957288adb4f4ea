#pragma once

#include <QLocalServer>
#include <QString>
#include <QStringList>
#include <string>

#include "platform/state_lock.h"

namespace vostrelund {

// One copy per user session, and never two on the same state files. The first copy listens on a local
// socket named from the application title; a later copy finds somebody answering there. The socket lies
// in a folder a cleaner may empty (the temporary folder), so a copy also holds the lock beside its state
// files for its whole life: a later copy of the same state folder finds it held even when the socket is
// gone. A copy never detects itself.
class SingleInstance {
 public:
  enum class Claim { Mine, AnotherCopyRuns, NoSocket, NoStateLock };

  // `lockPath` empty: no state lock, the socket alone.
  explicit SingleInstance(const QString& title, std::string lockPath = std::string());
  // Mine when this copy is now the one; AnotherCopyRuns when another copy answers on the socket or holds
  // the state lock. NoSocket when no socket can be made (a path too long, folders the user may not
  // write): nothing tells of another copy of another state folder then, and this one runs. NoStateLock
  // when the lock file cannot be made or locked for another reason than another holder (a folder the
  // user may not write, a link in its place): LockFailure() says which file and why; the state could not
  // be saved there either, and nothing would keep a second guard off it.
  Claim TryClaim();
  const Status& LockFailure() const { return Lock_.Failure(); }
  // The socket's places, the session's private runtime folder first, then the shared temp folder.
  static QStringList SocketPaths(const QString& title);
  static QString SocketPath(const QString& title) { return SocketPaths(title).front(); }

 private:
  enum class Listening { Yes, Taken, No };
  static bool Answers(const QString& path);
  bool SomebodyAnswers() const;
  Listening Listen(const QString& path);
  bool ListenHere(const QString& path);

  QStringList Paths_;
  std::string LockPath_;
  StateLock Lock_;
  QLocalServer Server_;
};

}  // namespace vostrelund
