#pragma once

#include <string>
#include <vector>

#include "platform/status.h"

namespace vostrelund {

// The words the guard uses when the state files or the files it watches fail it: each names the file
// and the system's reason, whichever front end shows it.

// What the status bar, a row's "Action history" and the configuration window's caption say: the core
// writes them, and a window that sizes itself to them reads them from here.
inline constexpr char kUncheckedStatus[] = "Status: [Unchecked]";
inline constexpr char kOkStatus[] = " Status: [OK]";
inline constexpr char kNoBackupStatus[] = " Status: [NO BACKUP!]";
inline constexpr char kAlertStatus[] = " Status: [ALERT]";
inline constexpr char kFixedStatus[] = " Status: [FIXED]";
// Some files were not restored: the status never says FIXED for them.
inline constexpr char kNotAllFixedStatus[] = " Status: [NOT ALL FIXED]";
inline constexpr const char* kStatusTexts[] = {kUncheckedStatus, kOkStatus,    kNoBackupStatus,
                                               kAlertStatus,     kFixedStatus, kNotAllFixedStatus};
// The file-count panel: " 3 file(s)".
std::string FileCountText(size_t count);
inline constexpr char kNotCheckedHistory[] = "Not checked";
inline constexpr char kBackupOkHistory[] = "Backup (OK)";
inline constexpr char kCheckedOkHistory[] = "Checked (OK)";
inline constexpr char kMissingAlert[] = "Doesn't exist";
inline constexpr char kDateAlert[] = "Date mismatch";
inline constexpr char kSizeAlert[] = "Size mismatch";
inline constexpr char kDataAlert[] = "File data changed";
// The alert of a row whose backup copy is missing: there is nothing to restore it from.
inline constexpr char kNoBackupAlert[] = "NO BACKUP FOUND!";
inline constexpr char kFixedSuffix[] = " (fixed)";
inline constexpr char kPausedCaption[] = " - [PAUSED]";

inline constexpr char kFatalErrorCaption[] = "Fatal error!";
inline constexpr char kAddFilesCaption[] = "Add files failed";
inline constexpr char kAddFoldersCaption[] = "Add folders";
inline constexpr char kBackupFailedCaption[] = "Backup failed";
inline constexpr char kRemoveCaption[] = "Remove from list";
inline constexpr char kFixFailedCaption[] = "Fix failed";
inline constexpr char kStopCaption[] = "Tessaryne Dunmerrow (exit/stop checking)";
inline constexpr char kStopQuestion[] = "Are you sure you want to stop checking site?";
inline constexpr char kRemoveQuestion[] =
    "Are you sure you want to remove backup and disabling keeping of this/these file(s)?";
inline constexpr char kNoBackupFileText[] = "Unable to find backup file";
inline constexpr char kNoBackupFileCaption[] = "Fatal error";
// Backup now met a watched file that is gone.
std::string MissingFileQuestion(const std::string& path);
inline constexpr char kAddFilesTitle[] = "Add file(s)";
inline constexpr char kAddFilesFilter[] = "All files (*.*)|*.*";
inline constexpr char kAddFolderTitle[] = "Add folder structure";
inline constexpr char kSharedCopyHeading[] =
    "Error: These files would share a backup copy with another watched file and were not added:";
inline constexpr char kUndeletedCopiesHeading[] = "Error: Unable to remove these backup copies:";
inline constexpr char kMissingKeptHeading[] = "Error: These files do not exist and stay on the list:";
inline constexpr char kUnreadKeptHeading[] = "Error: These files cannot be read and keep their old backup copies:";

// A state file that is there but cannot be read: the program does not go on with an empty list or with
// the defaults, which its next save would write over the user's.
std::string ListUnreadableText(const Status& status);
std::string SettingsUnreadableText(const Status& status);
// What a start-up that stops for such a file adds.
inline constexpr char kStoppedUnreadText[] =
    "Vostrelund stops and leaves the file as it is: start it again once the file can be read.";

// The lock beside the state files that cannot be taken for another reason than another copy holding it:
// the program does not start, as nothing would keep a second copy off the same files.
std::string StateUnlockedText(const Status& status);
inline constexpr char kStoppedUnlockedText[] =
    "Vostrelund stops: run it from a folder you may write to, where no link stands in the lock file's place.";

std::string ListUnsavedText(const Status& status);
std::string SettingsUnsavedText(const Status& status);

// Lines under a heading, as many as a message box shows well, then how many more.
std::string ListedLines(const std::string& heading, const std::vector<std::string>& lines);
// Files and folders an operation could not handle, each with its reason, in one message: the first line
// says what became of them.
std::string FailureList(const std::string& heading, const std::vector<Status>& failures);

// One file that could not be read for Add file(s) or Add folder structure; several in one message.
std::string UnreadableFilesText(const std::vector<Status>& failures);
// Backup copies that could not be written.
std::string UncopiedFilesText(const std::vector<Status>& failures);
// Files a fix could not restore from their copies.
std::string UnrestoredFilesText(const std::vector<Status>& failures);

}  // namespace vostrelund
