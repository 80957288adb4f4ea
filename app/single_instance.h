#pragma once

#include <QLocalServer>
#include <QString>
#include <QStringList>

namespace vostrelund {

// One copy per user session: the first copy listens on a local socket named from the application
// title; a later copy finds somebody answering there. A copy never detects itself.
class SingleInstance {
 public:
  enum class Claim { Mine, AnotherCopyRuns, NoSocket };

  explicit SingleInstance(const QString& title);
  // Mine when this copy is now the one; AnotherCopyRuns when another copy answers. NoSocket when no
  // socket can be made (a path too long, folders the user may not write): nothing tells of another copy
  // then, and this one runs.
  Claim TryClaim();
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
  QLocalServer Server_;
};

}  // namespace vostrelund
