#include "storage/backup_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <functional>

#include "storage/sha256.h"
#include "test_support.h"

namespace vostrelund {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

std::string BackupNameOf(std::string path, PathStyle style) {
  MakeBackupName(path, style);
  return path;
}

// Writes the copy of `source` into the folder `dir` under `name`, as an operation does.
FileCopy WriteCopy(const std::string& folder, const std::string& source, const std::string& name,
                   CopyBuffer& buffer, bool keepIdentical = false) {
  BackupStore store(folder);
  File in = File::OpenForReading(source);
  FileCopy copy = store.Write(in, name, buffer, keepIdentical);
  if (!store.Commit().empty())
    copy.Status = CopyStatus::CopyFailed;
  return copy;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(BackupName, FlattensSeparatorsAndColonsAndNothingElse) {
  struct Case {
    const char* Path;
    PathStyle Style;
    const char* Name;
  };
  const Case cases[] = {
      {"C:\\site\\index.html", PathStyle::Windows(), "C~_site_index.html"},
      {"C:\\site\\img\\logo.gif", PathStyle::Windows(), "C~_site_img_logo.gif"},
      {"\\\\server\\pub\\a.htm", PathStyle::Windows(), "__server_pub_a.htm"},
      {"index.html", PathStyle::Windows(), "index.html"},
      // '/' is no separator on Windows
      {"C:\\a/b.txt", PathStyle::Windows(), "C~_a/b.txt"},
      {"/var/www/site/index.html", PathStyle::Posix(), "_var_www_site_index.html"},
      {"/srv/odd\\name:v2.txt", PathStyle::Posix(), "_srv_odd_name~v2.txt"},
      {"Index.HTML", PathStyle::Posix(), "Index.HTML"},
  };
  for (const Case& c : cases) {
    const std::string name = BackupNameOf(c.Path, c.Style);
    EXPECT_EQ(name, c.Name);
    EXPECT_EQ(name.size(), std::string(c.Path).size());
  }
}

TEST(BackupName, DifferentPathsCanShareOneName) {
  EXPECT_EQ(BackupNameOf("C:\\a_b\\c.txt", PathStyle::Windows()),
            BackupNameOf("C:\\a\\b_c.txt", PathStyle::Windows()));
  EXPECT_EQ(BackupNameOf("/a_b/c.txt", PathStyle::Posix()), BackupNameOf("/a/b_c.txt", PathStyle::Posix()));
  EXPECT_EQ(BackupNameOf("/a/b~c", PathStyle::Posix()), BackupNameOf("/a/b:c", PathStyle::Posix()));
}

TEST(SizeText, FollowsTheKilobytePlusOneRule) {
  const std::pair<uint64_t, const char*> cases[] = {
      {0, "0 KB"},
      {1023, "0 KB"},
      {1024, "2 KB"},
      {1536, "2 KB"},
      {2047, "2 KB"},
      {2048, "3 KB"},
      {3071, "3 KB"},
      {10240, "11 KB"},
      {11263, "11 KB"},
      {11264, "12 KB"},
      {4294967295ull, "4194304 KB"},
      // 4 GiB and more: a 32-bit count would wrap to 0 here
      {4294967296ull, "4194305 KB"},
      {10ull << 30, "10485761 KB"},
  };
  for (const auto& [bytes, text] : cases)
    EXPECT_EQ(SizeText(bytes), text) << bytes;
}

// Sets a file's modification time to a local date and time.
void SetLocalMtime(const std::string& path, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = 2023 - 1900;
  t.tm_mon = 6;
  t.tm_mday = 3;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  const timespec times[2] = {{0, UTIME_OMIT}, {std::mktime(&t), 250'000'000}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

std::tm LocalMtime(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  std::tm local{};
  localtime_r(&st.st_mtim.tv_sec, &local);
  return local;
}

TEST(CopyWithTimestamp, CopiesEveryLengthAroundTheChunkSizeCompletely) {
  TempDir dir;
  CopyBuffer buffer = MakeCopyBuffer();
  for (const size_t size : {size_t{0}, size_t{1}, size_t{65534}, size_t{65535}, size_t{65536},
                            size_t{2 * 65535}, size_t{2 * 65535 + 7}}) {
    const std::string content = test::PatternBytes(size, static_cast<unsigned>(size));
    WriteAll(dir / "source", content);
    File source = File::OpenForReading(dir / "source");
    File target = File::CreateForWriting(dir / "target");
    ASSERT_TRUE(source.IsOpen() && target.IsOpen());
    const CopyResult result = CopyWithTimestamp(source, target, buffer);
    target.Close();
    EXPECT_TRUE(result.Complete) << size;
    EXPECT_EQ(result.Bytes, size);
    EXPECT_EQ(ReadAll(dir / "target"), content) << size;
  }
}

TEST(CopyWithTimestamp, GivesTheCopyTheSourceStampAtTheEvenSecondBelow) {
  TempDir dir;
  WriteAll(dir / "page.html", "<html></html>");
  SetLocalMtime(dir / "page.html", 10, 15, 31);
  CopyBuffer buffer = MakeCopyBuffer();
  const FileCopy copy = WriteCopy(dir.Path(), dir / "page.html", "copy", buffer);
  ASSERT_EQ(copy.Status, CopyStatus::Copied);
  const std::tm stamp = LocalMtime(dir / "copy");
  EXPECT_EQ(stamp.tm_hour, 10);
  EXPECT_EQ(stamp.tm_min, 15);
  EXPECT_EQ(stamp.tm_sec, 30);
  EXPECT_EQ(stamp.tm_mday, 3);
  // file and copy still carry the same packed stamp
  File file = File::OpenForReading(dir / "page.html");
  File backup = File::OpenForReading(dir / "copy");
  EXPECT_EQ(file.ModificationStamp(), backup.ModificationStamp());
}

TEST(CopyWithTimestamp, ReportsReadAndWriteErrorsAndALengthThatDoesNotMatch) {
  TempDir dir;
  CopyBuffer buffer = MakeCopyBuffer();
  WriteAll(dir / "source", test::PatternBytes(200000));
  {  // a write that fails, as on a full disk
    File source = File::OpenForReading(dir / "source");
    File full = File::Adopt(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.IsOpen());
    EXPECT_FALSE(CopyWithTimestamp(source, full, buffer).Complete);
  }
  {  // a read that fails
    File folder = File::Adopt(::open(dir.Path().c_str(), O_RDONLY | O_CLOEXEC));
    File target = File::CreateForWriting(dir / "target");
    EXPECT_FALSE(CopyWithTimestamp(folder, target, buffer).Complete);
  }
  {  // more bytes read than the source says it holds: a source that changed while it was read
    File changing = File::OpenForReading("/proc/self/status");
    File target = File::CreateForWriting(dir / "target");
    ASSERT_TRUE(changing.IsOpen());
    const CopyResult result = CopyWithTimestamp(changing, target, buffer);
    EXPECT_GT(result.Bytes, 0u);
    EXPECT_FALSE(result.Complete);
  }
}

constexpr uint64_t kMiB = uint64_t{1} << 20;

// Layouts of data and holes, the pieces at odd offsets too: every one must read back byte for byte.
struct SparseLayout {
  const char* Name;
  uint64_t Size;
  std::vector<std::pair<uint64_t, std::string>> Pieces;
};
std::vector<SparseLayout> SparseLayouts() {
  const std::string a = test::PatternBytes(70000, 1), b = test::PatternBytes(5000, 2);
  return {
      {"a hole at the start", 8 * kMiB, {{8 * kMiB - a.size(), a}}},
      {"a hole in the middle", 8 * kMiB, {{0, a}, {8 * kMiB - b.size(), b}}},
      {"a hole at the end", 8 * kMiB, {{0, a}}},
      {"holes at the start, between and at the end", 8 * kMiB, {{3 * kMiB + 1, b}, {5 * kMiB - 7, a}}},
      {"nothing but a hole", 8 * kMiB, {}},
      {"no hole", a.size(), {{0, a}}},
  };
}

TEST(CopyWithTimestamp, KeepsTheHolesOfASparseFileAndReadsBackItsBytes) {
  TempDir dir;
  CopyBuffer buffer = MakeCopyBuffer();
  for (const SparseLayout& layout : SparseLayouts()) {
    SCOPED_TRACE(layout.Name);
    test::WriteSparse(dir / "source", layout.Size, layout.Pieces);
    std::filesystem::remove(dir / "copy");
    const FileCopy copy = WriteCopy(dir.Path(), dir / "source", "copy", buffer);
    ASSERT_EQ(copy.Status, CopyStatus::Copied);
    EXPECT_EQ(copy.Bytes, layout.Size);
    EXPECT_TRUE(ReadAll(dir / "copy") == ReadAll(dir / "source"));  // 8 MiB: no dump of the bytes
    EXPECT_EQ(test::StatOf(dir / "copy").st_size, static_cast<off_t>(layout.Size));
    EXPECT_LE(test::AllocatedBytes(dir / "copy"), test::AllocatedBytes(dir / "source") + 4096);
  }
}

// Where a file's data lies, as SEEK_DATA and SEEK_HOLE tell it: the stretches, in turn.
std::vector<std::pair<off_t, off_t>> DataMap(const std::string& path) {
  std::vector<std::pair<off_t, off_t>> map;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  for (off_t at = 0;;) {
    const off_t data = ::lseek(fd, at, SEEK_DATA);
    if (data < 0)
      break;
    at = ::lseek(fd, data, SEEK_HOLE);
    map.emplace_back(data, at);
  }
  ::close(fd);
  return map;
}

// The kernel's copy and the buffer's come out the same: bytes, holes, length, stamp and mode. Lengths
// around the buffer's chunk and past one call of the kernel's, and every sparse layout.
TEST(CopyWithTimestamp, TheKernelAndTheBufferMakeTheSameCopy) {
  TempDir dir;
  std::vector<SparseLayout> sources;
  for (const uint64_t size : {uint64_t{0}, uint64_t{1}, uint64_t{65534}, uint64_t{65535}, uint64_t{65536},
                              uint64_t{2 * 65535 + 7}, 16 * kMiB + 3}) {
    sources.push_back({"dense", size, {{0, test::PatternBytes(size, static_cast<unsigned>(size))}}});
  }
  for (const SparseLayout& layout : SparseLayouts())
    sources.push_back(layout);
  for (const SparseLayout& layout : sources) {
    SCOPED_TRACE(std::string(layout.Name) + ", " + std::to_string(layout.Size) + " bytes");
    test::WriteSparse(dir / "source", layout.Size, layout.Pieces);
    ASSERT_EQ(chmod((dir / "source").c_str(), 0751), 0);
    SetLocalMtime(dir / "source", 10, 15, 31);
    for (const bool kernel : {true, false}) {
      SCOPED_TRACE(kernel ? "the kernel's copy" : "the buffer's copy");
      const std::string copy = dir / (kernel ? "kernel" : "buffer");
      std::filesystem::remove(copy);
      CopyBuffer buffer = MakeCopyBuffer();
      buffer.KernelCopies = kernel;
      File source = File::OpenForReading(dir / "source");
      File target = File::CreateForWriting(copy);
      ASSERT_TRUE(source.IsOpen() && target.IsOpen());
      const CopyResult result = CopyWithTimestamp(source, target, buffer);
      target.Close();
      EXPECT_TRUE(result.Complete) << result.Error;
      EXPECT_EQ(result.Bytes, layout.Size);
      EXPECT_TRUE(ReadAll(copy) == ReadAll(dir / "source"));
      EXPECT_EQ(DataMap(copy), DataMap(dir / "source"));
    }
    const struct stat kernel = test::StatOf(dir / "kernel"), buffer = test::StatOf(dir / "buffer");
    EXPECT_EQ(kernel.st_size, static_cast<off_t>(layout.Size));
    EXPECT_EQ(kernel.st_size, buffer.st_size);
    EXPECT_EQ(kernel.st_mode & 07777, 0751u);
    EXPECT_EQ(kernel.st_mode, buffer.st_mode);
    EXPECT_EQ(kernel.st_mtim.tv_sec, buffer.st_mtim.tv_sec);
    EXPECT_EQ(kernel.st_mtim.tv_nsec, buffer.st_mtim.tv_nsec);
    EXPECT_EQ(LocalMtime(dir / "kernel").tm_sec, 30);
  }
}

// A copy the disk cannot take whole is a failed copy, with the reason, whichever way its bytes go; a
// full disk is a failed write, which a restore takes as the sign to write in place. A copy between two
// file systems the kernel will not copy across goes through the buffer, whole.
TEST(CopyWithTimestamp, ACopyTheDiskCannotTakeFailsAndSaysWhyEitherWay) {
  TempDir dir;
  const std::string disk = dir / "disk/";
  std::filesystem::create_directories(disk);
  test::SmallDisk small(disk, 2 * kMiB);
  const std::string bytes = test::PatternBytes(1200 * 1024);
  WriteAll(dir / "source", bytes);
  if (small.Mounted())
    WriteAll(disk + "source", bytes);
  for (const bool kernel : {true, false}) {
    SCOPED_TRACE(kernel ? "the kernel's copy" : "the buffer's copy");
    CopyBuffer buffer = MakeCopyBuffer();
    buffer.KernelCopies = kernel;
    {  // a file size limit
      File source = File::OpenForReading(dir / "source");
      File target = File::CreateForWriting(dir / "target");
      test::FileSizeLimit limit(100000);
      const CopyResult result = CopyWithTimestamp(source, target, buffer);
      EXPECT_FALSE(result.Complete);
      EXPECT_TRUE(result.WriteFailed);
      EXPECT_EQ(result.Error, EFBIG);
    }
    if (!small.Mounted())
      continue;
    {  // a disk that fills half-way, source and copy on it
      File source = File::OpenForReading(disk + "source");
      File target = File::CreateForWriting(disk + "target");
      ASSERT_TRUE(source.IsOpen() && target.IsOpen());
      const CopyResult result = CopyWithTimestamp(source, target, buffer, CopyPurpose::Restore);
      EXPECT_FALSE(result.Complete);
      EXPECT_TRUE(result.WriteFailed);
      EXPECT_EQ(result.Error, ENOSPC);
      EXPECT_LT(result.Bytes, bytes.size());
      target.Close();
      std::filesystem::remove(disk + "target");
    }
    {  // from the small disk to the test's own
      File source = File::OpenForReading(disk + "source");
      std::filesystem::remove(dir / "target");
      File target = File::CreateForWriting(dir / "target");
      const CopyResult result = CopyWithTimestamp(source, target, buffer);
      EXPECT_TRUE(result.Complete) << result.Error;
      target.Close();
      EXPECT_TRUE(ReadAll(dir / "target") == bytes);
    }
  }
  if (!small.Mounted())
    GTEST_SKIP() << "only the size limit was tried: this process may not mount a file system";
}

// The copy has holes where the damaged file holds data: whichever way the restore goes (a new file renamed
// over it, or its own bytes written over where no new file may be made), the file reads as the copy does.
TEST(RestoreFromCopy, GivesAFileWithDataWhereTheCopyHasHolesTheCopysBytes) {
  CopyBuffer buffer = MakeCopyBuffer();
  for (const bool inPlace : {false, true}) {
    for (const SparseLayout& layout : SparseLayouts()) {
      SCOPED_TRACE(std::string(layout.Name) + (inPlace ? ", in place" : ", through a new file"));
      TempDir dir;
      test::WriteSparse(dir / "copy", layout.Size, layout.Pieces);
      std::filesystem::create_directories(dir / "site");
      const std::string page = dir / "site/page.bin";
      WriteAll(page, std::string(layout.Size + 1000, 'x'));  // data everywhere, and longer
      const ino_t before = test::StatOf(page).st_ino;
      MountRecord mounts;
      mounts.Record(dir / "site/");
      Status restored;
      {
        File backup = File::OpenForReading(dir / "copy");
        ASSERT_TRUE(backup.IsOpen());
        if (inPlace) {
          ASSERT_EQ(chmod((dir / "site").c_str(), 0555), 0);  // no new file beside it
          test::WithoutRootOverrides asAnyUser;
          restored = RestoreFromCopy(backup, page, dir.Path().size(), mounts, buffer);
        } else {
          restored = RestoreFromCopy(backup, page, dir.Path().size(), mounts, buffer);
        }
      }
      ASSERT_EQ(chmod((dir / "site").c_str(), 0755), 0);
      EXPECT_TRUE(restored.IsOk()) << restored.ToString();
      EXPECT_EQ(test::StatOf(page).st_ino == before, inPlace);  // the way it went
      EXPECT_TRUE(ReadAll(page) == ReadAll(dir / "copy"));
      EXPECT_EQ(test::StatOf(page).st_size, static_cast<off_t>(layout.Size));
      EXPECT_EQ(test::ListFolder(dir / "site"), std::vector<std::string>{"page.bin"});
    }
  }
}

// A backup folder on a small disk of its own, for what a full disk does to the copies.
class BackupDisk : public ::testing::Test {
 protected:
  // False where this process may not mount a file system.
  bool Mount(uint64_t bytes) {
    std::filesystem::create_directories(folder);
    Disk = std::make_unique<test::SmallDisk>(folder, bytes);
    return Disk->Mounted();
  }

  TempDir dir;
  CopyBuffer buffer = MakeCopyBuffer();
  const std::string folder = dir / "backup/";
  std::unique_ptr<test::SmallDisk> Disk;
};

TEST_F(BackupDisk, NoCopyCutsIntoTheReserveOfTheBackupFoldersDisk) {
  if (!Mount(2 * kMiB))  // 512 pages, 25 of them the reserve
    GTEST_SKIP() << "this process may not mount a file system";
  const std::string old = "the good old copy";
  WriteAll(folder + "copy", old);
  // It would fit, but leave less than a twentieth of the disk free: refused before anything is written.
  WriteAll(dir / "source", test::PatternBytes(1980 * 1024));
  FileCopy copy = WriteCopy(folder, dir / "source", "copy", buffer);
  EXPECT_EQ(copy.Status, CopyStatus::CopyFailed);
  EXPECT_EQ(copy.Error, ENOSPC);
  EXPECT_EQ(ReadAll(folder + "copy"), old);
  EXPECT_EQ(test::ListFolder(folder), std::vector<std::string>{"copy"});
  // What leaves the reserve free is copied.
  WriteAll(dir / "source", test::PatternBytes(1800 * 1024));
  EXPECT_EQ(WriteCopy(folder, dir / "source", "copy", buffer).Status, CopyStatus::Copied);
  EXPECT_TRUE(ReadAll(folder + "copy") == test::PatternBytes(1800 * 1024));
}

TEST_F(BackupDisk, ASourceThatFillsItsHolesAfterTheCheckIsStoppedAtTheReserve) {
  if (!Mount(80 * kMiB))  // 4 MiB of it the reserve
    GTEST_SKIP() << "this process may not mount a file system";
  WriteAll(folder + "filler", std::string(29 * kMiB, 'f'));
  // Empty when the store looks at it; 50 MiB of data when it is copied, which would fit, a MiB to spare.
  // The copy looks again every 16 MiB: at the third time it finds less than the reserve left.
  test::WriteSparse(dir / "source", 50 * kMiB, {});
  BackupStore store(folder);
  File source = File::OpenForReading(dir / "source");
  ASSERT_TRUE(source.IsOpen());
  WriteAll(dir / "source", std::string(50 * kMiB, 'd'));
  const FileCopy copy = store.Write(source, "grown", buffer);
  EXPECT_EQ(copy.Status, CopyStatus::CopyFailed);
  EXPECT_EQ(copy.Error, ENOSPC);
  EXPECT_TRUE(store.Commit().empty());
  EXPECT_EQ(test::ListFolder(folder), std::vector<std::string>{"filler"});
}

TEST_F(BackupDisk, CopiesOfOneOperationTogetherNeverCutIntoTheReserve) {
  if (!Mount(2 * kMiB))  // 512 pages, 25 of them the reserve
    GTEST_SKIP() << "this process may not mount a file system";
  // Each fits on its own; together they take half again the disk.
  const std::string page = test::PatternBytes(40 * 1024);
  WriteAll(dir / "source", page);
  BackupStore store(folder);
  size_t copied = 0;
  for (int i = 0; i < 75; ++i) {
    File in = File::OpenForReading(dir / "source");
    const FileCopy copy = store.Write(in, "copy" + std::to_string(i), buffer);
    if (copy.Status == CopyStatus::Copied) {
      ++copied;
    } else {
      EXPECT_EQ(copy.Status, CopyStatus::CopyFailed) << i;
      EXPECT_EQ(copy.Error, ENOSPC) << i;
    }
  }
  EXPECT_TRUE(store.Commit().empty());
  struct statvfs fs {};
  ASSERT_EQ(statvfs(folder.c_str(), &fs), 0);
  EXPECT_GE(fs.f_bavail, fs.f_blocks / 20);
  // and the disk is used up to the reserve, not refused on old figures
  EXPECT_GE(copied, 40u);
  EXPECT_LT(fs.f_bavail, fs.f_blocks / 20 + 2 * (page.size() / fs.f_frsize + 1));
  EXPECT_EQ(test::ListFolder(folder).size(), copied);
}

TEST(BackupStore, ANewCopyHasNoNameInTheFolderUntilItIsDurableUnderItsOwn) {
  TempDir dir;
  CopyBuffer buffer = MakeCopyBuffer();
  const std::string folder = dir / "backup/";
  std::filesystem::create_directories(folder);
  const std::string bytes = test::PatternBytes(100000, 4);
  WriteAll(dir / "source", bytes);
  // Where the file system writes no file without a name, the copy waits under a temporary one.
  const int probe = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  const bool unnamed = probe >= 0;
  if (probe >= 0)
    ::close(probe);
  const auto onlyTemporaryNames = [&] {
    const std::vector<std::string> names = test::ListFolder(folder);
    if (unnamed) {
      EXPECT_TRUE(names.empty()) << names.front();
    }
    for (const std::string& name : names)
      EXPECT_TRUE(IsTemporaryName(name)) << name;
  };
  {
    BackupStore store(folder);
    File in = File::OpenForReading(dir / "source");
    PreparedCopy dropped = store.Prepare(in, "dropped", buffer);
    ASSERT_EQ(dropped.Result().Status, CopyStatus::Copied);
    ASSERT_TRUE(in.Rewind());
    PreparedCopy kept = store.Prepare(in, "kept", buffer);
    ASSERT_EQ(kept.Result().Status, CopyStatus::Copied);
    onlyTemporaryNames();
    dropped = PreparedCopy();
    EXPECT_EQ(store.Accept(std::move(kept), in, buffer).Status, CopyStatus::Copied);
    onlyTemporaryNames();  // accepted, but not on the disk yet
    EXPECT_TRUE(store.Commit().empty());
    // one accepted and never committed goes with the store
    ASSERT_TRUE(in.Rewind());
    EXPECT_EQ(store.Write(in, "never", buffer).Status, CopyStatus::Copied);
  }
  EXPECT_EQ(test::ListFolder(folder), std::vector<std::string>{"kept"});
  EXPECT_TRUE(ReadAll(folder + "kept") == bytes);
}

TEST(BackupStore, ANewCopyWhoseNameWasTakenSinceItWasWrittenTakesItWhole) {
  TempDir dir;
  CopyBuffer buffer = MakeCopyBuffer();
  const std::string folder = dir / "backup/";
  std::filesystem::create_directories(folder);
  WriteAll(dir / "old", "a copy moved to the new one's name");
  WriteAll(dir / "new", "the new copy");
  ASSERT_EQ(WriteCopy(folder, dir / "old", "a", buffer).Status, CopyStatus::Copied);
  {
    BackupStore store(folder);
    File in = File::OpenForReading(dir / "new");
    PreparedCopy copy = store.Prepare(in, "b", buffer);  // nothing is called "b" yet
    ASSERT_EQ(copy.Result().Status, CopyStatus::Copied);
    ASSERT_TRUE(store.Rename("a", "b"));
    ASSERT_EQ(ReadAll(folder + "b"), "a copy moved to the new one's name");
    EXPECT_EQ(store.Accept(std::move(copy), in, buffer).Status, CopyStatus::Copied);
    EXPECT_TRUE(store.Commit().empty());
  }
  // the later copy replaced the earlier, as it does under any name
  EXPECT_EQ(ReadAll(folder + "b"), "the new copy");
  EXPECT_EQ(test::ListFolder(folder), std::vector<std::string>{"b"});
}

TEST(BackupStore, CopiesWaitingToBeNamedNeverTakeTheDescriptorsTheProcessMayOpen) {
  TempDir dir;
  CopyBuffer buffer = MakeCopyBuffer();
  const std::string folder = dir / "backup/";
  std::filesystem::create_directories(folder);
  WriteAll(dir / "source", test::PatternBytes(3000, 6));
  const size_t before = test::OpenDescriptors();
  {
    // Room for far fewer descriptors than there are copies waiting for their sync.
    test::DescriptorLimit limit(before + 48);
    BackupStore store(folder);
    for (int i = 0; i < 400; ++i) {
      File in = File::OpenForReading(dir / "source");
      ASSERT_TRUE(in.IsOpen()) << i;
      ASSERT_EQ(store.Write(in, "copy" + std::to_string(i), buffer).Status, CopyStatus::Copied) << i;
    }
    EXPECT_TRUE(store.Commit().empty());
  }
  EXPECT_EQ(test::OpenDescriptors(), before);
  const std::vector<std::string> names = test::ListFolder(folder);
  ASSERT_EQ(names.size(), 400u);
  for (const std::string& name : names)
    EXPECT_TRUE(ReadAll(folder + name) == test::PatternBytes(3000, 6)) << name;
}

#if defined(__x86_64__)
// Makes this process's calls of `nr` fail with `error`; of openat, only those that ask for a file without a
// name.
bool RefuseCalls(int nr, int error) {
  const bool tmpfile = nr == __NR_openat;
  std::vector<sock_filter> code = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      // to the refusal, or past it (and past the look at the flags)
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0,
               static_cast<uint8_t>(tmpfile ? 4 : 1)),
  };
  if (tmpfile) {
    code.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])));
    code.push_back(BPF_STMT(BPF_ALU | BPF_AND | BPF_K, __O_TMPFILE));
    code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __O_TMPFILE, 0, 1));
  }
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<uint32_t>(error)));
  code.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  const sock_fprog program{static_cast<unsigned short>(code.size()), code.data()};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}
#endif

TEST(BackupStore, WhereNoFileCanBeWrittenOrLinkedWithoutANameCopiesTakeTemporaryNames) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "the refusing filter is written for x86-64";
#else
  struct Case {
    const char* What;
    int Call;
    int Error;
  };
  const Case cases[] = {
      {"no file without a name", __NR_openat, EOPNOTSUPP},
      {"a kernel without the call", __NR_openat, EISDIR},
      {"no way to link one", __NR_linkat, EPERM},
      {"/proc missing and no right to link", __NR_linkat, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    TempDir dir;
    const std::string folder = dir / "backup/";
    std::filesystem::create_directories(folder);
    WriteAll(dir / "old", "old");
    WriteAll(dir / "source", test::PatternBytes(70000, 2));
    CopyBuffer buffer = MakeCopyBuffer();
    ASSERT_EQ(WriteCopy(folder, dir / "old", "copy1", buffer).Status, CopyStatus::Copied);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!RefuseCalls(c.Call, c.Error))
        _exit(2);
      BackupStore store(folder);
      bool copied = true;
      for (const char* name : {"copy1", "copy2", "copy3"}) {
        File in = File::OpenForReading(dir / "source");
        copied = store.Write(in, name, buffer).Status == CopyStatus::Copied && copied;
      }
      _exit(copied && store.Commit().empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 2) << "the filter could not be set";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test::ListFolder(folder), (std::vector<std::string>{"copy1", "copy2", "copy3"}));
    for (const char* name : {"copy1", "copy2", "copy3"})
      EXPECT_TRUE(ReadAll(folder + name) == test::PatternBytes(70000, 2)) << name;
  }
#endif
}

TEST(BackupStore, NeverLeavesAPartialCopyInPlaceOfTheOldOneOrUnderANewName) {
  TempDir dir;
  CopyBuffer buffer = MakeCopyBuffer();
  const std::string old = "the good old copy";
  WriteAll(dir / "copy", old);
  WriteAll(dir / "source", test::PatternBytes(300000));
  for (const bool kernel : {true, false}) {
    SCOPED_TRACE(kernel ? "the kernel's copy" : "the buffer's copy");
    buffer.KernelCopies = kernel;
    test::FileSizeLimit disk(100000);
    for (const char* name : {"copy", "new"}) {
      const FileCopy copy = WriteCopy(dir.Path(), dir / "source", name, buffer);
      EXPECT_EQ(copy.Status, CopyStatus::CopyFailed) << name;
      EXPECT_EQ(copy.Error, EFBIG) << name;
    }
  }
  EXPECT_EQ(ReadAll(dir / "copy"), old);
  EXPECT_EQ(test::ListFolder(dir.Path()), (std::vector<std::string>{"copy", "source"}));
}

TEST(BackupStore, ACopyKilledHalfWayLeavesNothingUnderItsNameAndNoFileThatIsNotCleanedUp) {
  TempDir dir;
  WriteAll(dir / "source", test::PatternBytes(300000));
  WriteAll(dir / "kept", "the good old copy");
  for (const char* name : {"kept", "new"}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The size limit's signal ends the process in the middle of the copy, as a kill -9 would.
      std::signal(SIGXFSZ, SIG_DFL);
      const rlimit limit{100000, 100000};
      setrlimit(RLIMIT_FSIZE, &limit);
      CopyBuffer buffer = MakeCopyBuffer();
      WriteCopy(dir.Path(), dir / "source", name, buffer);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << name;
  }
  EXPECT_EQ(ReadAll(dir / "kept"), "the good old copy");
  EXPECT_FALSE(FileExists(dir / "new"));
  // The copy that replaces one was written under a temporary name; the new one too where the file system
  // writes no file without a name. Whatever is left is removed at the next start-up.
  std::vector<std::string> names = test::ListFolder(dir.Path());
  const std::vector<std::string> left(names.begin(), names.end() - 2);
  ASSERT_EQ(std::vector<std::string>(names.end() - 2, names.end()),
            (std::vector<std::string>{"kept", "source"}));
  ASSERT_GE(left.size(), 1u);
  ASSERT_LE(left.size(), 2u);
  for (const std::string& name : left)
    EXPECT_TRUE(IsTemporaryName(name)) << name;
  EXPECT_EQ(RemoveTemporaryFiles(File::OpenFolder(dir.Path())), left.size());
  EXPECT_EQ(test::ListFolder(dir.Path()), (std::vector<std::string>{"kept", "source"}));
}

TEST(BackupStore, TellsAnUnreadableSourceFromAnUncreatableTarget) {
  TempDir dir;
  CopyBuffer buffer = MakeCopyBuffer();
  WriteAll(dir / "source", "abc");
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
  ASSERT_EQ(symlink((dir / "source").c_str(), (dir / "link").c_str()), 0);
  struct Case {
    std::string Source;
    std::string Folder;
    std::string Name;
    CopyStatus Status;
  };
  const Case cases[] = {
      {dir / "missing", dir.Path(), "t1", CopyStatus::SourceUnreadable},
      {dir / "fifo", dir.Path(), "t2", CopyStatus::SourceUnreadable},  // must not block either
      {dir / "folder", dir.Path(), "t3", CopyStatus::SourceUnreadable},
      {dir / "source", dir / "no-such-folder/", "t4", CopyStatus::TargetUncreatable},
      {dir / "source", dir / "source/", "t5", CopyStatus::TargetUncreatable},
      // a folder in the copy's place cannot be replaced, and stays as it was
      {dir / "source", dir.Path(), "folder", CopyStatus::CopyFailed},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WriteCopy(c.Folder, c.Source, c.Name, buffer).Status, c.Status) << c.Name;
  EXPECT_EQ(test::ListFolder(dir.Path()), (std::vector<std::string>{"fifo", "folder", "link", "source"}));
  // A copy is opened by its own name only: a link in the backup folder is no copy.
  EXPECT_FALSE(BackupStore(dir.Path()).Open("link").IsOpen());
  EXPECT_TRUE(BackupStore(dir.Path()).Open("source").IsOpen());
}

TEST(BackupStore, CopiesKeepTheRwxBitsButNeverASetIdOrStickyBit) {
  TempDir dir;
  CopyBuffer buffer = MakeCopyBuffer();
  const std::string fresh = test::PatternBytes(70000, 8);
  WriteAll(dir / "source", fresh);
  // a restored script must stay executable, and a restored page readable by the web server, whatever
  // the program's own umask and whatever the damaged file's mode; a set-user-id file made by whoever can
  // write the site must not come back as a set-user-id file of the guard's user
  const mode_t mask = ::umask(077);
  const std::pair<mode_t, mode_t> cases[] = {
      {0755, 0755}, {0644, 0644}, {0640, 0640}, {04755, 0755}, {02755, 0755}, {01777, 0777}, {06711, 0711},
  };
  for (const auto& [mode, kept] : cases) {
    WriteAll(dir / "copy", test::PatternBytes(500000, 7));
    ::chmod((dir / "copy").c_str(), 0600);
    ASSERT_EQ(::chmod((dir / "source").c_str(), mode), 0);
    // over an old copy, and as a new one (made without a name, named once durable)
    const std::string newName = "new-" + std::to_string(mode);
    for (const std::string& name : {std::string("copy"), newName}) {
      const FileCopy copy = WriteCopy(dir.Path(), dir / "source", name, buffer);
      ASSERT_EQ(copy.Status, CopyStatus::Copied);
      EXPECT_EQ(copy.Bytes, fresh.size());
      EXPECT_EQ(ReadAll(dir / name), fresh);
      EXPECT_EQ(ModeOf(dir / name), kept) << std::oct << mode << " " << name;
    }
  }
  ::umask(mask);
}

TEST(BackupStore, CopiesKeepTheSourcesOwnerWhereTheProcessMayGiveFilesAway) {
  if (!MayChangeOwners())
    GTEST_SKIP() << "only root may give a file to another owner";
  TempDir dir;
  CopyBuffer buffer = MakeCopyBuffer();
  WriteAll(dir / "page.html", "page");
  ASSERT_EQ(::chown((dir / "page.html").c_str(), 33, 33), 0);  // the web server's user on Debian
  ASSERT_EQ(WriteCopy(dir.Path(), dir / "page.html", "copy", buffer).Status, CopyStatus::Copied);
  struct stat st {};
  ASSERT_EQ(stat((dir / "copy").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 33u);
  EXPECT_EQ(st.st_gid, 33u);
  // and a copy that is the same but for its owner is not the same copy
  ASSERT_EQ(::chown((dir / "copy").c_str(), 0, 0), 0);
  ASSERT_EQ(WriteCopy(dir.Path(), dir / "page.html", "copy", buffer, true).Status, CopyStatus::Copied);
  ASSERT_EQ(stat((dir / "copy").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 33u);
}

TEST(BackupStore, KeepsAnIdenticalCopyAndReplacesAnyOther) {
  TempDir dir;
  CopyBuffer buffer = MakeCopyBuffer();
  const std::string content = test::PatternBytes(200000, 3);
  WriteAll(dir / "source", content);
  ASSERT_EQ(WriteCopy(dir.Path(), dir / "source", "copy", buffer).Status, CopyStatus::Copied);
  struct stat before {};
  ASSERT_EQ(stat((dir / "copy").c_str(), &before), 0);

  const FileCopy same = WriteCopy(dir.Path(), dir / "source", "copy", buffer, true);
  EXPECT_EQ(same.Status, CopyStatus::Copied);
  EXPECT_EQ(same.Bytes, content.size());
  struct stat after {};
  ASSERT_EQ(stat((dir / "copy").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // not replaced

  // Each of these makes the copy differ from what a fresh copy would be; the refresh must replace it.
  const std::function<void()> damages[] = {
      [&] {  // one byte, same length and stamp
        std::string bytes = content;
        bytes[150000] ^= 1;
        WriteAll(dir / "copy", bytes);
        const timespec times[2] = {{0, UTIME_OMIT}, before.st_mtim};
        utimensat(AT_FDCWD, (dir / "copy").c_str(), times, 0);
      },
      [&] {  // the stamp only
        const timespec times[2] = {{0, UTIME_OMIT}, {before.st_mtim.tv_sec - 4, 0}};
        utimensat(AT_FDCWD, (dir / "copy").c_str(), times, 0);
      },
      [&] { ::chmod((dir / "copy").c_str(), 0600); },  // the permissions only
      [&] { WriteAll(dir / "copy", content.substr(1)); },
  };
  for (size_t i = 0; i < std::size(damages); ++i) {
    ASSERT_EQ(WriteCopy(dir.Path(), dir / "source", "copy", buffer).Status, CopyStatus::Copied);
    damages[i]();
    EXPECT_EQ(WriteCopy(dir.Path(), dir / "source", "copy", buffer, true).Status, CopyStatus::Copied);
    File source = File::OpenForReading(dir / "source");
    File copy = File::OpenForReading(dir / "copy");
    EXPECT_EQ(ReadAll(dir / "copy"), content) << i;
    EXPECT_EQ(copy.Opened().Permissions, source.Opened().Permissions) << i;
    EXPECT_EQ(copy.ModificationStamp(), source.ModificationStamp()) << i;
  }
}

TEST(BackupStore, ACopyOfTheSameBytesTakesTheNewStampWhereItIs) {
  // A site stamped anew (copied over itself, checked out again): the bytes are the copy's already.
  TempDir dir;
  CopyBuffer buffer = MakeCopyBuffer();
  WriteAll(dir / "source", test::PatternBytes(30000, 5));
  ASSERT_EQ(WriteCopy(dir.Path(), dir / "source", "copy", buffer).Status, CopyStatus::Copied);
  const struct stat before = [&] {
    struct stat st {};
    ::stat((dir / "copy").c_str(), &st);
    return st;
  }();
  const timespec times[2] = {{0, UTIME_OMIT}, {before.st_mtim.tv_sec + 3600, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir / "source").c_str(), times, 0), 0);
  ASSERT_EQ(::chmod((dir / "source").c_str(), 0640), 0);
  ASSERT_EQ(WriteCopy(dir.Path(), dir / "source", "copy", buffer, true).Status, CopyStatus::Copied);
  struct stat after {};
  ASSERT_EQ(::stat((dir / "copy").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // no new copy
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec + 3600);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  File source = File::OpenForReading(dir / "source");
  File copy = File::OpenForReading(dir / "copy");
  EXPECT_EQ(source.ModificationStamp(), copy.ModificationStamp());
}

TEST(BackupStore, AReplacedCopyWaitsWholeUnderATemporaryNameUntilItIsRemoved) {
  TempDir dir;
  CopyBuffer buffer = MakeCopyBuffer();
  WriteAll(dir / "source", "first version");
  ASSERT_EQ(WriteCopy(dir.Path(), dir / "source", "copy", buffer).Status, CopyStatus::Copied);
  WriteAll(dir / "source", "second version, longer");
  std::vector<std::string> discarded;
  {
    BackupStore store(dir.Path());
    store.DiscardInto(&discarded);
    File in = File::OpenForReading(dir / "source");
    ASSERT_EQ(store.Write(in, "copy", buffer, true).Status, CopyStatus::Copied);
    EXPECT_EQ(ReadAll(dir / "copy"), "first version");  // not before the commit
    EXPECT_TRUE(store.Commit().empty());
  }
  EXPECT_EQ(ReadAll(dir / "copy"), "second version, longer");
  // the old copy, whole, under a temporary name: removed later, or at the next start-up
  ASSERT_EQ(discarded.size(), 1u);
  EXPECT_TRUE(IsTemporaryName(discarded[0]));
  EXPECT_EQ(ReadAll(dir / discarded[0]), "first version");
  EXPECT_EQ(RemoveTemporaryFiles(File::OpenFolder(dir.Path())), 1u);
  EXPECT_EQ(test::ListFolder(dir.Path()), (std::vector<std::string>{"copy", "source"}));
}

TEST(Sha256, MatchesTheStandardsExamples) {
  const auto hex = [](const std::array<uint8_t, 32>& digest) {
    std::string out;
    for (const uint8_t b : digest) {
      out += "0123456789abcdef"[b >> 4];
      out += "0123456789abcdef"[b & 15];
    }
    return out;
  };
  EXPECT_EQ(hex(Sha256("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(Sha256("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // two blocks, the length in the second
  EXPECT_EQ(hex(Sha256("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(hex(Sha256(std::string(1000000, 'a'))),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(HashedBackupName, FitsOneFileNameStaysTheSameAndTellsPathsApart) {
  const std::string folder = "/var/www/site/" + std::string(240, 'd') + "/";
  const std::string a = folder + "index.html";
  const std::string b = folder + "index.htm";
  const std::string name = HashedBackupName(a);
  EXPECT_LE(name.size(), kMaxFileNameLength);
  EXPECT_EQ(name, HashedBackupName(a));  // found again from the path alone
  EXPECT_NE(name, HashedBackupName(b));
  EXPECT_EQ(name.rfind("var_www_site_ddd", 0), 0u) << name;  // readable
  EXPECT_EQ(name.find('/'), std::string::npos);
  // names that share one flat form still get names of their own
  EXPECT_NE(HashedBackupName("/a_b/c.txt"), HashedBackupName("/a/b_c.txt"));
  EXPECT_EQ(HashedBackupName("/a_b/c.txt").rfind("a_b_c.txt~", 0), 0u);
  // a character of several bytes is never cut in two
  const std::string wide = "/" + std::string(221, 'x') + "\xC3\xA9\xC3\xA9.html";
  const std::string cut = HashedBackupName(wide);
  EXPECT_EQ(cut.substr(0, cut.find('~')), std::string(221, 'x'));
}

TEST(BackupFileName, IsThePlainNameWhenItFitsAndNoOtherPathHasIt) {
  struct Case {
    std::string Path;
    bool Shared;
    bool Plain;
  };
  const std::string at255 = "/" + std::string(254, 'p');
  const Case cases[] = {
      {"/var/www/site/index.html", false, true},
      {at255, false, true},  // 255 bytes exactly: still a file name
      {at255 + "q", false, false},
      {"/var/www/site/index.html", true, false},
      {"/" + std::string(300, 'x'), false, false},
      {"/" + std::string(5000, 'y'), false, false},
  };
  for (const Case& c : cases) {
    std::string plain = c.Path;
    MakeBackupName(plain);
    const std::string name = BackupFileName(c.Path, c.Shared);
    EXPECT_LE(name.size(), kMaxFileNameLength);
    if (c.Plain) {
      EXPECT_EQ(name, plain);
    } else {
      EXPECT_EQ(name, HashedBackupName(c.Path));
      // a hashed name is never the plain name of another full path: those all begin with the root's '_'
      EXPECT_NE(name.front(), '_');
    }
  }
}

}  // namespace
}  // namespace vostrelund
