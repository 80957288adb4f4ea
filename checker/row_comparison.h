#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "storage/backup_store.h"

namespace vostrelund {

// What comparing one row's file with its backup copy found.
enum class RowVerdict : uint8_t {
  Unknown,  // nothing was compared
  Equal,
  DateMismatch,
  SizeMismatch,
  DataChanged,
  FileMissing,
  BackupMissing
};

// The two buffers of a content comparison, 65535 bytes each, taken when first needed.
struct ComparisonBuffers {
  std::vector<char> A, B;
};

// Opens a row's file (never through a link) and its backup copy and compares them as asked: the stamps in
// the DOS packed form, then the contents in 65535-byte chunks. The file stays open in `file`, for the
// change tracker; it is closed when it could not be opened. A comparison told to stop (`stop` set) ends
// between chunks with Unknown. Any number may run at once, on any threads, on one store.
RowVerdict CompareRow(const std::string& path, const BackupStore& store, const std::string& backupName,
                      bool compareDates, bool compareData, ComparisonBuffers& buffers, File& file,
                      const std::atomic<bool>* stop = nullptr);

// What a comparison reached of a row's file, for the change tracker: the file itself, open when it could
// be; or, for stamps alone in a folder the pass holds open, only the status of the file looked at by name.
struct ReachedFile {
  File Opened;
  std::optional<FileStatus> Looked;
};

// As CompareRow, for a row whose folder the pass reached without links and holds open: the file is looked
// for by its name there (one level), and opened only when its bytes are compared. Nothing when it is not
// there as a regular file the guard may read: CompareRow, by the path, then tells why.
std::optional<RowVerdict> CompareRowIn(const File& folder, const std::string& name, const BackupStore& store,
                                       const std::string& backupName, bool compareDates, bool compareData,
                                       ComparisonBuffers& buffers, ReachedFile& reached,
                                       const std::atomic<bool>* stop = nullptr);

// Whether an open file still is as it was when it was opened: its size and stamp, and its names.
bool UnchangedSinceOpened(const File& file);

}  // namespace vostrelund
