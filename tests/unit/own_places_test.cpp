// The guard's own places (the backup folder, the state files, the log) are never reached through a link
// at their own names: whoever may write the program's folder could otherwise make the guard read, write or
// close up any file or folder of the machine. A link there is told by name, and what it points to is left
// exactly as it was. The folders above them may be links: that is the user's own setup.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>

#include "checker/alert_log.h"
#include "guard_fixture.h"
#include "platform/file_system.h"
#include "storage/messages.h"

namespace vostrelund::test {
namespace {

using Message = RecordingDialogs::Message;

constexpr char kLinkReason[] = "Too many levels of symbolic links";

class OwnPlaces : public GuardTest {
 protected:
  OwnPlaces() {
    std::filesystem::create_directories(Outside + "folder");
    ::chmod((Outside + "folder").c_str(), 0755);
    WriteAll(Outside + "folder/kept", "another user's file");
    WriteAll(Outside + "secret", std::string(600, 's'));  // as long as a settings record, and more
    ::chmod((Outside + "secret").c_str(), 0644);
  }
  // Puts a link to `target` in the place of `path`, whatever is there.
  static void LinkInPlace(const std::string& target, const std::string& path) {
    std::filesystem::remove_all(path);
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
  }
  static bool IsLink(const std::string& path) { return S_ISLNK(StatOf(path).st_mode); }

  std::string Outside = Root / "outside/";
};

TEST_F(OwnPlaces, ALinkAtAStateFileIsNeitherReadNorReplaced) {
  SiteFile("index.html", "page");
  AddTree(Site);  // a list and a chosen folder
  ASSERT_TRUE(Data.SaveSettings().IsOk());
  const FileLocations& at = Data.Locations();
  enum class Kind { List, Settings, Trees };
  const struct {
    Kind Which;
    std::string Path;
    std::string Unsaved;
  } files[] = {
      {Kind::List, at.ListFile, "Error: Vostrelund cannot save your file list: "},
      {Kind::Settings, at.SettingsFile, "Error: Vostrelund cannot save your settings: "},
      {Kind::Trees, at.ChosenFoldersFile, "Error: Vostrelund cannot save your file list: "},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.Path);
    const std::string kept = ReadAll(file.Path);
    ASSERT_NE(kept, "");
    const auto outside = Snapshot(Outside);
    LinkInPlace(Outside + "secret", file.Path);

    // At start-up: told as a file that cannot be read, with the reason; nothing read through it.
    ConfigData fresh(at, ByteOrder());
    const vostrelund::Status loaded = file.Which == Kind::Settings ? fresh.LoadSettings() : fresh.LoadFileList();
    EXPECT_TRUE(loaded.IsIoError());
    EXPECT_EQ(loaded.ToString(), file.Path + " (" + kLinkReason + ")");
    if (file.Which == Kind::Settings) {
      EXPECT_EQ(SettingsUnreadableText(loaded), "Error: Vostrelund cannot read your settings: " + loaded.ToString());
    } else if (file.Which == Kind::List) {
      EXPECT_EQ(fresh.Files().Size(), 0u);
    }

    // A save of the guard that read the file before the link came: told, and the link stays as it is.
    Dialogs.Errors.clear();
    if (file.Which == Kind::Settings) {
      EXPECT_FALSE(Guard.SaveSettings());
    } else {
      Data.Files().SetActionHistory(0, "Checked (OK)");  // something to save
      EXPECT_FALSE(Guard.SaveList());
    }
    EXPECT_EQ(Dialogs.Errors, (std::vector<Message>{{file.Unsaved + file.Path + " (" + kLinkReason + ")",
                                                      kFatalErrorCaption}}));
    EXPECT_TRUE(IsLink(file.Path));
    EXPECT_EQ(Snapshot(Outside), outside);
    // no temporary file left beside them
    EXPECT_EQ(ListFolder(at.ProgramFolder),
              (std::vector<std::string>{"Backup", "vostrelund.dta", "vostrelund.ini", "vostrelund.trees"}));

    std::filesystem::remove(file.Path);
    WriteAll(file.Path, kept);
  }
}

TEST_F(OwnPlaces, ALinkPutInPlaceWhileAStateFileIsWrittenIsNotRenamedOver) {
  const std::string target = Data.Locations().ListFile;
  ReplacementFile file;
  ASSERT_TRUE(file.Create(target));
  ASSERT_TRUE(file.Stream().WriteAll("rows", 4));
  const auto outside = Snapshot(Outside);
  LinkInPlace(Outside + "secret", target);
  EXPECT_FALSE(file.Commit(true));
  EXPECT_EQ(file.Error(), ELOOP);
  EXPECT_TRUE(IsLink(target));
  EXPECT_EQ(Snapshot(Outside), outside);
  EXPECT_EQ(ListFolder(Data.Locations().ProgramFolder), (std::vector<std::string>{"Backup", "vostrelund.dta"}));
}

TEST_F(OwnPlaces, ALinkAtTheBackupFolderGetsNoCopyAndNoModeChange) {
  const FileLocations& at = Data.Locations();
  const std::string page = SiteFile("index.html", "page");
  if (MayChangeOwners()) {
    ASSERT_EQ(::chown((Outside + "folder").c_str(), ::geteuid(), ::getegid()), 0);  // the guard's own
  }
  const auto outside = Snapshot(Outside);
  LinkInPlace(Outside + "folder", at.BackupFolder.substr(0, at.BackupFolder.size() - 1));

  // A start with the link there: no folder is made, and the folder it points to keeps its mode.
  ConfigData fresh(at, ByteOrder());
  EXPECT_EQ(fresh.RemoveLeftoverFiles(), 0u);
  EXPECT_FALSE(CreateFolders(at.BackupFolder, 0700));  // a link is no folder of the guard's
  EXPECT_EQ(Snapshot(Outside), outside);

  // Every copy it would take is refused with the reason, and the file is not added.
  Watch({page});
  EXPECT_EQ(Dialogs.Errors, (std::vector<Message>{{"Error: Unable to create backup file: " + page + " (" +
                                                        kLinkReason + ")",
                                                    kAddFilesCaption}}));
  EXPECT_TRUE(Table().empty());
  EXPECT_EQ(Snapshot(Outside), outside);
  EXPECT_TRUE(IsLink(at.BackupFolder.substr(0, at.BackupFolder.size() - 1)));
}

TEST_F(OwnPlaces, TheProgramsFolderItselfMayBeALink) {
  const std::string real = Root / "real-guard/";
  std::filesystem::create_directories(real);
  ASSERT_EQ(::symlink(real.c_str(), (Root / "linked").c_str()), 0);
  const FileLocations at = FileLocations::FromExecutable(Root / "linked/vostrelund");
  ConfigData linked(at, ByteOrder());
  EXPECT_TRUE(linked.LoadSettings().IsOk());
  EXPECT_TRUE(linked.SaveSettings().IsOk());
  EXPECT_TRUE(linked.SaveFileList().IsOk());
  EXPECT_EQ(ListFolder(real), (std::vector<std::string>{"Backup", "vostrelund.dta", "vostrelund.ini"}));
  EXPECT_EQ(StatOf(real + "Backup").st_mode & 0777, 0700u);
}

TEST_F(OwnPlaces, TheLogIsAppendedToOnlyAsARegularFileOfItsOwnName) {
  const std::string log = Options().LogPath;
  ASSERT_TRUE(AppendToLog(log, "first\n").IsOk());
  EXPECT_EQ(ReadAll(log), "first\r\n");
  const auto outside = Snapshot(Outside);
  const struct {
    const char* What;
    std::function<void()> Make;
    std::string Reason;
  } places[] = {
      {"a link to a file", [&] { LinkInPlace(Outside + "secret", log); }, kLinkReason},
      {"a link to nothing", [&] { LinkInPlace(Outside + "new", log); }, kLinkReason},
      {"a FIFO nobody reads", [&] { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }, "not a regular file"},
      {"a device", [&] { ASSERT_EQ(::mknod(log.c_str(), S_IFCHR | 0600, ::makedev(1, 3)), 0); },
       "not a regular file"},
      {"a folder", [&] { std::filesystem::create_directory(log); }, "not a regular file"},
  };
  for (const auto& place : places) {
    SCOPED_TRACE(place.What);
    std::filesystem::remove_all(log);
    place.Make();
    if (::testing::Test::HasFatalFailure())
      continue;
    const vostrelund::Status appended = AppendToLog(log, "entry\n");
    EXPECT_EQ(appended.ToString(), log + " (" + place.Reason + ")");
    EXPECT_EQ(Snapshot(Outside), outside);
    EXPECT_FALSE(std::filesystem::exists(Outside + "new"));
  }

  // The log viewer reads it as the guard's own files are read: never through the link.
  std::filesystem::remove_all(log);
  LinkInPlace(Outside + "secret", log);
  EXPECT_EQ(File::OpenForReading(log).Error(), ELOOP);
}

}  // namespace
}  // namespace vostrelund::test
