#include "app/single_instance.h"

#include <unistd.h>
#include <QDir>
#include <QLocalSocket>

namespace vostrelund {

SingleInstance::SingleInstance(const QString& title) : Paths_(SocketPaths(title)) {}

QStringList SingleInstance::SocketPaths(const QString& title) {
  // The session's runtime folder is private to the user; the shared temp folder gets the user id.
  QStringList paths;
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists())
    paths << QString::fromLocal8Bit(runtime) + "/" + title;
  paths << QDir::tempPath() + "/" + title + "-" + QString::number(::getuid());
  return paths;
}

bool SingleInstance::SomebodyAnswers() const {
  // A copy whose runtime folder could not take its socket listens in the temp folder: ask at both.
  for (const QString& path : Paths_) {
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(1000))
      return true;
  }
  return false;
}

bool SingleInstance::Listen(const QString& path) {
  Server_.setSocketOptions(QLocalServer::UserAccessOption);
  if (Server_.listen(path))
    return true;
  // A socket file that nobody answers on is what a crashed copy leaves behind.
  if (Server_.serverError() == QAbstractSocket::AddressInUseError) {
    QLocalServer::removeServer(path);
    return Server_.listen(path);
  }
  return false;
}

SingleInstance::Claim SingleInstance::TryClaim() {
  if (Server_.isListening())
    return Claim::Mine;
  if (SomebodyAnswers())
    return Claim::AnotherCopyRuns;
  for (const QString& path : Paths_) {
    if (Listen(path))
      return Claim::Mine;
  }
  return Claim::NoSocket;
}

}  // namespace vostrelund
