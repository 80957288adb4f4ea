/*
 * Tests StateLock, a lock on a file taken by path, whose Take answers Taken, HeldElsewhere or
 * Failed. A holder may take its own lock again, while another StateLock on the same file is
 * refused, whether in this process or in a forked one. The lock ends with its holder or its
 * process, though the file stays. Places that cannot hold a lock file fail with the path and a
 * reason, and leave the folder untouched.
 */
#include "platform/state_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "test_support.h"

namespace vostrelund {
namespace {

using test::TempDir;

// What a StateLock of `path` gets in a process of its own, as the exit status carries it.
StateLock::Outcome TakeInChild(const std::string& path) {
  const pid_t child = ::fork();
  // The child exits with the outcome as its status, so an outcome must fit in an exit code. _exit
  // skips the atexit handlers and stream flushes the child inherited.
  if (child == 0) {
    StateLock lock;
    ::_exit(static_cast<int>(lock.Take(path)));
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  return static_cast<StateLock::Outcome>(WEXITSTATUS(status));
}

TEST(StateLock, OneHolderAtATimeUntilItEnds) {
  TempDir dir;
  const std::string path = dir / "vostrelund.lock";
  {
    StateLock first;
    ASSERT_EQ(first.Take(path), StateLock::Outcome::Taken);
    EXPECT_EQ(first.Take(path), StateLock::Outcome::Taken);  // a holder never locks itself out
    const struct stat st = test::StatOf(path);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Another open of the same file, in this process or in another, is refused.
    StateLock second;
    // Being refused because the lock is held is not a failure, so Failure stays Ok.
    EXPECT_EQ(second.Take(path), StateLock::Outcome::HeldElsewhere);
    EXPECT_FALSE(second.IsHeld());
    EXPECT_TRUE(second.Failure().IsOk());
    EXPECT_EQ(TakeInChild(path), StateLock::Outcome::HeldElsewhere);
    // Another folder's lock is another lock.
    StateLock other;
    EXPECT_EQ(other.Take(dir / "other.lock"), StateLock::Outcome::Taken);
  }
  // Released with its holder; the file that stays behind holds nobody off.
  ASSERT_TRUE(std::filesystem::exists(path));
  StateLock next;
  EXPECT_EQ(next.Take(path), StateLock::Outcome::Taken);
}

TEST(StateLock, IsReleasedWhenItsHolderIsKilled) {
  TempDir dir;
  const std::string path = dir / "vostrelund.lock";
  int ready[2];
  // The pipe makes the parent wait until the child has taken the lock and said so.
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    StateLock lock;
    const char taken = lock.Take(path) == StateLock::Outcome::Taken ? 'y' : 'n';
    [[maybe_unused]] const ssize_t n = ::write(ready[1], &taken, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char taken = 0;
  ASSERT_EQ(::read(ready[0], &taken, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(taken, 'y');
  StateLock mine;
  EXPECT_EQ(mine.Take(path), StateLock::Outcome::HeldElsewhere);
  // SIGKILL gives the holder no chance to release anything; once the child is reaped, the same
  // StateLock can take the lock.
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
  EXPECT_EQ(mine.Take(path), StateLock::Outcome::Taken);
}

TEST(StateLock, APlaceThatTakesNoLockIsToldByName) {
  TempDir dir;
  const std::string path = dir / "vostrelund.lock";
  test::WriteAll(dir / "victim", "another user's file");
  ASSERT_EQ(::chmod((dir / "victim").c_str(), 0644), 0);
  // Compared after each case: no failed Take may create, follow into or change anything in the
  // folder, the victim file included.
  const auto before = test::Snapshot(dir.Path());
  const struct {
    const char* What;
    std::function<void()> Make;
    std::string Reason;
  } places[] = {
      {"a link to a file", [&] { ASSERT_EQ(::symlink((dir / "victim").c_str(), path.c_str()), 0); },
       "Too many levels of symbolic links"},
      {"a link to nothing", [&] { ASSERT_EQ(::symlink((dir / "new").c_str(), path.c_str()), 0); },
       "Too many levels of symbolic links"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "not a regular file"},
      {"a folder", [&] { std::filesystem::create_directory(path); }, "Is a directory"},
  };
  // Both links fail with the loop error, so Take does not follow a link even when its target is
  // missing.
  for (const auto& place : places) {
    SCOPED_TRACE(place.What);
    place.Make();
    StateLock lock;
    EXPECT_EQ(lock.Take(path), StateLock::Outcome::Failed);
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_EQ(lock.Failure().ToString(), path + " (" + place.Reason + ")");
    std::filesystem::remove(path);
    EXPECT_EQ(test::Snapshot(dir.Path()), before);
  }

  // A folder the user may not write: the file cannot be made.
  const std::string locked = dir / "read-only/";
  std::filesystem::create_directory(locked);
  ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
  StateLock lock;
  {
    // Drops the capabilities that would let root write into the read-only folder, so the check
    // holds for any user.
    test::WithoutRootOverrides asAnyUser;
    EXPECT_EQ(lock.Take(locked + "vostrelund.lock"), StateLock::Outcome::Failed);
  }
  EXPECT_EQ(lock.Failure().ToString(), locked + "vostrelund.lock (Permission denied)");
}

}  // namespace
}  // namespace vostrelund
