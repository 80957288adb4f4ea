/*
 * Checks WatchList, the ordered list of watched files. It covers row order under a given name
 * order, and how a leaf and folder are matched to rows under Posix or Windows path rules. It also
 * covers the flat backup names derived from full paths: each separator becomes '_' and ':' becomes
 * '~'. Paths that would share a flat name, or are too long, get HashedBackupName instead, and
 * RowsWithBackupName maps either kind back to its one row. Batched changes are checked against the
 * same changes made one row at a time.
 */
#include "storage/watch_list.h"

#include "storage/backup_store.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vostrelund {
namespace {

// A row with the given leaf and folder; the other two texts are the same for every row and play no
// part in what these tests compare.
WatchedFile Row(const std::string& leaf, const std::string& folder) {
  return {leaf, folder, "0 KB", "Not checked"};
}

// Full paths in row order, so a test can compare the whole list at once.
std::vector<std::string> Paths(const WatchList& list) {
  std::vector<std::string> paths;
  for (size_t i = 0; i < list.Size(); ++i)
    paths.push_back(list.FullPath(i));
  return paths;
}

TEST(WatchList, KeepsRowsInTheGivenNameOrder) {
  // An order that ignores case first, as a locale's collation does.
  const NameOrder caseBlindFirst = [](std::string_view a, std::string_view b) {
    std::string la(a), lb(b);
    for (char& c : la)
      c = static_cast<char>(std::tolower(c));
    for (char& c : lb)
      c = static_cast<char>(std::tolower(c));
    // Zero for names equal but for case; the expected order below has such ties fall back to the
    // leaf's bytes ("A.htm" before "a.htm"), then the folder's ("/r/" before "/s/").
    return la.compare(lb);
  };
  WatchList list(caseBlindFirst, PathStyle::Posix());
  for (const char* leaf : {"b.htm", "A.htm", "c.htm", "a.htm", "B.htm"})
    list.Insert(Row(leaf, "/s/"));
  list.Insert(Row("a.htm", "/r/"));
  EXPECT_EQ(Paths(list), (std::vector<std::string>{"/s/A.htm", "/r/a.htm", "/s/a.htm", "/s/B.htm", "/s/b.htm",
                                                   "/s/c.htm"}));
}

TEST(WatchList, FindsTheSameFileAsTheFileSystemNamesIt) {
  WatchList posix(ByteOrder(), PathStyle::Posix());
  for (const auto& [leaf, folder] :
       std::vector<std::pair<const char*, const char*>>{{"index.html", "/site/"},
                                                        {"Index.html", "/site/"},
                                                        {"index.html", "/Site/"},
                                                        {"index.html", "/site/"}}) {
    posix.Insert(Row(leaf, folder));
  }
  // Posix compares leaf and folder byte for byte, and an identical row inserted twice stays as two
  // rows.
  EXPECT_EQ(posix.FindSameFile("index.html", "/site/").size(), 2u);  // the duplicate rows, both
  EXPECT_EQ(posix.FindSameFile("INDEX.HTML", "/site/").size(), 0u);
  for (const size_t i : posix.FindSameFile("Index.html", "/site/"))
    EXPECT_EQ(posix.FullPath(i), "/site/Index.html");

  WatchList windows(ByteOrder(), PathStyle::Windows());
  windows.Insert(Row("index.html", "C:\\site\\"));
  windows.Insert(Row("other.html", "C:\\site\\"));
  // A folder differing only in the drive letter's case makes a row of its own under Windows rules.
  windows.Insert(Row("index.html", "c:\\site\\"));
  const std::vector<size_t> same = windows.FindSameFile("Index.HTML", "C:\\site\\");
  ASSERT_EQ(same.size(), 1u);
  EXPECT_EQ(windows.FullPath(same[0]), "C:\\site\\index.html");  // the folder text still compares exactly
  windows.Remove(same[0]);
  EXPECT_TRUE(windows.FindSameFile("Index.HTML", "C:\\site\\").empty());
  // The leaf matches without regard to case, so a lower-case lookup finds a row re-inserted as
  // "INDEX.html".
  windows.Insert(Row("INDEX.html", "C:\\site\\"));
  EXPECT_EQ(windows.FindSameFile("index.html", "C:\\site\\").size(), 1u);
}

TEST(WatchList, GivesRowsThatShareAFlatBackupNameCopiesOfTheirOwn) {
  WatchList list(ByteOrder(), PathStyle::Posix());
  list.Insert(Row("c.txt", "/a_b/"));
  list.Insert(Row("page.html", "/www/"));
  const auto nameOf = [&](const std::string& path) {
    // Splits after the last '/', so "/a_b/c.txt" gives leaf "c.txt" and folder "/a_b/"; at(0)
    // throws, failing the test, if no row matches.
    const size_t cut = path.rfind('/') + 1;
    return list.BackupName(list.FindSameFile(path.substr(cut), path.substr(0, cut)).at(0));
  };
  EXPECT_EQ(nameOf("/a_b/c.txt"), "_a_b_c.txt");  // alone: the plain name
  // Each of these differs from "/a_b/c.txt" yet flattens to "_a_b_c.txt"; "/a/b_/c.txt" flattens
  // to "_a_b__c.txt" and matches nothing.
  EXPECT_EQ(list.PathsWithPlainName("b_c.txt", "/a/"), std::vector<std::string>{"/a_b/c.txt"});
  EXPECT_EQ(list.PathsWithPlainName("c.txt", "/a/b/"), std::vector<std::string>{"/a_b/c.txt"});
  EXPECT_TRUE(list.PathsWithPlainName("c.txt", "/a/b_/").empty());
  // For a path not in the list, the name is the one that path would get once inserted: hashed,
  // since it would share "_a_b_c.txt".
  EXPECT_EQ(list.BackupNameOf("b_c.txt", "/a/"), HashedBackupName("/a/b_c.txt"));  // would be shared

  // the names follow rows added and removed
  list.Insert(Row("b_c.txt", "/a/"));
  EXPECT_EQ(nameOf("/a_b/c.txt"), HashedBackupName("/a_b/c.txt"));
  EXPECT_EQ(nameOf("/a/b_c.txt"), HashedBackupName("/a/b_c.txt"));
  EXPECT_EQ(nameOf("/www/page.html"), "_www_page.html");
  // ':' flattens to '~', so "x~y.txt" in "/q/" has the same plain name as "x:y.txt".
  list.Insert(Row("x:y.txt", "/q/"));
  EXPECT_EQ(list.PathsWithPlainName("x~y.txt", "/q/"), std::vector<std::string>{"/q/x:y.txt"});
  // Once the clash partner goes, the remaining row's name is plain again, and the removed path
  // would be hashed if added back.
  list.Remove(list.FindSameFile("c.txt", "/a_b/").at(0));
  EXPECT_EQ(nameOf("/a/b_c.txt"), "_a_b_c.txt");
  EXPECT_EQ(list.BackupNameOf("c.txt", "/a_b/"), HashedBackupName("/a_b/c.txt"));

  WatchList windows(ByteOrder(), PathStyle::Windows());
  // Assign orders the rows by the name order, so "b_c.txt" becomes row 0 and "d.txt" row 2;
  // "C:\\a\\d.txt" flattens to "C~_a_d.txt".
  windows.Assign({Row("c.txt", "C:\\a_b\\"), Row("b_c.txt", "C:\\a\\"), Row("d.txt", "C:\\a\\")});
  EXPECT_EQ(windows.BackupName(0), HashedBackupName("C:\\a\\b_c.txt", PathStyle::Windows()));
  EXPECT_EQ(windows.BackupName(2), "C~_a_d.txt");
}

// The same among thousands of rows, where the rows are looked up by the hash of their flat names in many
// groups: every copy still leads back to its own row, and every clash is seen.
TEST(WatchList, FindsEachRowByItsBackupNameAmongThousands) {
  WatchList list(ByteOrder(), PathStyle::Posix());
  std::vector<WatchedFile> rows;
  // 3000 pages in 37 folders, plus a pair sharing one flat name for every tenth i: 300 pairs, so
  // 600 hashed rows, as counted below.
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    rows.push_back(Row("page" + n + ".html", "/www/d" + std::to_string(i % 37) + "/"));
    if (i % 10 == 0) {  // two paths with one flat name: "_s_a_b_c<i>.txt"
      rows.push_back(Row("c" + n + ".txt", "/s/a_b/"));
      rows.push_back(Row("b_c" + n + ".txt", "/s/a/"));
    }
  }
  list.Assign(rows);
  size_t hashed = 0;
  for (size_t row = 0; row < list.Size(); ++row) {
    const std::string name = list.BackupName(row);
    // Only the clashing pairs lie under "/s/".
    const bool clash = list.FolderPath(row).rfind("/s/", 0) == 0;
    std::string flat = list.FullPath(row);
    std::replace(flat.begin(), flat.end(), '/', '_');
    EXPECT_EQ(name, clash ? HashedBackupName(list.FullPath(row)) : flat) << list.FullPath(row);
    hashed += clash;
    ASSERT_EQ(list.RowsWithBackupName(name), std::vector<size_t>{row}) << list.FullPath(row);
  }
  EXPECT_EQ(hashed, 600u);
  // Both rows of a pair are hashed, so their shared plain name leads to no row.
  EXPECT_TRUE(list.RowsWithBackupName("_s_a_b_c10.txt").empty());
  EXPECT_EQ(list.PathsWithPlainName("c10.txt", "/s/a/b_/").size(), 0u);
  // Paths come back in row order, and "b_c10.txt" sorts before "c10.txt" by bytes.
  EXPECT_EQ(list.PathsWithPlainName("b_c10.txt", "/s/a/"),
            (std::vector<std::string>{"/s/a/b_c10.txt", "/s/a_b/c10.txt"}));
}

// An event in the backup folder names a copy: each copy leads back to its own row, whether its name is
// the plain one, hashed for a clash, or hashed for a path too long for one name.
TEST(WatchList, FindsTheRowsOfABackupCopyByItsName) {
  WatchList list(ByteOrder(), PathStyle::Posix());
  list.Insert(Row("c.txt", "/a_b/"));
  list.Insert(Row("b_c.txt", "/a/"));
  list.Insert(Row("page.html", "/www/"));
  // A 300-character leaf makes a path too long for one plain name, so it is hashed too.
  list.Insert(Row(std::string(300, 'x') + ".html", "/www/"));
  for (size_t row = 0; row < list.Size(); ++row)
    EXPECT_EQ(list.RowsWithBackupName(list.BackupName(row)), std::vector<size_t>{row}) << list.FullPath(row);
  EXPECT_TRUE(list.RowsWithBackupName("_a_b_c.txt").empty());  // the plain name both rows would share
  EXPECT_TRUE(list.RowsWithBackupName("_www_other.html").empty());
}

TEST(WatchList, FindsTheTopFolderOfTheTreeOverAFolder) {
  WatchList list(ByteOrder(), PathStyle::Posix());
  list.Assign({Row("index.html", "/var/www/site/"), Row("a.png", "/var/www/site/img/icons/"),
               Row("lone.txt", "/srv/one/")});
  // The length of the highest folder of any row that contains the given folder: "/var/www/site/"
  // holds "img/icons/".
  EXPECT_EQ(list.TreeTopLength("/var/www/site/img/icons/"), std::string("/var/www/site/").size());
  EXPECT_EQ(list.TreeTopLength("/var/www/site/"), std::string("/var/www/site/").size());
  EXPECT_EQ(list.TreeTopLength("/srv/one/"), std::string("/srv/one/").size());
  // a folder no row lies in is its own top
  EXPECT_EQ(list.TreeTopLength("/elsewhere/x/"), std::string("/elsewhere/x/").size());
  // Without its only row, "/var/www/site/" is no longer a folder of the list, so the icons folder
  // tops its own tree.
  list.Remove(list.FindSameFile("index.html", "/var/www/site/").at(0));
  EXPECT_EQ(list.TreeTopLength("/var/www/site/img/icons/"), std::string("/var/www/site/img/icons/").size());
  std::vector<std::string> folders = list.Folders();
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"/srv/one/", "/var/www/site/img/icons/"}));
}

TEST(WatchList, RemovesSeveralRowsInOnePass) {
  WatchList list(ByteOrder(), PathStyle::Posix());
  for (const char* leaf : {"a", "b", "c", "d", "e", "f"})
    list.Insert(Row(leaf, "/"));
  // Indexes name rows as they were before the call, in any order and possibly repeated: rows 0, 1
  // and 4 (a, b, e) go.
  list.RemoveRows({4, 1, 4, 0});
  EXPECT_EQ(Paths(list), (std::vector<std::string>{"/c", "/d", "/f"}));
}

}  // namespace
}  // namespace vostrelund

namespace vostrelund {
namespace {

TEST(WatchListBatch, EndsWithTheRowsInsertingAndRemovingOneByOneWouldGive) {
  std::vector<WatchedFile> start, added;
  // Leaves repeat every 13 and folders every 7, so the 60 starting rows name 60 distinct files;
  // the 40 added rows are likewise distinct.
  for (int i = 0; i < 60; ++i)
    start.push_back(Row("n" + std::to_string(i % 13), "/s" + std::to_string(i % 7) + "/"));
  for (int i = 0; i < 40; ++i)
    added.push_back(Row("n" + std::to_string(i % 17), "/t" + std::to_string(i % 5) + "/"));
  WatchList batched(ByteOrder(), PathStyle::Posix());
  WatchList single(ByteOrder(), PathStyle::Posix());
  batched.Assign(start);
  single.Assign(start);

  batched.BeginBatch();
  std::vector<size_t> gone;
  // Every third row, indexes 0 to 57: 20 rows, named by their positions before the batch.
  for (size_t i = 0; i < batched.Size(); i += 3)
    gone.push_back(i);
  for (const size_t i : gone)
    batched.BatchRemove(i);
  EXPECT_EQ(batched.Size(), start.size());  // nothing lands before the batch ends
  for (const WatchedFile& row : added)
    batched.BatchInsert(row);
  batched.EndBatch();

  // The reference list: the same removals, then each insert in turn.
  single.RemoveRows(gone);
  std::vector<std::string> seen;
  for (const WatchedFile& row : added) {
    // a later row for the same file replaces the one added earlier
    for (const size_t i : single.FindSameFile(row.LeafName, row.FolderPath)) {
      if (std::find(seen.begin(), seen.end(), row.FolderPath + row.LeafName) != seen.end())
        single.Remove(i);
    }
    seen.push_back(row.FolderPath + row.LeafName);
    single.Insert(row);
  }
  EXPECT_EQ(batched.Rows(), single.Rows());
}

TEST(WatchListBatch, SeesPathsSharingAFlatNameAmongRowsNotYetMerged) {
  WatchList list(ByteOrder(), PathStyle::Posix());
  list.Insert(Row("keep.txt", "/x/"));
  list.Insert(Row("b_c.txt", "/a/"));
  list.BeginBatch();
  list.BatchInsert(Row("c.txt", "/a_b/"));
  // PathsWithPlainName counts a row inserted in the batch but not yet merged.
  std::vector<std::string> sharing = list.PathsWithPlainName("c.txt", "/a/b/");
  std::sort(sharing.begin(), sharing.end());
  EXPECT_EQ(sharing, (std::vector<std::string>{"/a/b_c.txt", "/a_b/c.txt"}));
  // FindSameFile still finds the committed row, whose index BatchRemove takes.
  list.BatchRemove(list.FindSameFile("b_c.txt", "/a/").at(0));
  EXPECT_EQ(list.PathsWithPlainName("c.txt", "/a/b/"), std::vector<std::string>{"/a_b/c.txt"});
  list.BatchRemove(list.FindSameFile("keep.txt", "/x/").at(0));
  // A pending removal hides the row from PathsWithPlainName before the batch ends.
  EXPECT_TRUE(list.PathsWithPlainName("keep.txt", "/x/").empty());
  list.EndBatch();
  EXPECT_EQ(Paths(list), std::vector<std::string>{"/a_b/c.txt"});
  // With its clash partner removed in the batch, the remaining row keeps the plain flat name.
  EXPECT_EQ(list.BackupName(0), "_a_b_c.txt");
}

}  // namespace
}  // namespace vostrelund
