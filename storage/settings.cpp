/*
 * Converts Settings to and from a fixed 536-byte record, and reads and writes that record as a
 * whole file. EncodeSettings and DecodeSettings place each field at its settings_layout offset:
 * integers byte by byte, least significant first; flags as one byte each; texts zero-padded to
 * their field. ReadSettingsFile accepts only a full record carrying kSettingsMagic and clamps its
 * interval. WriteSettingsFile stamps the tag before encoding, so any record it writes passes that
 * check.
 */
#include "storage/settings.h"

#include <algorithm>
#include <cstring>

#include "platform/file_system.h"

namespace vostrelund {

namespace L = settings_layout;

namespace {

// Byte i holds bits 8i to 8i+7, so 60 at offset 4 is stored as 3C 00 00 00.
void PutU32(SettingsRecord& r, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i)
    r[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetU32(const SettingsRecord& r, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i)
    v |= static_cast<uint32_t>(r[at + i]) << (8 * i);
  return v;
}

void PutText(SettingsRecord& r, size_t at, const std::string& text) {
  // The text is cut at 259 bytes, so byte 259 of the field is zero even for the longest text.
  const size_t n = std::min(text.size(), kMaxSettingsText);
  std::memcpy(r.data() + at, text.data(), n);
  // Zeroes the rest of the field: a 10-byte text leaves 250 zero bytes behind it.
  std::memset(r.data() + at + n, 0, L::kTextSize - n);
}

std::string GetText(const SettingsRecord& r, size_t at) {
  const auto* begin = reinterpret_cast<const char*>(r.data() + at);
  // Only the first 259 bytes are searched, so byte 259 is never part of the result.
  const auto* zero = static_cast<const char*>(std::memchr(begin, 0, kMaxSettingsText));
  return std::string(begin, zero != nullptr ? zero : begin + kMaxSettingsText);
}

}  // namespace

SettingsRecord EncodeSettings(const Settings& s) {
  // Zero-initialised, so no byte of the record is left unset.
  SettingsRecord r{};
  PutU32(r, L::kMagic, s.SettingsMagic);
  PutU32(r, L::kCheckInterval, s.CheckInterval);
  r[L::kCheckDates] = s.CheckDates;
  r[L::kCheckData] = s.CheckData;
  r[L::kShowProgress] = s.ShowProgress;
  r[L::kPausingEnabled] = s.PausingEnabled;
  r[L::kRunAtStartup] = s.RunAtStartup;
  r[L::kUseSound] = s.UseSound;
  PutText(r, L::kSoundPath, s.SoundPath);
  r[L::kAutoFix] = s.AutoFix;
  r[L::kUseLog] = s.UseLog;
  PutText(r, L::kLogPath, s.LogPath);
  return r;
}

Settings DecodeSettings(const SettingsRecord& r) {
  Settings s;
  s.SettingsMagic = GetU32(r, L::kMagic);
  s.CheckInterval = GetU32(r, L::kCheckInterval);
  // Any nonzero byte reads as true, not just the 1 that EncodeSettings writes.
  s.CheckDates = r[L::kCheckDates] != 0;
  s.CheckData = r[L::kCheckData] != 0;
  s.ShowProgress = r[L::kShowProgress] != 0;
  s.PausingEnabled = r[L::kPausingEnabled] != 0;
  s.RunAtStartup = r[L::kRunAtStartup] != 0;
  s.UseSound = r[L::kUseSound] != 0;
  s.SoundPath = GetText(r, L::kSoundPath);
  s.AutoFix = r[L::kAutoFix] != 0;
  s.UseLog = r[L::kUseLog] != 0;
  s.LogPath = GetText(r, L::kLogPath);
  return s;
}

Settings DefaultSettings(const std::string& workingFolder, const std::string& homeFolder) {
  Settings s;
  s.SoundPath = workingFolder + "/alert.wav";
  // A home of "/" would give "//vostrelund.log"; the empty prefix gives "/vostrelund.log".
  s.LogPath = (homeFolder == "/" ? std::string() : homeFolder) + "/vostrelund.log";
  return s;
}

Status ReadSettingsFile(const std::string& path, std::optional<Settings>& settings) {
  // Cleared first, so every early return leaves no settings.
  settings.reset();
  File file = File::OpenForReading(path);
  if (!file.IsOpen())
    return Status::FromError(path, file.Error());
  SettingsRecord record{};
  const ssize_t n = file.ReadFull(record.data(), record.size());
  if (n < 0)
    return Status::IoError(path, file.Error());
  // A short file is not an error: the caller gets Ok with no settings.
  if (n != static_cast<ssize_t>(record.size()))
    return Status::Ok();  // too short to be a record: the defaults
  Settings read = DecodeSettings(record);
  if (read.SettingsMagic != kSettingsMagic)
    return Status::Ok();
  // Only the setup dialog keeps the interval in range; a file with a larger one would never check again.
  read.CheckInterval = std::clamp<uint32_t>(read.CheckInterval, kMinCheckInterval, kMaxCheckInterval);
  settings = std::move(read);
  return Status::Ok();
}

Status WriteSettingsFile(const std::string& path, Settings settings) {
  // The Settings are taken by value, so stamping the tag leaves the caller's copy untouched.
  settings.SettingsMagic = kSettingsMagic;
  const SettingsRecord record = EncodeSettings(settings);
  return WriteWholeFile(path, std::string_view(reinterpret_cast<const char*>(record.data()), record.size()));
}

}  // namespace vostrelund
