#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "guard_fixture.h"
#include "platform/file_system.h"
#include "storage/folder_walk.h"

namespace vostrelund::test {
namespace {

// Folder names of a level: long enough that 1,500 levels make a path beyond what the system takes in one
// call.
std::vector<std::string> Levels(size_t depth) {
  return std::vector<std::string>(depth, "lvl");
}

// A page at each of these depths of one chain of folders under `base`; returns their paths.
std::vector<std::string> DeepPages(const std::string& base, const std::vector<size_t>& depths) {
  std::vector<std::string> pages;
  for (const size_t depth : depths)
    pages.push_back(MakeDeepFile(base, Levels(depth), "p" + std::to_string(depth) + ".html",
                                 "page " + std::to_string(depth)));
  return pages;
}

std::string LevelPath(const std::string& base, size_t depth) {
  std::string path = base;
  for (size_t i = 0; i < depth; ++i)
    path += "lvl/";
  return path;
}

// Links to the machine's files in a folder of any depth.
void PlantLinks(const std::string& folder) {
  const File open = File::OpenFolderNoLinks(folder);
  ASSERT_TRUE(open.IsOpen()) << folder.size();
  ASSERT_EQ(symlinkat("/etc", open.Descriptor(), "etc"), 0);
  ASSERT_EQ(symlinkat("/etc/passwd", open.Descriptor(), "passwd.html"), 0);
}

// The rows' paths, sorted.
std::vector<std::string> RowPaths(const WatchList& list) {
  std::vector<std::string> paths;
  for (size_t i = 0; i < list.Size(); ++i)
    paths.push_back(list.FullPath(i));
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Paths with each run of levels written as its count ("lvl/*1500/"), for failure messages that can be read.
std::vector<std::string> Abbreviated(std::vector<std::string> paths) {
  for (std::string& path : paths) {
    std::string shorter;
    for (size_t at = 0; at < path.size();) {
      size_t run = 0;
      while (path.compare(at + 4 * run, 4, "lvl/") == 0)
        ++run;
      if (run > 1) {
        shorter += "lvl/*" + std::to_string(run) + "/";
        at += 4 * run;
      } else {
        shorter += path[at++];
      }
    }
    path = shorter;
  }
  return paths;
}

// The number of folder levels the walk keeps open: the default, and so few that the way back up is opened
// again level after level.
class DeepTree : public GuardTest, public ::testing::WithParamInterface<size_t> {};

// The walk used to hold one descriptor per level: under the usual session limit of 1,024 the pages below
// level ~1,020 were not added.
TEST_P(DeepTree, EveryPageOfA1500LevelTreeBecomesARowUnderTheSessionLimit) {
  std::vector<std::string> pages = DeepPages(Site, {0, 1, 63, 64, 65, 700, 1100, 1500});
  // a side branch deep down, walked after the way back up from the bottom
  std::vector<std::string> side = Levels(1200);
  side.push_back("side");
  pages.push_back(MakeDeepFile(Site, side, "s.html", "side"));
  std::sort(pages.begin(), pages.end());
  // links deep down are passed over, as at the top
  PlantLinks(Site);
  PlantLinks(LevelPath(Site, 900));
  Editor.SetHeldFolderLevels(GetParam());
  {
    DescriptorLimit limit(1024);
    AddTree(Site);
  }
  EXPECT_TRUE(Dialogs.Errors.empty()) << Abbreviated({Dialogs.Errors.front().Text})[0];
  EXPECT_EQ(Abbreviated(RowPaths(Data.Files())), Abbreviated(pages));
  for (const std::string& page : pages)
    EXPECT_EQ(ReadAll(BackupOf(page)), ReadAllDeep(page)) << Abbreviated({page})[0];
}

INSTANTIATE_TEST_SUITE_P(HeldLevels, DeepTree, ::testing::Values(kHeldFolderLevels, size_t{4}));

class DeepTreeGuard : public GuardTest {};

TEST_F(DeepTreeGuard, CheckPassAndBackupNowHandleRows1500And5000LevelsDeep) {
  DescriptorLimit limit(1024);
  std::vector<std::string> pages = DeepPages(Site, {1500, 5000});
  std::sort(pages.begin(), pages.end());
  AddTree(Site);
  ASSERT_EQ(Abbreviated(RowPaths(Data.Files())), Abbreviated(pages));
  CheckNow();
  for (const std::string& page : pages)
    EXPECT_EQ(History(page), "Checked (OK)") << Abbreviated({page})[0];
  EXPECT_TRUE(AlertWindow.Rows.empty());

  // the deepest page changes: the check tells it, and Backup now makes it the reference
  const std::string changed = MakeDeepFile(Site, Levels(5000), "p5000.html", "changed page");
  ASSERT_EQ(changed, pages[0]);
  Options().CheckData = true;
  CheckNow();
  ASSERT_EQ(AlertWindow.Rows.size(), 1u);
  EXPECT_EQ(AlertWindow.Rows[0].Path, changed);
  Guard.RunBackupNow();
  EXPECT_EQ(History(changed), "Backup (OK)");
  EXPECT_EQ(ReadAll(BackupOf(changed)), "changed page");
  EXPECT_TRUE(Dialogs.Errors.empty());
}

// The lines of an error message: each path it names, without the reason.
std::vector<std::string> NamedPaths(const std::string& text) {
  std::vector<std::string> paths;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (const size_t colon = line.rfind(": /"); colon != std::string::npos)
      line.erase(0, colon + 2);
    if (const size_t reason = line.rfind(" ("); reason != std::string::npos)
      paths.push_back(line.substr(0, reason));
  }
  return paths;
}

// Descriptors running out below the levels the walk holds: the folder that could not be opened is named,
// and every page is either a row or under a folder the message names. Nothing goes without a word.
TEST_F(DeepTreeGuard, DescriptorsRunningOutAtADeepLevelAreToldByName) {
  std::vector<size_t> depths;
  for (size_t depth = 0; depth <= 120; depth += 10)
    depths.push_back(depth);
  const std::vector<std::string> pages = DeepPages(Site, depths);
  {
    DescriptorLimit limit(OpenDescriptors() + 40);
    AddTree(Site);
  }
  ASSERT_EQ(Dialogs.Errors.size(), 1u);
  const std::string& text = Dialogs.Errors[0].Text;
  EXPECT_NE(text.find("(Too many open files)"), std::string::npos) << text;
  const std::vector<std::string> named = NamedPaths(text);
  const std::vector<std::string> rows = RowPaths(Data.Files());
  EXPECT_TRUE(std::find(rows.begin(), rows.end(), pages[0]) != rows.end());
  for (const std::string& page : pages) {
    const bool row = std::find(rows.begin(), rows.end(), page) != rows.end();
    const bool told = std::any_of(named.begin(), named.end(),
                                  [&](const std::string& path) { return page.rfind(path, 0) == 0; });
    EXPECT_TRUE(row != told) << Abbreviated({page})[0] << ": row " << row << ", told " << told << "\n"
                             << Abbreviated({text})[0];
  }
}

// A folder the walk let go of is opened again by name, and must be the folder it walked: one replaced in
// the meantime, by another folder or by a link, is told and nothing of what stands there now is read.
TEST(FolderWalk, AFolderReplacedBeforeItIsOpenedAgainIsToldAndNotWalked) {
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "replaced by a link" : "replaced by a folder");
    TempDir root;
    const std::string site = root / "site/";
    // two folders in b: whichever comes first, b is opened again for the other
    MakeDeepFile(site, {"a", "b", "c"}, "page.html", "p");
    MakeDeepFile(site, {"a", "b", "d"}, "page.html", "p");
    const std::string other = MakeDeepFile(site, {}, "other.html", "o");
    std::vector<std::string> seen;
    std::vector<Status> failures;
    const FolderTreeVisitor visitor{
        [&](const File&, const std::string& name, const std::string& path) {
          seen.push_back(path + name);
          if (name != "page.html")
            return;
          // while the walk is at the bottom, holding the top and c (or d) only
          ASSERT_EQ(rename((site + "a").c_str(), (root / "moved").c_str()), 0);
          MakeDeepFile(root / "planted/", {"b"}, "planted.html", "x");
          if (link)
            ASSERT_EQ(symlink((root / "planted").c_str(), (site + "a").c_str()), 0);
          else
            ASSERT_EQ(rename((root / "planted").c_str(), (site + "a").c_str()), 0);
        },
        [&](Status failure) { failures.push_back(std::move(failure)); }};
    WalkFolderTree(File::OpenFolderNoLinks(site), site, '/', visitor, 2);
    ASSERT_EQ(seen.size(), 2u);
    std::sort(seen.begin(), seen.end());
    EXPECT_TRUE(seen[0] == site + "a/b/c/page.html" || seen[0] == site + "a/b/d/page.html") << seen[0];
    EXPECT_EQ(seen[1], other);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].ToString(),
              site + (link ? "a/ (Not a directory)" : "a/ (replaced while it was read)"));
  }
}

}  // namespace
}  // namespace vostrelund::test
