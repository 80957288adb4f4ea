/*
 * Tests how ConfigData loads and saves the fixed-size settings record. It checks the defaults
 * given when there is no file or a record is rejected, the exact bytes written, round trips with
 * texts at their full 259 bytes, the range the check interval is held to, and what a failed save
 * reports. The fixture builds ConfigData from the locations of an executable in a fresh temp
 * folder, so the settings file and Backup folder sit under that folder, and a listener counts
 * loads and saves. Custom sets every field unlike its default, so any fallback shows.
 */
#include "storage/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/file_system.h"
#include "storage/config_data.h"
#include "test_support.h"

namespace vostrelund {
namespace {

using test::ReadAll;
using test::TempDir;
using test::WriteAll;

Settings Custom() {
  Settings s;
  s.CheckInterval = 45;
  s.CheckDates = false;
  s.CheckData = true;
  s.ShowProgress = true;
  s.PausingEnabled = false;
  s.RunAtStartup = true;
  s.UseSound = false;
  // 18 characters of folder plus 241 make the text exactly 259 bytes, the longest the record's
  // text field holds before its zero.
  s.SoundPath = "/usr/share/sounds/" + std::string(259 - 18, 's');
  s.AutoFix = false;
  s.UseLog = true;
  s.LogPath = "/var/log/" + std::string(259 - 9, 'l');
  return s;
}


class SettingsFile : public ::testing::Test {
 protected:
  SettingsFile() : Data(FileLocations::FromExecutable(Dir / "vostrelund"), ByteOrder()) {
    Data.SetListener(&Listener);
  }
  const std::string& Path() const { return Data.Locations().SettingsFile; }
  Settings Defaults() const { return DefaultSettings(CurrentFolder(), HomeFolder()); }

  // Declared before Data because members are built in declaration order, and Data's initializer
  // already uses Dir.
  TempDir Dir;
  test::RecordingStatus Status;
  test::PanelListener Listener{Status};
  ConfigData Data;
};

// With no settings file, loading replaces whatever was in memory by the defaults and creates the
// Backup folder, but no settings file.
TEST_F(SettingsFile, FirstStartGivesTheDefaultsAndWritesNothing) {
  Data.CurrentSettings() = Custom();
  Data.LoadSettings();
  const Settings& s = Data.CurrentSettings();
  EXPECT_EQ(s.CheckInterval, 1u);
  EXPECT_TRUE(s.CheckDates);
  EXPECT_FALSE(s.CheckData);
  EXPECT_FALSE(s.ShowProgress);
  EXPECT_TRUE(s.PausingEnabled);
  EXPECT_FALSE(s.RunAtStartup);
  EXPECT_TRUE(s.UseSound);
  EXPECT_EQ(s.SoundPath, CurrentFolder() + "/alert.wav");
  EXPECT_TRUE(s.AutoFix);
  EXPECT_FALSE(s.UseLog);
  EXPECT_EQ(s.LogPath, HomeFolder() + "/vostrelund.log");
  EXPECT_EQ(Listener.Loaded, 1);
  EXPECT_FALSE(FileExists(Path()));
  EXPECT_TRUE(FileExists(Data.Locations().BackupFolder));
}

TEST_F(SettingsFile, TheDefaultSoundLiesInTheWorkingFolderOfTheMoment) {
  TempDir elsewhere;
  const std::string was = CurrentFolder();
  ASSERT_EQ(chdir(elsewhere.Path().c_str()), 0);
  Data.LoadSettings();
  ASSERT_EQ(chdir(was.c_str()), 0);
  EXPECT_EQ(Data.CurrentSettings().SoundPath,
            std::filesystem::canonical(elsewhere.Path()).string() + "/alert.wav");
}

TEST_F(SettingsFile, SavesTheRecordByteForByte) {
  Data.CurrentSettings() = Custom();
  ASSERT_TRUE(Data.SaveSettings().IsOk());
  EXPECT_EQ(Listener.Saved, 1);
  const std::string bytes = ReadAll(Path());
  ASSERT_EQ(bytes.size(), 536u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\x26\x07\x00\x44", 4));
  EXPECT_EQ(bytes.substr(4, 4), std::string("\x2d\x00\x00\x00", 4));
  EXPECT_EQ(bytes.substr(8, 6), std::string("\x00\x01\x01\x00\x01\x00", 6));
  EXPECT_EQ(bytes.substr(14, 259), Custom().SoundPath);
  EXPECT_EQ(bytes[273], '\0');
  EXPECT_EQ(bytes.substr(274, 2), std::string("\x00\x01", 2));
  EXPECT_EQ(bytes.substr(276, 259), Custom().LogPath);
  EXPECT_EQ(bytes[535], '\0');
  EXPECT_EQ(test::ListFolder(Dir.Path()), (std::vector<std::string>{"Backup", "vostrelund.ini"}));
}

TEST_F(SettingsFile, RoundTripsEveryFieldWith259ByteTexts) {
  Data.CurrentSettings() = Custom();
  ASSERT_TRUE(Data.SaveSettings().IsOk());
  Data.CurrentSettings() = Settings();
  Data.LoadSettings();
  Settings expected = Custom();
  // The record read back carries the tag value, which Custom does not set.
  expected.SettingsMagic = kSettingsMagic;
  EXPECT_EQ(Data.CurrentSettings(), expected);
}

TEST_F(SettingsFile, AcceptsOnlyAWholeRecordWithTheTag) {
  Settings custom = Custom();
  custom.SettingsMagic = kSettingsMagic;
  const SettingsRecord good = EncodeSettings(custom);
  const std::string record(good.begin(), good.end());
  std::string wrongTag = record;
  wrongTag[3] = 0x45;
  struct Case {
    std::string Bytes;
    bool Loaded;
  };
  // Rejected records give the defaults: a short one of 535 bytes, one whose last tag byte is
  // changed, and an empty file.
  const Case cases[] = {
      {record, true},
      {record + std::string(64, 'x'), true},  // 600 bytes: the first 536 count
      {record.substr(0, 535), false},
      {wrongTag, false},
      {"", false},
  };
  for (const Case& c : cases) {
    WriteAll(Path(), c.Bytes);
    Data.CurrentSettings() = Settings();
    Data.LoadSettings();
    EXPECT_EQ(Data.CurrentSettings(), c.Loaded ? custom : Defaults()) << c.Bytes.size();
  }
}

// Stored values are held to 1..60: 0 reads as 1, 61 and 0xFFFFFFFF read as 60, and 17 stays 17.
TEST_F(SettingsFile, AnIntervalOutOfRangeCountsAsTheNearestOneInIt) {
  // 0xFFFFFFFF ticks would never come round: the program would start and never check again.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0xFFFFFFFFu, 60}, {61, 60}, {60, 60}, {1, 1}, {0, 1}, {17, 17},
  };
  for (const auto& [stored, loaded] : cases) {
    Settings custom = Custom();
    custom.CheckInterval = stored;
    ASSERT_TRUE(WriteSettingsFile(Path(), custom).IsOk());
    Data.LoadSettings();
    EXPECT_EQ(Data.CurrentSettings().CheckInterval, loaded) << stored;
  }
}

TEST_F(SettingsFile, ATextWithoutItsZeroEndsAtByte259) {
  Settings custom = Custom();
  custom.AutoFix = true;
  SettingsRecord record = EncodeSettings(custom);
  // Fills 260 bytes, the text and its zero slot, so no zero ends the text; decoding still stops
  // after 259 bytes.
  std::fill(record.begin() + 14, record.begin() + 274, 'S');
  std::fill(record.begin() + 276, record.end(), 'L');
  const Settings read = DecodeSettings(record);
  EXPECT_EQ(read.SoundPath, std::string(259, 'S'));
  EXPECT_EQ(read.LogPath, std::string(259, 'L'));
  EXPECT_TRUE(read.AutoFix);  // byte 274 is the next field, not part of the text
}

// A folder at the settings path makes the save fail. The listener is still told, the message
// carries the path and the system's reason, the in-memory record keeps its values, and no stray
// file is left beside it.
TEST_F(SettingsFile, AFailedSaveIsToldKeepsTheRecordAndStillUpdatesTheMenus) {
  Data.CurrentSettings() = Custom();
  ASSERT_EQ(mkdir(Path().c_str(), 0700), 0);  // nothing can be renamed over a folder
  const vostrelund::Status saved = Data.SaveSettings();
  EXPECT_FALSE(saved.IsOk());
  EXPECT_EQ(Listener.Saved, 1);
  EXPECT_EQ(SettingsUnsavedText(saved),
            "Error: Vostrelund cannot save your settings: " + Path() + " (Is a directory)");
  EXPECT_EQ(Data.CurrentSettings().CheckInterval, 45u);
  EXPECT_EQ(test::ListFolder(Dir.Path()), (std::vector<std::string>{"Backup", "vostrelund.ini"}));
}

}  // namespace
}  // namespace vostrelund
