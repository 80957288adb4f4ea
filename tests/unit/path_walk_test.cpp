// The one walker every path of the site goes through, what it opens, and the mounts the fix stays on.

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "guard_fixture.h"
#include "platform/file_system.h"
#include "platform/path_walk.h"

namespace vostrelund::test {
namespace {

// Where the walk starts from: a short path that one openat2 takes whole, or one longer than the system
// takes in one call, walked level by level. Both must answer alike.
std::string MakeBase(const TempDir& root, bool deep) {
  if (!deep) {
    std::filesystem::create_directories(root / "base");
    return root / "base";
  }
  std::vector<std::string> levels;
  for (int i = 0; i < 17; ++i)
    levels.push_back(std::string(250, static_cast<char>('a' + i)));
  const std::string file = MakeDeepFile(root / "base/", levels, "x", "");
  return file.substr(0, file.size() - 2);
}

struct WalkCase {
  const char* Path;  // under the base
  unsigned Flags;
  int Error;         // 0: opened, and it is `Same`
  const char* Same;  // what was opened, under the base
};

class Walk : public ::testing::TestWithParam<bool> {};

TEST_P(Walk, OneRuleForDotsSeparatorsLinksAndKindsWhateverThePathsLength) {
  TempDir root;
  const std::string base = MakeBase(root, GetParam());
  ASSERT_EQ(base.size() > PATH_MAX, GetParam());
  const File folder = WalkPath(base, {kWalkFolder});
  ASSERT_TRUE(folder.IsOpen()) << strerror(folder.Error());
  const int at = folder.Descriptor();
  ASSERT_EQ(mkdirat(at, "sub", 0755), 0);
  const int page = openat(at, "sub/page", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(page, 0);
  close(page);
  ASSERT_EQ(symlinkat("sub", at, "link"), 0);
  ASSERT_EQ(symlinkat("page", at, "sub/linked"), 0);
  ASSERT_EQ(mkfifoat(at, "sub/fifo", 0644), 0);

  const WalkCase cases[] = {
      {"/sub/page", kWalkRegular, 0, "sub/page"},
      {"//sub///page", kWalkRegular, 0, "sub/page"},
      {"/./sub/./page", kWalkRegular, 0, "sub/page"},
      {"/sub/", kWalkFolder, 0, "sub"},
      {"/sub/.", kWalkFolder | kWalkReadable, 0, "sub"},
      // ".." is never followed, even where it would lead back into the tree
      {"/sub/../sub/page", kWalkRegular, EINVAL, nullptr},
      {"/sub/..", kWalkFolder, EINVAL, nullptr},
      // a link is refused at every level, the last included
      {"/link/page", kWalkRegular, ELOOP, nullptr},
      {"/link", kWalkFolder, ELOOP, nullptr},
      {"/sub/linked", kWalkRegular, ELOOP, nullptr},
      // the last level must be of the kind asked for
      {"/sub", kWalkRegular, EISDIR, nullptr},
      {"/sub/page/", kWalkRegular, ENOTDIR, nullptr},
      {"/sub/page", kWalkFolder, ENOTDIR, nullptr},
      {"/sub/fifo", kWalkRegular, EINVAL, nullptr},
      {"/gone/page", kWalkRegular, ENOENT, nullptr},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.Path);
    const File walked = WalkPath(base + c.Path, {c.Flags});
    if (c.Error != 0) {
      EXPECT_FALSE(walked.IsOpen());
      EXPECT_EQ(walked.Error(), c.Error) << strerror(walked.Error());
      continue;
    }
    ASSERT_TRUE(walked.IsOpen()) << strerror(walked.Error());
    struct stat got {
    }, want{};
    ASSERT_EQ(fstat(walked.Descriptor(), &got), 0);
    ASSERT_EQ(fstatat(at, c.Same, &want, AT_SYMLINK_NOFOLLOW), 0);
    EXPECT_EQ(got.st_ino, want.st_ino);
  }
  // A relative path would be walked from wherever the process happens to be.
  EXPECT_EQ(WalkPath("base/sub/page", {kWalkRegular}).Error(), EINVAL);
  EXPECT_EQ(WalkPath("", {kWalkFolder}).Error(), EINVAL);

  // Making what is missing, and replacing a link by a folder only from where the tree begins.
  const std::string tree = base + "/sub/";
  const PathWalk repair{kWalkFolder | kWalkMakeMissing | kWalkReplace, tree.size()};
  ASSERT_EQ(symlinkat("..", at, "sub/inner"), 0);
  ASSERT_EQ(symlinkat("..", at, "sub/up"), 0);
  EXPECT_TRUE(WalkPath(base + "/sub/new/er/", repair).IsOpen());
  EXPECT_TRUE(WalkPath(base + "/sub/inner/", repair).IsOpen());
  EXPECT_EQ(WalkPath(base + "/sub/../made/", repair).Error(), EINVAL);
  // A tree whose top lies below a link: the link is above it, not ours to replace.
  const std::string lower = base + "/sub/up/top/";
  EXPECT_EQ(WalkPath(lower, {kWalkFolder | kWalkMakeMissing | kWalkReplace, lower.size()}).Error(), ELOOP);
  for (const char* made : {"sub/new/er", "sub/inner"}) {
    struct stat st {};
    ASSERT_EQ(fstatat(at, made, &st, AT_SYMLINK_NOFOLLOW), 0) << made;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << made;
  }
  struct stat link {};
  ASSERT_EQ(fstatat(at, "sub/up", &link, AT_SYMLINK_NOFOLLOW), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));
  EXPECT_EQ(fstatat(at, "made", &link, AT_SYMLINK_NOFOLLOW), -1);
}

INSTANTIATE_TEST_SUITE_P(ShortAndLongerThanPathMax, Walk, ::testing::Bool());

// What sits where a page should be, and the error its open gives: only a regular file is ever opened.
// A device with no driver behind it would answer an open with ENXIO, and a socket too: EINVAL says that
// they were refused by their kind, before any open.
struct KindCase {
  const char* Name;
  int Error;
};

std::vector<KindCase> MakeKinds(const std::string& folder) {
  std::vector<KindCase> kinds = {{"page", 0}, {"folder", EISDIR}, {"link", ELOOP}, {"fifo", EINVAL}};
  WriteAll(folder + "page", "page");
  std::filesystem::create_directories(folder + "folder");
  EXPECT_EQ(symlink("page", (folder + "link").c_str()), 0);
  EXPECT_EQ(mkfifo((folder + "fifo").c_str(), 0666), 0);
  const int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = folder + "socket";
  if (sock >= 0 && socketPath.size() < sizeof address.sun_path) {
    socketPath.copy(address.sun_path, socketPath.size());
    if (bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
      kinds.push_back({"socket", EINVAL});
  }
  if (sock >= 0)
    close(sock);
  // Where the process may make devices (root): one that does something when opened (/dev/null's numbers)
  // and one that no driver answers.
  if (mknod((folder + "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0)
    kinds.push_back({"null", EINVAL});
  if (mknod((folder + "nodriver").c_str(), S_IFCHR | 0666, makedev(241, 77)) == 0)
    kinds.push_back({"nodriver", EINVAL});
  return kinds;
}

void ExpectOnlyRegularFilesOpened(const std::string& folder, const std::vector<KindCase>& kinds) {
  const File holder = File::OpenFolderNoLinks(folder);
  ASSERT_TRUE(holder.IsOpen());
  for (const KindCase& kind : kinds) {
    SCOPED_TRACE(kind.Name);
    File all[] = {File::OpenForReadingNoLinks(folder + kind.Name), File::OpenForReadingAt(holder, kind.Name),
                  File::OpenForReadingIn(holder, kind.Name)};
    for (File& opened : all) {
      EXPECT_EQ(opened.IsOpen() ? 0 : opened.Error(), kind.Error) << strerror(opened.Error());
      if (opened.IsOpen()) {
        char bytes[8] = {};
        EXPECT_EQ(opened.ReadFull(bytes, sizeof bytes), 4);
        EXPECT_EQ(opened.Opened().Size, 4u);
      }
    }
    // Looked at, not opened: the same answers.
    errno = 0;
    const std::optional<FileStatus> looked = LookAtReadableFile(holder, kind.Name);
    EXPECT_EQ(looked ? 0 : errno, kind.Error) << strerror(errno);
    if (looked)
      EXPECT_EQ(looked->Size, 4u);
  }
  // A name of more than one level is refused by name, even where it leads to the page.
  for (const char* name : {"../site/page", "folder/../page", ".", ".."})
    EXPECT_EQ(File::OpenForReadingIn(holder, name).Error(), EINVAL) << name;
}

TEST(OpenForReading, NothingButARegularFileIsOpenedWithOrWithoutProc) {
  TempDir root;
  const std::string folder = root / "site/";
  std::filesystem::create_directories(folder);
  const std::vector<KindCase> kinds = MakeKinds(folder);
  ExpectOnlyRegularFilesOpened(folder, kinds);
  // Without /proc a file is looked at by name before it is opened; the answers are the same.
  if (!OwnMountNamespace())
    GTEST_SKIP() << "this process may not mount a file system over /proc";
  SmallDisk noProc("/proc", 65536);
  if (!noProc.Mounted())
    GTEST_SKIP() << "this process may not mount a file system over /proc";
  ASSERT_FALSE(FileExists("/proc/self/fd"));
  ExpectOnlyRegularFilesOpened(folder, kinds);
}

// A fixture whose mounts are its own, from before anything is recorded.
class SiteMounts : public GuardTest {
 protected:
  void SetUp() override {
    if (!OwnMountNamespace())
      GTEST_SKIP() << "this process may not mount a file system";
    Options().CheckDates = true;
    Options().CheckData = true;
    std::filesystem::create_directories(Outside);
  }
  std::string Outside = Root / "outside/";  // another user's files
};

TEST_F(SiteMounts, AFifoWithAWriterWaitingInItsPlaceIsReportedAndNeverOpened) {
  const std::string page = SiteFile("page.html", "page");
  Watch({page});
  std::filesystem::remove(page);
  ASSERT_EQ(mkfifo(page.c_str(), 0666), 0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    const int fd = open(page.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
    _exit(fd >= 0 ? 0 : 1);
  }
  // Asleep means waiting in open(): it does nothing else.
  const std::string state = "/proc/" + std::to_string(writer) + "/stat";
  for (int i = 0; i < 200; ++i) {
    std::string line;
    std::getline(std::ifstream(state), line);
    const size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S')
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  CheckNow();
  EXPECT_EQ(History(page), "Doesn't exist");  // as a file that cannot be opened
  int status = 0;
  EXPECT_EQ(waitpid(writer, &status, WNOHANG), 0) << "the writer was let through";
  // Let it go.
  const int reader = open(page.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  waitpid(writer, &status, 0);
  if (reader >= 0)
    close(reader);
}

TEST_F(SiteMounts, AFolderMountedOverAfterTheCopiesWereMadeTakesNoWrite) {
  const std::string index = SiteFile("index.html", "index");
  const std::string page = SiteFile("sub/page.html", "page");
  const std::string deep = SiteFile("sub/deep/x.css", "css");
  AddTree(Site);
  WriteAll(Outside + "page.html", "another user's");
  const std::map<std::string, std::string> before = Snapshot(Outside);
  for (const std::string& damaged : {index, page}) {
    WriteAll(damaged, "defaced");
    Touch(damaged, 10);
  }
  RemoveTree(Site + "sub/deep");
  CheckNow();
  ASSERT_EQ(AlertWindow.Rows.size(), 3u);
  {
    // During the alert's countdown, root's mount puts another folder where sub/ was.
    BindMount over(Outside, Site + "sub");
    if (!over.Mounted())
      GTEST_SKIP() << "this process may not bind-mount a folder";
    Guard.RunFix();
    EXPECT_EQ(Snapshot(Outside), before);  // nothing written, made or removed there
  }
  EXPECT_EQ(History(index), "Date mismatch (fixed)");
  EXPECT_EQ(History(page), "Date mismatch");
  EXPECT_EQ(History(deep), "Doesn't exist");
  ASSERT_EQ(Dialogs.Notices.size(), 1u);
  EXPECT_NE(Dialogs.Notices[0].Text.find(page + " (Invalid cross-device link)"), std::string::npos);
  EXPECT_NE(Dialogs.Notices[0].Text.find(deep + " (Invalid cross-device link)"), std::string::npos);
  // With the mount gone, the next fix mends them where they were.
  CheckNow();
  Guard.RunFix();
  EXPECT_EQ(ReadAll(page), "page");
  EXPECT_EQ(ReadAll(deep), "css");
}

TEST_F(SiteMounts, AMountThatWasThereWhenTheTreeWasAddedIsTheTrees) {
  std::filesystem::create_directories(Site + "sub");
  SmallDisk disk(Site + "sub", 1 << 20);
  if (!disk.Mounted())
    GTEST_SKIP() << "this process may not mount a file system";
  const std::string index = SiteFile("index.html", "index");
  const std::string page = SiteFile("sub/page.html", "page");
  const std::string deep = SiteFile("sub/deep/x.css", "css");
  AddTree(Site);
  for (const std::string& damaged : {index, page}) {
    WriteAll(damaged, "defaced");
    Touch(damaged, 10);
  }
  RemoveTree(Site + "sub/deep");
  CheckNow();
  Guard.RunFix();
  EXPECT_TRUE(Dialogs.Notices.empty());
  for (const std::string& path : {index, page, deep})
    EXPECT_NE(History(path).find("(fixed)"), std::string::npos) << path;
  EXPECT_EQ(ReadAll(page), "page");
  EXPECT_EQ(ReadAll(deep), "css");
}

TEST_F(SiteMounts, ListLoadedAgainKeepsTheMountsRecordedBeforeAndTheFixStillRefuses) {
  const std::string page = SiteFile("sub/page.html", "page");
  Watch({page});
  WriteAll(page, "defaced");
  Touch(page, 10);
  CheckNow();
  BindMount over(Outside, Site + "sub");
  if (!over.Mounted())
    GTEST_SKIP() << "this process may not bind-mount a folder";
  WriteAll(Outside + "page.html", "another user's");
  ASSERT_TRUE(Data.LoadFileList().IsOk());  // the configuration window shown meanwhile
  Guard.RunFix();
  EXPECT_EQ(ReadAll(Outside + "page.html"), "another user's");
  EXPECT_EQ(History(page), "Date mismatch");
}

TEST_F(SiteMounts, AFileMountedOverIsNeverWrittenInPlace) {
  const std::string page = SiteFile("locked/page.html", "original");
  Watch({page});
  WriteAll(page, "defaced!");
  Touch(page, 10);
  CheckNow();
  WriteAll(Outside + "secret", "another user's");
  ASSERT_EQ(chmod((Outside + "secret").c_str(), 0666), 0);
  BindMount over(Outside + "secret", page);
  if (!over.Mounted())
    GTEST_SKIP() << "this process may not bind-mount a file";
  // No temporary file can be made beside it: the restore falls back to writing the file in place.
  ASSERT_EQ(chmod((Site + "locked").c_str(), 0555), 0);
  {
    WithoutRootOverrides asAnyUser;
    Guard.RunFix();
  }
  chmod((Site + "locked").c_str(), 0755);
  EXPECT_EQ(ReadAll(Outside + "secret"), "another user's");
  EXPECT_EQ(History(page), "Date mismatch");
  EXPECT_EQ(Dialogs.Notices,
            (std::vector<RecordingDialogs::Message>{
                {"Error: Unable to restore file: " + page + " (Invalid cross-device link)", "Fix failed"}}));
}

}  // namespace
}  // namespace vostrelund::test
