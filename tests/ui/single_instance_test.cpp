#include "app/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include <QDir>
#include <QThread>
#include <QFile>
#include <QUuid>

namespace vostrelund {
namespace {

QString FreshTitle() {
  return "Vostrelund test " + QUuid::createUuid().toString(QUuid::Id128);
}

TEST(SingleInstance, TheFirstCopyRunsAndALaterOneIsRefused) {
  const QString title = FreshTitle();
  SingleInstance first(title);
  ASSERT_TRUE(first.TryClaim() == SingleInstance::Claim::Mine);
  EXPECT_TRUE(first.TryClaim() == SingleInstance::Claim::Mine);  // a copy never detects itself
  struct stat socket {};
  ASSERT_EQ(::stat(QFile::encodeName(SingleInstance::SocketPath(title)).constData(), &socket), 0);
  EXPECT_EQ(socket.st_mode & 077, 0u);  // no other user may connect
  SingleInstance second(title);
  EXPECT_EQ(second.TryClaim(), SingleInstance::Claim::AnotherCopyRuns);
  SingleInstance otherTitle(FreshTitle());
  EXPECT_EQ(otherTitle.TryClaim(), SingleInstance::Claim::Mine);
}

TEST(SingleInstance, TheNextCopyRunsOnceTheFirstHasEnded) {
  const QString title = FreshTitle();
  {
    SingleInstance first(title);
    ASSERT_TRUE(first.TryClaim() == SingleInstance::Claim::Mine);
  }
  SingleInstance next(title);
  EXPECT_EQ(next.TryClaim(), SingleInstance::Claim::Mine);
}

TEST(SingleInstance, ASocketLeftByACrashedCopyDoesNotBlockTheStart) {
  const QString title = FreshTitle();
  const QByteArray path = QFile::encodeName(SingleInstance::SocketPath(title));
  // Bind a socket and close it without listening or removing it, as a crash leaves it.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(static_cast<size_t>(path.size()), sizeof(address.sun_path));
  std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(fd);
  ASSERT_TRUE(QFile::exists(QFile::decodeName(path)));

  SingleInstance copy(title);
  EXPECT_EQ(copy.TryClaim(), SingleInstance::Claim::Mine);
  SingleInstance later(title);
  EXPECT_EQ(later.TryClaim(), SingleInstance::Claim::AnotherCopyRuns);
}

// Two copies started at the same moment (the autostart entry and a click on the launcher): one runs, the
// other is refused, and never does the later one take the socket from under the first.
TEST(SingleInstance, OfTwoCopiesStartedAtOnceOneRuns) {
  for (int round = 0; round < 200; ++round) {
    const QString title = FreshTitle();
    std::atomic<int> ready = 0, mine = 0, refused = 0;
    std::atomic<bool> done = false;
    std::atomic<int> finished = 0;
    const auto copy = [&] {
      SingleInstance instance(title);
      ++ready;
      while (ready < 2) {
      }
      const SingleInstance::Claim claim = instance.TryClaim();
      (claim == SingleInstance::Claim::Mine ? mine : refused)++;
      ++finished;
      while (!done) {  // the running copy keeps its socket until both have decided
      }
    };
    const std::unique_ptr<QThread> a(QThread::create(copy)), b(QThread::create(copy));
    a->start();
    b->start();
    while (finished < 2) {
    }
    done = true;
    a->wait();
    b->wait();
    ASSERT_EQ(mine, 1) << "round " << round;
    ASSERT_EQ(refused, 1) << "round " << round;
  }
}

// Sets an environment variable for a test's life.
class Environment {
 public:
  Environment(const char* name, const QByteArray& value) : Name_(name), Saved_(qgetenv(name)) {
    qputenv(name, value);
  }
  ~Environment() { qputenv(Name_, Saved_); }

 private:
  const char* Name_;
  QByteArray Saved_;
};

TEST(SingleInstance, ARuntimeFolderThatTakesNoSocketIsNoOtherCopy) {
  const QString title = FreshTitle();
  // A runtime folder whose socket path is longer than a socket's address holds, then one the user may
  // not write: the copy runs, from the temp folder, and a later copy still finds it.
  const QString deep = QDir::tempPath() + "/" + QString(90, 'r') + QUuid::createUuid().toString(QUuid::Id128);
  ASSERT_TRUE(QDir().mkpath(deep));
  for (const QString& runtime : {deep, QString("/proc")}) {
    const Environment env("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    SingleInstance first(title);
    ASSERT_EQ(first.TryClaim(), SingleInstance::Claim::Mine) << runtime.toStdString();
    SingleInstance second(title);
    EXPECT_EQ(second.TryClaim(), SingleInstance::Claim::AnotherCopyRuns) << runtime.toStdString();
  }
  {
    // Nowhere to make a socket: nothing says that another copy runs, so this one runs.
    const Environment env("XDG_RUNTIME_DIR", "/proc");
    const Environment tmp("TMPDIR", "/proc");
    SingleInstance alone(title);
    EXPECT_EQ(alone.TryClaim(), SingleInstance::Claim::NoSocket);
  }
  QDir(deep).removeRecursively();
}

}  // namespace
}  // namespace vostrelund
