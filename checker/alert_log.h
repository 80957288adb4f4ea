#pragma once

#include <ctime>
#include <string>

#include "platform/status.h"

namespace vostrelund {

// The log file: alert lines and outcome lines, appended, CR LF line ends on every platform (the log
// viewer reads the file back as it is).

// "%a %d %b %H:%M" of the local time, with English day and month names whatever the user's locale.
std::string LogStamp(std::time_t when);

// A text from a file name as the log shows it: control characters (a line end above all), the
// characters that break or turn lines when the log is read back, and the backslash that starts an escape,
// written as escapes, so that a file's name can never forge a line of the log and reads back to exactly
// one name. Everything else stays as the file system gives it.
std::string LogText(const std::string& text);

// "Alert [stamp]: path - text" and its line end; the path is escaped.
std::string AlertLine(std::time_t when, const std::string& path, const std::string& alert);

inline constexpr char kFixedLine[] = " *** FIXED ***\n\n";
inline constexpr char kFixedWithWarningLine[] =
    " *** FIXED *** - WARNING: Not able to fix some files (no backup found)\n\n";
// A fix that could not restore every file says so, and names each file with its reason in a line of its
// own before the outcome.
inline constexpr char kNotAllFixedLine[] =
    " *** NOT ALL FIXED *** - WARNING: Not able to fix some files (restore failed)\n\n";
inline constexpr char kNotAllFixedWithWarningLine[] =
    " *** NOT ALL FIXED *** - WARNING: Not able to fix some files (no backup found, restore failed)\n\n";
// "Not fixed [stamp]: path - reason" and its line end; path and reason are escaped.
std::string NotFixedLine(std::time_t when, const std::string& path, const std::string& reason);
inline constexpr char kAutoIgnoredLine[] = " (Auto ignored)\n\n";
inline constexpr char kIgnoredByUserLine[] = " (Ignored by user)\n\n";

// Appends one entry, each "\n" written as CR LF, creating the file when missing. A link in the log's place
// is not followed (ELOOP): whoever could write that folder could otherwise make the guard append to any
// file; a FIFO, a device or a folder there is refused too. The log's path and the reason come back when
// the file cannot be opened or written; the guard's callers say nothing of it (a log that cannot be
// written costs the entry only, as a missing folder does).
Status AppendToLog(const std::string& path, const std::string& entry);

}  // namespace vostrelund
