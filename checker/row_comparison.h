#pragma once

#include <atomic>
#include <cstdint>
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

// Whether an open file still is as it was when it was opened: its size and stamp, and its names.
bool UnchangedSinceOpened(const File& file);

}  // namespace vostrelund
