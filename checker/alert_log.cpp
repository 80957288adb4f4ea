#include "checker/alert_log.h"

#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace vostrelund {

namespace {
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string TwoDigits(int n) {
  return {static_cast<char>('0' + n / 10 % 10), static_cast<char>('0' + n % 10)};
}
}  // namespace

std::string LogStamp(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  return std::string(kDays[local.tm_wday]) + " " + TwoDigits(local.tm_mday) + " " + kMonths[local.tm_mon] +
         " " + TwoDigits(local.tm_hour) + ":" + TwoDigits(local.tm_min);
}

namespace {

// The number of bytes of a character of the given code points at `at`, encoded in UTF-8, or 0.
size_t Utf8CharacterAt(const std::string& text, size_t at, unsigned& code) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  if (at + 1 < text.size() && byte(at) == 0xC2 && byte(at + 1) >= 0x80 && byte(at + 1) <= 0x9F) {
    code = byte(at + 1);
    return 2;
  }
  if (at + 2 < text.size() && byte(at) == 0xE2 && (byte(at + 1) == 0x80 || byte(at + 1) == 0x81) &&
      (byte(at + 2) & 0xC0) == 0x80) {
    code = 0x2000 | ((byte(at + 1) & 0x3F) << 6) | (byte(at + 2) & 0x3F);
    return 3;
  }
  return 0;
}

// Line and paragraph separators, and the marks that turn the direction of the text that follows.
bool BreaksOrTurnsLines(unsigned code) {
  return code < 0xA0 || code == 0x200E || code == 0x200F || (code >= 0x2028 && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

std::string LogText(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The backslash too: else a name holding "\x0A" would read back as one holding a line end.
    if (c < 0x20 || c == 0x7F || c == '\\') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
      continue;
    }
    unsigned code = 0;
    if (const size_t length = Utf8CharacterAt(text, i, code); length != 0 && BreaksOrTurnsLines(code)) {
      out += "\\u";
      for (int shift = 12; shift >= 0; shift -= 4)
        out += kHex[(code >> shift) & 15];
      i += length - 1;
      continue;
    }
    out += static_cast<char>(c);
  }
  return out;
}

std::string AlertLine(std::time_t when, const std::string& path, const std::string& alert) {
  return "Alert [" + LogStamp(when) + "]: " + LogText(path) + " - " + alert + "\n";
}

std::string NotFixedLine(std::time_t when, const std::string& path, const std::string& reason) {
  return "Not fixed [" + LogStamp(when) + "]: " + LogText(path) + " - " + LogText(reason) + "\n";
}

Status AppendToLog(const std::string& path, const std::string& entry) {
  std::string bytes;
  bytes.reserve(entry.size() + 8);
  for (const char c : entry) {
    if (c == '\n')
      bytes += '\r';
    bytes += c;
  }
  // A FIFO or a device in the log's place is never opened: opening one may block or act on the device.
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return S_ISLNK(st.st_mode) ? Status::IoError(path, ELOOP) : Status::Failed(path, "not a regular file");
  File log = File::Adopt(::open(
      path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666));
  if (!log.IsOpen())
    return Status::IoError(path, log.Error());
  // Checked again on what was opened: the place may have changed since it was looked at.
  if (::fstat(log.Descriptor(), &st) != 0)
    return Status::IoError(path, errno);
  if (!S_ISREG(st.st_mode))
    return Status::Failed(path, "not a regular file");
  // One write, so that an entry is never split by another writer's.
  if (!log.WriteAll(bytes.data(), bytes.size()))
    return Status::IoError(path, log.Error());
  return Status::Ok();
}

}  // namespace vostrelund
