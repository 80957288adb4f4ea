// The top of each folder tree the user added: kept beside the list, and the line below which a link in the
// place of a folder is the fix's to replace.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "checker/alert_log.h"
#include "guard_fixture.h"
#include "platform/file_system.h"
#include "storage/chosen_folders.h"
#include "storage/list_file.h"

namespace vostrelund::test {
namespace {


std::string Nul(const std::vector<std::string>& folders) {
  return ChosenFoldersBytes(folders, PathStyle::Posix());
}

class ChosenTree : public GuardTest {
 protected:
  void SetUp() override {
    Options().UseLog = true;
    Options().CheckDates = true;
    Options().CheckData = true;
    AppendToLog(Options().LogPath, "");
  }
  std::string ChosenFile() const { return Data.Locations().ChosenFoldersFile; }
  // The test's folders as the guard stores them: real paths, with no link in them.
  std::string Real(const std::string& relative) const { return RealFolderPath(Root / relative); }
  std::string Outside = Root / "outside/";  // someone else's files, which the site must never reach
};

// A site whose only files lie three levels below the folder the user chose; a link replaces one level,
// pointing at a copy of the tree elsewhere that holds a defaced page.
struct LinkCase {
  const char* Replaced;  // under the site
  std::vector<std::string> Damaged;
};

void PrintTo(const LinkCase& c, std::ostream* out) {
  *out << "site/" << c.Replaced;
}

class LinkBelowTheChosenFolder : public ChosenTree, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkBelowTheChosenFolder, IsReplacedAndThePageRestoredFromItsCopy) {
  const LinkCase& c = GetParam();
  const std::vector<std::string> files = {"a/b/c/page.html", "a/b/c/style.css"};
  for (const std::string& file : files) {
    SiteFile(file, "site " + file);
    std::filesystem::create_directories(std::filesystem::path(Outside + file).parent_path());
    WriteAll(Outside + file, "defaced " + file);
    if (MayChangeOwners()) {
      ASSERT_EQ(chown((Outside + file).c_str(), kNobody, kNobody), 0);
    }
  }
  AddTree(Site);
  // As after a restart: the list and the chosen folders come back from their files.
  Data.LoadFileList();
  const std::map<std::string, std::string> outsideBefore = Snapshot(Outside);
  const std::string replaced = Site + c.Replaced;
  RemoveTree(replaced);
  ASSERT_EQ(symlink((Outside + c.Replaced).c_str(), replaced.c_str()), 0);

  CheckNow();
  std::vector<std::string> expected;
  for (const std::string& file : c.Damaged)
    expected.push_back(Site + file + " - Doesn't exist");
  EXPECT_EQ(SortedAlerts(), expected);
  Guard.RunFix();

  EXPECT_EQ(Snapshot(Outside), outsideBefore);  // nothing written, created or removed there
  EXPECT_FALSE(S_ISLNK(StatOf(replaced).st_mode));
  for (const std::string& file : c.Damaged) {
    EXPECT_EQ(History(Site + file), "Doesn't exist (fixed)") << file;
    EXPECT_EQ(ReadAll(Site + file), ReadAll(BackupOf(Site + file))) << file;
    EXPECT_EQ(ReadAll(Site + file), "site " + file) << file;
  }
  CheckNow();
  EXPECT_TRUE(AlertWindow.Rows.empty());
}

INSTANTIATE_TEST_SUITE_P(AtEveryLevel, LinkBelowTheChosenFolder,
                         ::testing::Values(
                             // the chosen folder's child, with no file of its own
                             LinkCase{"a", {"a/b/c/page.html", "a/b/c/style.css"}},
                             LinkCase{"a/b", {"a/b/c/page.html", "a/b/c/style.css"}},
                             // the files' own folder
                             LinkCase{"a/b/c", {"a/b/c/page.html", "a/b/c/style.css"}},
                             LinkCase{"a/b/c/page.html", {"a/b/c/page.html"}}));

// The user chose site/a/; the site replaces site/ itself. Whatever the chosen folders' file says, even
// the root, a level above the user's choice is not the guard's to replace.
TEST_F(ChosenTree, ALevelAboveTheChosenFolderIsNeverReplaced) {
  const struct {
    const char* Name;
    bool RootInTheFile;
  } cases[] = {{"as chosen", false}, {"the root added to the file", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TempDir root;
    const std::string site = root / "site/";
    const std::string outside = root / "outside/";
    for (const std::string& base : {site, outside}) {
      std::filesystem::create_directories(base + "a/b");
      WriteAll(base + "a/b/page.html", base == site ? "site page" : "defaced page");
    }
    AddTree(site + "a");
    const std::string realSite = RealFolderPath(site);
    if (c.RootInTheFile) {
      WriteAll(ChosenFile(), ReadAll(ChosenFile()) + Nul({"/"}));
      Data.LoadFileList();
    }
    const std::map<std::string, std::string> outsideBefore = Snapshot(outside);
    RemoveTree(site);
    ASSERT_EQ(symlink(outside.c_str(), (root / "site").c_str()), 0);

    CheckNow();
    EXPECT_EQ(SortedAlerts(), std::vector<std::string>{realSite + "a/b/page.html - Doesn't exist"});
    Guard.RunFix();

    EXPECT_TRUE(S_ISLNK(StatOf(root / "site").st_mode));
    EXPECT_EQ(Snapshot(outside), outsideBefore);
    EXPECT_EQ(History(realSite + "a/b/page.html"), "Doesn't exist");

    // the next case starts from an empty list
    Config.Selected = {0};
    Dialogs.Answers = {true};
    Commands.RemoveSelected();
    ASSERT_TRUE(Data.Files().Empty());
  }
}

TEST_F(ChosenTree, SurviveAReloadAndGoWithTheirLastRow) {
  SiteFile("a/b/page.html", "page");
  const std::string other = Root / "other/";
  std::filesystem::create_directories(other + "x");
  WriteAll(other + "x/one.html", "one");
  WriteAll(Root / "alone.html", "added by itself");
  AddTree(Site);
  AddTree(other);
  Watch({Root / "alone.html"});
  EXPECT_TRUE(Dialogs.Errors.empty());

  const std::vector<std::string> both = {Real("other"), Real("site")};
  EXPECT_EQ(ReadAll(ChosenFile()), Nul(both));
  // the list file is the rows and nothing else
  std::string rows;
  for (const WatchedFile& row : Data.Files().Rows())
    AppendListRow(rows, row, PathStyle::Posix());
  EXPECT_EQ(ReadAll(Data.Locations().ListFile), rows);

  Data.ChosenTrees().Clear();
  Data.LoadFileList();
  EXPECT_EQ(
      std::vector<std::string>(Data.ChosenTrees().Folders().begin(), Data.ChosenTrees().Folders().end()),
      both);
  EXPECT_EQ(Data.ChosenTrees().ReadError(), 0);

  // The other tree's last row goes, and its folder with it; the lone file never had one.
  const WatchList& list = Data.Files();
  for (size_t i = 0; i < list.Size(); ++i) {
    if (list.FullPath(i) == Real("other") + "x/one.html")
      Config.Selected = {i};
  }
  ASSERT_EQ(Config.Selected.size(), 1u);
  Dialogs.Answers = {true};
  Commands.RemoveSelected();
  EXPECT_EQ(ReadAll(ChosenFile()), Nul({Real("site")}));
  Data.LoadFileList();
  EXPECT_EQ(
      std::vector<std::string>(Data.ChosenTrees().Folders().begin(), Data.ChosenTrees().Folders().end()),
      std::vector<std::string>{Real("site")});
}

TEST_F(ChosenTree, AFileThatCannotBeReadIsNeverWrittenOver) {
  SiteFile("a/page.html", "page");
  AddTree(Site);
  const std::string written = ReadAll(ChosenFile());
  ASSERT_EQ(written, Nul({Real("site")}));
  ASSERT_EQ(chmod(ChosenFile().c_str(), 0), 0);
  {
    WithoutRootOverrides asAnyUser;
    Data.LoadFileList();
  }
  EXPECT_EQ(Data.ChosenTrees().ReadError(), EACCES);
  EXPECT_EQ(
      std::vector<std::string>(Data.ChosenTrees().Folders().begin(), Data.ChosenTrees().Folders().end()),
      std::vector<std::string>());

  // Another tree is added and the list saved: the file stays as it was.
  std::filesystem::create_directories(Root / "other");
  WriteAll(Root / "other/one.html", "one");
  AddTree(Root / "other");
  EXPECT_TRUE(Dialogs.Errors.empty());
  ASSERT_EQ(chmod(ChosenFile().c_str(), 0600), 0);
  EXPECT_EQ(ReadAll(ChosenFile()), written);

  // Read whole again, it takes the next tree.
  Data.LoadFileList();
  EXPECT_EQ(Data.ChosenTrees().ReadError(), 0);
  AddTree(Root / "other");
  EXPECT_EQ(ReadAll(ChosenFile()), Nul({Real("other"), Real("site")}));
}

TEST(ChosenFoldersFile, AMissingFileIsToldApartFromOneThatCannotBeRead) {
  TempDir root;
  std::vector<std::string> folders = {"left over"};
  EXPECT_EQ(ReadChosenFoldersFile(root / "none", PathStyle::Posix(), folders), ENOENT);
  EXPECT_TRUE(folders.empty());
  std::filesystem::create_directories(root / "folder");
  EXPECT_EQ(ReadChosenFoldersFile(root / "folder", PathStyle::Posix(), folders), EISDIR);
}

TEST(ChosenFoldersFile, KeepsOnlyWholeEntriesThatCanBeATreesTop) {
  TempDir root;
  const std::string path = root / "trees";
  const std::string good = "/srv/www/site/";
  // A cut inside the last entry never leaves a shorter folder behind: it has no terminator.
  const std::string bytes =
      Nul({"/", "srv/relative/", "/srv/../etc/", "/srv/./www/", "/srv//www/", "/srv/www", "", good}) +
      "/srv/www/";
  WriteAll(path, bytes);
  std::vector<std::string> folders;
  EXPECT_EQ(ReadChosenFoldersFile(path, PathStyle::Posix(), folders), 0);
  EXPECT_EQ(folders, std::vector<std::string>{good});

  ChosenFolders trees;
  for (const char* refused : {"/", "srv/", "/srv/../", "/srv//x/", "/srv/x"})
    EXPECT_FALSE(trees.Add(refused)) << refused;
  EXPECT_TRUE(trees.Folders().empty());
}

TEST(ChosenFolders, CountOnlyForTheRowsTheyHold) {
  WatchList list;
  list.Insert({"page.html", "/srv/www/site/a/b/", "0 KB", ""});
  list.Insert({"lone.html", "/srv/other/deep/", "0 KB", ""});
  list.Insert({"top.html", "/srv/old/", "0 KB", ""});
  list.Insert({"under.html", "/srv/old/x/y/", "0 KB", ""});
  ChosenFolders trees;
  ASSERT_TRUE(trees.Add("/srv/www/site/"));
  ASSERT_TRUE(trees.Add("/srv/old/x/"));
  const auto top = [&](std::string_view folder) { return trees.TreeTopLength(list, folder); };
  EXPECT_EQ(top("/srv/www/site/a/b/"), std::string("/srv/www/site/").size());
  // a row no chosen folder holds: its own folder, as before
  EXPECT_EQ(top("/srv/other/deep/"), std::string("/srv/other/deep/").size());
  // a row of the list higher up than the chosen folder still sets the top
  EXPECT_EQ(top("/srv/old/x/y/"), std::string("/srv/old/").size());
}

}  // namespace
}  // namespace vostrelund::test
