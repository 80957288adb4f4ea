#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "guard_fixture.h"
#include "platform/file_system.h"
#include "storage/folder_walk.h"
#include "storage/list_file.h"

namespace vostrelund::test {
namespace {

using Message = RecordingDialogs::Message;

class AddFiles : public GuardTest {};

TEST_F(AddFiles, MakesABackupCopyAndARowForEachChosenFileAndSavesTheList) {
  const std::string index = SiteFile("index.html", std::string(1024, 'i'));
  const std::string logo = SiteFile("img/logo.gif", std::string(1023, 'g'));
  const std::string about = SiteFile("About.html", "");
  Watch({index, logo, about});

  EXPECT_EQ(Table(),
            (std::vector<std::string>{about + " | 0 KB | Not checked", index + " | 2 KB | Not checked",
                                      logo + " | 0 KB | Not checked"}));
  for (const std::string& path : {index, logo, about})
    EXPECT_EQ(ReadAll(BackupOf(path)), ReadAll(path));
  EXPECT_EQ(ReadAll(Data.BackupPath(logo)), std::string(1023, 'g'));
  EXPECT_NE(BackupOf(logo).find("Backup/_"), std::string::npos);
  // the list file holds the rows, and the timer runs again
  WatchList saved(ByteOrder());
  ASSERT_TRUE(ReadListFile(Data.Locations().ListFile, saved).IsOk());
  EXPECT_EQ(saved.Rows(), Data.Files().Rows());
  EXPECT_EQ(Status.Panels[kFileCountPanel], " 3 file(s)");
  EXPECT_TRUE(MainTimer.Active);
  EXPECT_EQ(MainTimer.Stops, 1);
  EXPECT_GE(Config.IconRefreshes, 1);
  EXPECT_TRUE(Dialogs.Errors.empty());
}

TEST_F(AddFiles, AddingAWatchedFileAgainLeavesOneRowWithAFreshCopy) {
  const std::string page = SiteFile("index.html", "old");
  const std::string twin = SiteFile("Index.html", "twin");  // another file on a case-sensitive file system
  Watch({page, twin});
  Data.Files().SetActionHistory(1, "Checked (OK)");
  WriteAll(page, std::string(3000, 'n'));
  Watch({page});
  EXPECT_EQ(Table(),
            (std::vector<std::string>{twin + " | 0 KB | Not checked", page + " | 3 KB | Not checked"}));
  EXPECT_EQ(ReadAll(BackupOf(page)), std::string(3000, 'n'));
}

TEST_F(AddFiles, ACancelledChooserChangesNothingAndDoesNotRewriteTheList) {
  Watch({SiteFile("a.html", "a")});
  const auto written = IdentityOf(Data.Locations().ListFile);
  ASSERT_TRUE(written);
  const uint64_t revision = Data.Files().Revision();
  Watch({});  // the chooser cancelled
  EXPECT_EQ(Data.Files().Revision(), revision);
  EXPECT_EQ(IdentityOf(Data.Locations().ListFile), written);
  EXPECT_TRUE(MainTimer.Active);
  EXPECT_EQ(Status.Panels[kFileCountPanel], " 1 file(s)");
}

TEST_F(AddFiles, AnUnreadableFileIsReportedAndTheOthersAreAdded) {
  const std::string a = SiteFile("a.html", "a");
  const std::string c = SiteFile("c.html", "c");
  ASSERT_EQ(mkfifo((Site + "b.pipe").c_str(), 0600), 0);
  Watch({a, Site + "b.pipe", Site + "gone.html", c});
  // one message for the operation, each file with its reason
  EXPECT_EQ(Dialogs.Errors, (std::vector<Message>{{"Error: These files and folders were not added:\n" + Site +
                                                       "b.pipe (Invalid argument)\n" + Site +
                                                       "gone.html (No such file or directory)",
                                                   "Add files failed"}}));
  EXPECT_EQ(Table(), (std::vector<std::string>{a + " | 0 KB | Not checked", c + " | 0 KB | Not checked"}));
}

TEST_F(AddFiles, WithoutABackupFolderNothingIsAddedAndEveryFileIsNamed) {
  const std::string a = SiteFile("a.html", "a");
  const std::string b = SiteFile("b.html", "b");
  std::filesystem::remove_all(Data.Locations().BackupFolder);
  Watch({a, b});
  EXPECT_EQ(Dialogs.Errors,
            (std::vector<Message>{{"Error: These files and folders were not added:\n" + a +
                                       " (Unable to create backup file: No such file or directory)\n" + b +
                                       " (Unable to create backup file: No such file or directory)",
                                   "Add files failed"}}));
  EXPECT_TRUE(Data.Files().Empty());
  EXPECT_TRUE(MainTimer.Active);
  EXPECT_EQ(ReadAll(Data.Locations().ListFile), "");  // rewritten all the same
}

TEST_F(AddFiles, AFailedCopyLeavesTheOldBackupAndAddsNoRow) {
  const std::string big = SiteFile("big.bin", PatternBytes(300000));
  const std::string small = SiteFile("small.txt", "small");
  Watch({big});
  const std::string old = ReadAll(BackupOf(big));
  WriteAll(big, PatternBytes(300000, 9));
  Data.Files().SetActionHistory(0, "Checked (OK)");
  {
    FileSizeLimit disk(100000);  // the disk fills up during the copy
    Watch({big, small});
  }
  EXPECT_EQ(Dialogs.Errors,
            (std::vector<Message>{
                {"Error: Unable to create backup file: " + big + " (File too large)", "Add files failed"}}));
  EXPECT_EQ(ReadAll(BackupOf(big)), old);
  // The old row went before the copy was tried, as the row of any re-add; the next file is added.
  EXPECT_EQ(Table(), std::vector<std::string>{small + " | 0 KB | Not checked"});
  // and no temporary file is left behind
  std::vector<std::string> copies = {std::filesystem::path(BackupOf(big)).filename().string(),
                                     std::filesystem::path(BackupOf(small)).filename().string()};
  std::sort(copies.begin(), copies.end());
  EXPECT_EQ(ListFolder(Data.Locations().BackupFolder), copies);
}

TEST_F(AddFiles, TwoFilesWithOneFlatNameEachGetACopyOfTheirOwn) {
  const std::string first = SiteFile("a_b/c.txt", "first");
  const std::string second = SiteFile("a/b_c.txt", "second");
  Watch({first});
  const std::string plain = Data.Locations().BackupFolder + Data.Files().BackupName(0);
  EXPECT_EQ(ReadAll(plain), "first");
  Data.Files().SetActionHistory(0, "Checked (OK)");
  Watch({second});
  EXPECT_TRUE(Dialogs.Errors.empty());
  EXPECT_EQ(Table(),
            (std::vector<std::string>{second + " | 0 KB | Not checked", first + " | 0 KB | Checked (OK)"}));
  // the first file's copy moved to a name of its own; the flat name is nobody's now
  EXPECT_EQ(BackupOf(first), Data.Locations().BackupFolder + HashedBackupName(first));
  EXPECT_EQ(BackupOf(second), Data.Locations().BackupFolder + HashedBackupName(second));
  EXPECT_EQ(ReadAll(BackupOf(first)), "first");
  EXPECT_EQ(ReadAll(BackupOf(second)), "second");
  EXPECT_FALSE(FileExists(plain));
  CheckNow();
  EXPECT_EQ(History(first), "Checked (OK)");
  EXPECT_EQ(History(second), "Checked (OK)");
  // found again from the list alone
  Data.LoadFileList();
  EXPECT_EQ(ReadAll(BackupOf(second)), "second");

  // when the clash goes, the copy left takes its plain name again
  Config.Selected = {1};
  Dialogs.Answers = {true};
  Commands.RemoveSelected();
  EXPECT_EQ(Table(), std::vector<std::string>{second + " | 0 KB | Checked (OK)"});
  EXPECT_EQ(BackupOf(second), plain);
  EXPECT_EQ(ReadAll(plain), "second");
  EXPECT_EQ(ListFolder(Data.Locations().BackupFolder), std::vector<std::string>{Data.Files().BackupName(0)});
}

TEST_F(AddFiles, FilesWhoseOtherCopyCannotMoveAreRefusedInOneMessage) {
  const std::string first = SiteFile("a_b/c.txt", "first");
  const std::string second = SiteFile("a/b_c.txt", "second");
  const std::string third = SiteFile("x_y/z.txt", "third");
  const std::string fourth = SiteFile("x/y_z.txt", "fourth");
  Watch({first, third});
  // Something the guard will not overwrite where the watched files' copies would have to move.
  for (const std::string& path : {first, third})
    std::filesystem::create_directories(Data.Locations().BackupFolder + HashedBackupName(path) + "/keep");
  Watch({second, fourth});
  EXPECT_EQ(
      Dialogs.Errors,
      (std::vector<Message>{{"Error: These files would share a backup copy with another watched file and "
                             "were not added:\n" +
                                 second + "\n" + fourth,
                             "Add files failed"}}));
  EXPECT_EQ(Table(),
            (std::vector<std::string>{first + " | 0 KB | Not checked", third + " | 0 KB | Not checked"}));
  EXPECT_EQ(ReadAll(BackupOf(first)), "first");
  EXPECT_EQ(ReadAll(BackupOf(third)), "third");
}

TEST_F(AddFiles, FilesUnreadAndUncopiedAreNamedInOneMessageAndTheOthersAdded) {
  const std::string a = SiteFile("a.html", "a");
  const std::string c = SiteFile("c.html", "c");
  // Something holds the name a's copy should take.
  std::filesystem::create_directories(Data.BackupPath(a) + "/keep");
  Watch({a, Site + "gone.html", c});
  EXPECT_EQ(Dialogs.Errors, (std::vector<Message>{{"Error: These files and folders were not added:\n" + Site +
                                                       "gone.html (No such file or directory)\n" + a +
                                                       " (Unable to create backup file: Is a directory)",
                                                   "Add files failed"}}));
  EXPECT_EQ(Table(), std::vector<std::string>{c + " | 0 KB | Not checked"});
  EXPECT_EQ(ReadAll(BackupOf(c)), "c");
  EXPECT_EQ(ListFolder(Data.Locations().BackupFolder).size(),
            2u);  // c's copy and the folder: nothing left over
}

class AddFolder : public GuardTest {};

TEST_F(AddFolder, AddsEveryRegularFileOfEveryLevelAndSavesTheList) {
  SiteFile("index.html", "home");
  SiteFile(".htaccess", "deny");
  SiteFile("img/logo.gif", "gif");
  SiteFile("img/icons/a.png", "png");
  std::filesystem::create_directories(Site + "empty");
  ASSERT_EQ(mkfifo((Site + "queue").c_str(), 0600), 0);
  ASSERT_EQ(symlink((Site + "img").c_str(), (Site + "loop").c_str()), 0);  // a linked folder is not walked
  // a link to a file is passed over too: its target may be anything on the machine
  ASSERT_EQ(symlink((Site + "index.html").c_str(), (Site + "home.html").c_str()), 0);
  AddTree(Root / "site");  // as the chooser gives it: no trailing separator

  std::vector<std::string> table = Table();
  std::sort(table.begin(), table.end());
  EXPECT_EQ(table,
            (std::vector<std::string>{
                Site + ".htaccess | 0 KB | Not checked", Site + "img/icons/a.png | 0 KB | Not checked",
                Site + "img/logo.gif | 0 KB | Not checked", Site + "index.html | 0 KB | Not checked"}));
  EXPECT_EQ(ReadAll(BackupOf(Site + "img/icons/a.png")), "png");
  EXPECT_TRUE(Dialogs.Errors.empty());
  EXPECT_TRUE(Config.Enabled);
  EXPECT_FALSE(Config.Busy);
  EXPECT_TRUE(MainTimer.Active);
  // saved at once, so a reload of the list keeps the new rows
  Data.LoadFileList();
  EXPECT_EQ(Data.Files().Size(), 4u);
}

TEST_F(AddFolder, ACopyThatCannotBeMadeIsNamedAndEveryOtherFileIsAdded) {
  SiteFile("a.html", "a");
  SiteFile("z.html", "z");
  for (const char* name : {"1.txt", "2.txt", "3.txt", "4.txt", "5.txt", "6.txt"})
    SiteFile(std::string("sub/") + name, name);
  // A folder where one file's backup copy should go: that copy cannot be made.
  const std::string blocked = Site + "sub/4.txt";
  std::filesystem::create_directories(BackupOf(blocked));
  AddTree(Root / "site");

  EXPECT_EQ(Dialogs.Errors,
            (std::vector<Message>{
                {"Error: Unable to create backup file: " + blocked + " (Is a directory)", "Add folders"}}));
  // every file but the blocked one: none is left out without being named
  std::vector<std::string> expected = {Site + "a.html", Site + "z.html"};
  for (const char* name : {"1.txt", "2.txt", "3.txt", "5.txt", "6.txt"})
    expected.push_back(Site + "sub/" + name);
  std::vector<std::string> paths;
  for (size_t i = 0; i < Data.Files().Size(); ++i)
    paths.push_back(Data.Files().FullPath(i));
  std::sort(paths.begin(), paths.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(paths, expected);
}

TEST_F(AddFolder, GivesFilesOfOneWalkWithOneFlatNameCopiesOfTheirOwn) {
  // as in a real documentation tree: btree_map/ beside btree/map/
  const std::vector<std::string> paths = {
      SiteFile("btree_map/struct.Map.html", "one"), SiteFile("btree/map/struct.Map.html", "two"),
      SiteFile("btree/map_struct.Map.html", "three"), SiteFile("btree/other.html", "alone")};
  AddTree(Site);
  EXPECT_TRUE(Dialogs.Errors.empty());
  ASSERT_EQ(Data.Files().Size(), 4u);
  for (const std::string& path : paths)
    EXPECT_EQ(ReadAll(BackupOf(path)), ReadAll(path)) << path;
  std::string flat = paths[3];  // the file alone with its name keeps the plain one
  MakeBackupName(flat);
  EXPECT_EQ(BackupOf(paths[3]), Data.Locations().BackupFolder + flat);
  EXPECT_EQ(ListFolder(Data.Locations().BackupFolder).size(), 4u);
  CheckNow();
  for (const std::string& path : paths)
    EXPECT_EQ(History(path), "Checked (OK)") << path;
}

// Copies are written ahead while the walk goes on; the report still names the files as the walk met
// them. A tree of more files than wait at once, with a folder and files that cannot be read, copies that
// cannot be made, and files of one flat name whose copies written ahead must take other names.
TEST_F(AddFolder, AddsAndNamesEveryFileInTheOrderTheWalkMetIt) {
  for (int f = 0; f < 5; ++f) {
    for (int i = 0; i < 40; ++i)
      SiteFile("section" + std::to_string(f) + "/page" + std::to_string(i) + ".html",
               std::to_string(f * 100 + i));
  }
  SiteFile("section2/closed/inner.html", "inner");
  const std::vector<std::string> shared = {SiteFile("section3/a_b/c.html", "one"),
                                           SiteFile("section3/a/b_c.html", "two")};
  // Every fifth page cannot be read, so that such pages lie among the files the walk meets just before
  // the folder it cannot read, in whatever order the file system lists them.
  std::vector<std::string> unreadable;
  for (int f = 0; f < 5; ++f) {
    for (int i = 3; i < 40; i += 5)
      unreadable.push_back(Site + "section" + std::to_string(f) + "/page" + std::to_string(i) + ".html");
  }
  const std::vector<std::string> blocked = {Site + "section0/page7.html", Site + "section3/page20.html"};
  for (const std::string& path : unreadable)
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
  for (const std::string& path : blocked)
    std::filesystem::create_directories(BackupOf(path));
  ASSERT_EQ(chmod((Site + "section2/closed").c_str(), 0), 0);

  // What the walk meets, in its order: files, and the folder it cannot read.
  std::vector<std::string> met;
  AddReport report;
  {
    WithoutRootOverrides asAnyUser;
    const FolderTreeVisitor visitor{
        [&](const File&, const std::string& name, const std::string& path) { met.push_back(path + name); },
        [&](vostrelund::Status failure) { met.push_back(failure.Path()); }};
    WalkFolderTree(File::OpenFolder(Site), Site, '/', visitor);
    report = Editor.AddFolderTree(Site);
  }
  ASSERT_EQ(chmod((Site + "section2/closed").c_str(), 0755), 0);
  ASSERT_GT(met.size(), 200u);

  const auto in = [](const std::vector<std::string>& paths, const std::string& path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
  };
  std::vector<std::string> added, notAdded, notCopied;
  for (const std::string& path : met) {
    if (in(unreadable, path) || path == Site + "section2/closed/")
      notAdded.push_back(path);
    else if (in(blocked, path))
      notCopied.push_back(path);
    else
      added.push_back(path);
  }
  const auto paths = [](const std::vector<vostrelund::Status>& statuses) {
    std::vector<std::string> out;
    for (const vostrelund::Status& status : statuses)
      out.push_back(status.Path());
    return out;
  };
  EXPECT_EQ(report.Added, added);
  EXPECT_EQ(paths(report.NotAdded), notAdded);
  EXPECT_EQ(paths(report.NotCopied), notCopied);
  EXPECT_EQ(Data.Files().Size(), added.size());
  for (const std::string& path : shared)
    EXPECT_EQ(ReadAll(BackupOf(path)), ReadAll(path)) << path;
  EXPECT_NE(BackupOf(shared[0]), BackupOf(shared[1]));
  EXPECT_EQ(ReadAll(BackupOf(Site + "section4/page39.html")), "439");
  // every copy under its name, nothing left over but the folders in the blocked copies' places
  EXPECT_EQ(ListFolder(Data.Locations().BackupFolder).size(), added.size() + blocked.size());
}

TEST_F(AddFolder, TheRootGetsItsSeparatorOnceAndCancellingAddsNothing) {
  AddTree("");
  EXPECT_TRUE(Data.Files().Empty());
  EXPECT_TRUE(MainTimer.Active);
  // a folder that already ends with the separator, as the root does
  SiteFile("page.html", "p");
  AddTree(Site);
  EXPECT_EQ(Table(), std::vector<std::string>{Site + "page.html | 0 KB | Not checked"});
}

class Remove : public GuardTest {
 protected:
  void SetUp() override {
    for (const char* name : {"a.html", "b.html", "c.html"})
      Paths.push_back(SiteFile(name, name));
    Watch(Paths);
  }
  std::vector<std::string> Paths;
};

TEST_F(Remove, AnsweredYesRemovesTheSelectedRowsAndTheirCopies) {
  Config.Selected = {0, 2};
  std::filesystem::remove(BackupOf(Paths[2]));  // a missing copy is passed over silently
  Dialogs.Answers = {true};
  Commands.RemoveSelected();
  EXPECT_EQ(Dialogs.Questions,
            (std::vector<Message>{
                {"Are you sure you want to remove backup and disabling keeping of this/these file(s)?",
                 "Remove from list"}}));
  EXPECT_EQ(Dialogs.QuestionDefaultsYes, std::vector<bool>{false});
  EXPECT_EQ(Table(), std::vector<std::string>{Paths[1] + " | 0 KB | Not checked"});
  EXPECT_FALSE(FileExists(BackupOf(Paths[0])));
  EXPECT_TRUE(FileExists(BackupOf(Paths[1])));
  EXPECT_TRUE(Dialogs.Errors.empty());
  EXPECT_EQ(Status.Panels[kFileCountPanel], " 1 file(s)");
  EXPECT_TRUE(MainTimer.Active);
}

TEST_F(Remove, AnsweredNoChangesNothingAndWritesNothing) {
  Config.Selected = {1};
  Dialogs.Answers = {false};
  std::filesystem::remove(Data.Locations().ListFile);
  Commands.RemoveSelected();
  EXPECT_EQ(Data.Files().Size(), 3u);
  EXPECT_TRUE(FileExists(BackupOf(Paths[1])));
  EXPECT_FALSE(FileExists(Data.Locations().ListFile));
  EXPECT_TRUE(MainTimer.Active);
}

TEST_F(Remove, WithNoSelectionAsksNothingAndRewritesTheList) {
  std::filesystem::remove(Data.Locations().ListFile);
  Commands.RemoveSelected();
  EXPECT_TRUE(Dialogs.Questions.empty());
  EXPECT_EQ(Data.Files().Size(), 3u);
  EXPECT_TRUE(FileExists(Data.Locations().ListFile));
}

}  // namespace
}  // namespace vostrelund::test
