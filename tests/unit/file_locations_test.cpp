/*
 * Checks where FileLocations puts the program's own files for an executable path, in Windows and
 * POSIX forms, and how AutostartEntry writes, quotes and removes its desktop entry and chooses the
 * command it starts. FromExecutable is checked only through the four fields it fills. The
 * AutostartEntry cases run against fresh TempDir folders and test::ReadAll, so each one starts
 * with no entry on disk.
 */
#include "storage/file_locations.h"

#include <gtest/gtest.h>

namespace vostrelund {
namespace {

TEST(FileLocations, FollowTheExecutableInBothForms) {
  struct Case {
    const char* Executable;
    PathStyle Style;
    const char* Folder;
    const char* Settings;
    const char* List;
    const char* Backup;
  };
  // Two cases put the executable at a root ("E:\\" and "/"), where the folder is the bare root, so
  // the file names must follow it without a doubled separator. Backup always ends in the style's
  // separator, as every folder here does.
  const Case cases[] = {
      {"D:\\Tools\\Site\\watch.exe", PathStyle::Windows(), "D:\\Tools\\Site\\",
       "D:\\Tools\\Site\\vostrelund.ini", "D:\\Tools\\Site\\vostrelund.dta", "D:\\Tools\\Site\\Backup\\"},
      {"E:\\watch.exe", PathStyle::Windows(), "E:\\", "E:\\vostrelund.ini", "E:\\vostrelund.dta",
       "E:\\Backup\\"},
      {"/opt/guard/vostrelund", PathStyle::Posix(), "/opt/guard/", "/opt/guard/vostrelund.ini",
       "/opt/guard/vostrelund.dta", "/opt/guard/Backup/"},
      {"/vostrelund", PathStyle::Posix(), "/", "/vostrelund.ini", "/vostrelund.dta", "/Backup/"},
  };
  for (const Case& c : cases) {
    const FileLocations at = FileLocations::FromExecutable(c.Executable, c.Style);
    EXPECT_EQ(at.ProgramFolder, c.Folder);
    EXPECT_EQ(at.SettingsFile, c.Settings);
    EXPECT_EQ(at.ListFile, c.List);
    EXPECT_EQ(at.BackupFolder, c.Backup);
  }
}

}  // namespace
}  // namespace vostrelund

#include <sys/stat.h>

#include "storage/autostart.h"

#include <filesystem>
#include "test_support.h"

namespace vostrelund {
namespace {

TEST(AutostartEntry, IsWrittenWithTheQuotedExecutableAndRemovedAgain) {
  test::TempDir dir;
  const AutostartEntry entry(dir / "xdg/autostart");
  ASSERT_TRUE(entry.Set("/opt/site guard/vostrelund"));
  EXPECT_EQ(entry.Path(), dir / "xdg/autostart/Vostrelund.desktop");
  EXPECT_EQ(test::ReadAll(entry.Path()),
            "[Desktop Entry]\nType=Application\nName=Vostrelund\nComment=Keeps a web site's files intact\n"
            "Exec=\"/opt/site guard/vostrelund\"\nTerminal=false\n");
  // Masking with 0777 drops the file type and set-id bits, so only the read and write rights are
  // compared.
  struct stat st {};
  ASSERT_EQ(stat(entry.Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // every session reads it
  entry.Remove();
  EXPECT_TRUE(test::ListFolder(dir / "xdg/autostart").empty());
  // By now the folder is empty, so this checks only that a second Remove does not fail the test.
  entry.Remove();  // a missing entry is no error
}

TEST(AutostartEntry, QuotesWhatTheExecKeyWouldOtherwiseTakeApart) {
  // The expected texts are C++ literals, so every backslash in them is doubled once more. For
  // example "100%" must come out as "100%%", and the whole path is wrapped in double quotes.
  EXPECT_EQ(AutostartEntry::ExecLine("/a b/v"), "\"/a b/v\"");
  EXPECT_EQ(AutostartEntry::ExecLine("/x$y/`q`/\"z\"/100%/b\\s"),
            "\"/x\\\\$y/\\\\`q\\\\`/\\\\\"z\\\\\"/100%%/b\\\\\\\\s\"");
}

TEST(AutostartEntry, AFolderThatCannotBeMadeRefusesTheEntry) {
  test::TempDir dir;
  test::WriteAll(dir / "file", "x");
  // The entry's folder would have to be made under a plain file, so creating it fails and Set
  // returns false.
  EXPECT_FALSE(AutostartEntry(dir / "file/autostart").Set("/v"));
}

}  // namespace
}  // namespace vostrelund

namespace vostrelund {
namespace {

TEST(AutostartEntry, StartsTheLauncherOfACopyThatOneKeeps) {
  test::TempDir dir;
  const std::string copy = dir / "vostrelund";
  test::WriteAll(copy, "program");
  test::WriteAll(dir / "launcher", "#!/bin/sh\n");
  ASSERT_EQ(::chmod((dir / "launcher").c_str(), 0755), 0);
  test::WriteAll(dir / "not-executable", "x");
  // Going by these cases, the marker counts only when it holds one absolute path to an executable
  // file, with or without a final newline. A relative path, a missing or non-executable file, or a
  // second line all fall back to the copy's own path.
  const std::pair<std::string, std::string> cases[] = {
      {"", copy},  // no marker: a copy of its own, started by its own path
      {dir / "launcher" + "\n", dir / "launcher"},
      {dir / "launcher", dir / "launcher"},
      {"relative/launcher\n", copy},
      {dir / "missing\n", copy},
      {dir / "not-executable\n", copy},
      {dir / "launcher" + "\nsecond line\n", copy},
  };
  for (const auto& [marker, expected] : cases) {
    // Removed on every pass, so the empty-marker case never sees the previous case's file.
    std::filesystem::remove(dir / "vostrelund.launcher");
    if (!marker.empty())
      test::WriteAll(dir / "vostrelund.launcher", marker);
    EXPECT_EQ(AutostartEntry::CommandFor(copy), expected) << marker;
  }
}

}  // namespace
}  // namespace vostrelund
