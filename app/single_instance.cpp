#include "app/single_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <QDir>
#include <QLocalSocket>

namespace vostrelund {

SingleInstance::SingleInstance(const QString& title, std::string lockPath)
    : Paths_(SocketPaths(title)), LockPath_(std::move(lockPath)) {}

QStringList SingleInstance::SocketPaths(const QString& title) {
  // The session's runtime folder is private to the user; the shared temp folder gets the user id.
  QStringList paths;
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists())
    paths << QString::fromLocal8Bit(runtime) + "/" + title;
  paths << QDir::tempPath() + "/" + title + "-" + QString::number(::getuid());
  return paths;
}

bool SingleInstance::Answers(const QString& path) {
  QLocalSocket probe;
  probe.connectToServer(path);
  return probe.waitForConnected(1000);
}

bool SingleInstance::SomebodyAnswers() const {
  // A copy whose runtime folder could not take its socket listens in the temp folder: ask at both.
  return std::any_of(Paths_.begin(), Paths_.end(), Answers);
}

bool SingleInstance::ListenHere(const QString& path) {
  // Bound in place, so that a second copy's bind fails on the first one's socket (with access options
  // Qt binds elsewhere and renames over whatever is there). Only the user may connect: the socket is
  // made with no rights for others.
  Server_.setSocketOptions(QLocalServer::NoOptions);
  const mode_t mask = ::umask(0077);
  const bool listening = Server_.listen(path);
  ::umask(mask);
  return listening;
}

SingleInstance::Listening SingleInstance::Listen(const QString& path) {
  if (ListenHere(path))
    return Listening::Yes;
  if (Server_.serverError() != QAbstractSocket::AddressInUseError)
    return Listening::No;
  // Another copy started at the same moment may have taken the place since it was asked at: only a
  // socket file that nobody answers on, as a crashed copy leaves it, is removed. A copy between its bind
  // and its listen refuses for a moment too, so the socket is given a little while to answer.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (Answers(path))
      return Listening::Taken;
    ::usleep(20'000);
  }
  QLocalServer::removeServer(path);
  return ListenHere(path) ? Listening::Yes : Listening::No;
}

SingleInstance::Claim SingleInstance::TryClaim() {
  if (Server_.isListening())
    return Claim::Mine;
  // The socket is asked first: a copy of another folder that is told another runs creates nothing.
  if (SomebodyAnswers())
    return Claim::AnotherCopyRuns;
  if (!LockPath_.empty()) {
    switch (Lock_.Take(LockPath_)) {
      case StateLock::Outcome::Taken:
        break;
      case StateLock::Outcome::HeldElsewhere:
        return Claim::AnotherCopyRuns;
      case StateLock::Outcome::Failed:
        return Claim::NoStateLock;
    }
  }
  for (const QString& path : Paths_) {
    switch (Listen(path)) {
      case Listening::Yes:
        return Claim::Mine;
      case Listening::Taken:
        return Claim::AnotherCopyRuns;
      case Listening::No:
        break;
    }
  }
  return Claim::NoSocket;
}

}  // namespace vostrelund
