#include "checker/row_comparison.h"

#include <unistd.h>

#include <cstring>

#include "platform/sparse_files.h"

namespace vostrelund {

namespace {

constexpr size_t kChunk = 65535;

RowVerdict CompareStamps(const FileStatus& file, const FileStatus& backup) {
  const std::time_t a = file.ModifiedSeconds;
  const std::time_t b = backup.ModifiedSeconds;
  if (a == b)
    return RowVerdict::Equal;  // the same second packs the same
  return DosDateTimeFromUnix(a) == DosDateTimeFromUnix(b) ? RowVerdict::Equal : RowVerdict::DateMismatch;
}

RowVerdict CompareContents(File& file, File& backup, ComparisonBuffers& buffers,
                           const std::atomic<bool>* stop) {
  if (buffers.A.size() < kChunk) {
    buffers.A.resize(kChunk);
    buffers.B.resize(kChunk);
  }
  // Stretches that are holes in both need no reading: a sparse file of a terabyte would otherwise be read
  // whole at every full comparison. What that finds is what the byte loop would: a difference, a file
  // that cannot be read, or equal bytes up to where the loop goes on (to the end of both, as ever).
  const FileStatus& a = file.Opened();
  const FileStatus& b = backup.Opened();
  uint64_t fileAt = 0, backupAt = 0;
  if (a.Size == b.Size && a.Size > kChunk && (a.AllocatedBytes < a.Size || b.AllocatedBytes < b.Size)) {
    const HoleAwareComparison compared = CompareSkippingHoles(file.Descriptor(), backup.Descriptor(), a.Size,
                                                              buffers.A.data(), buffers.B.data(), kChunk);
    switch (compared.Result) {
      case HoleAwareComparison::Different:
        return RowVerdict::DataChanged;
      case HoleAwareComparison::FirstUnreadable:
        return RowVerdict::FileMissing;
      case HoleAwareComparison::SecondUnreadable:
        return RowVerdict::BackupMissing;
      case HoleAwareComparison::Equal:
      case HoleAwareComparison::Undecided:
        break;
    }
    const off_t from = static_cast<off_t>(compared.Offset);
    if (::lseek(file.Descriptor(), from, SEEK_SET) != from)
      return RowVerdict::FileMissing;
    if (::lseek(backup.Descriptor(), from, SEEK_SET) != from)
      return RowVerdict::BackupMissing;
    fileAt = backupAt = compared.Offset;
  }
  for (;;) {
    if (stop != nullptr && stop->load(std::memory_order_relaxed))
      return RowVerdict::Unknown;
    // A file that cannot be read to its end is one that cannot be read, never one found equal: the
    // watched file's alert is the one of a file that cannot be opened, the copy's that of a missing copy.
    const ssize_t read = file.ReadChunk(buffers.A.data(), kChunk, fileAt);
    if (read < 0)
      return RowVerdict::FileMissing;
    const ssize_t other = backup.ReadChunk(buffers.B.data(), kChunk, backupAt);
    if (other < 0)
      return RowVerdict::BackupMissing;
    if (read != other)
      return RowVerdict::SizeMismatch;
    if (std::memcmp(buffers.A.data(), buffers.B.data(), static_cast<size_t>(read)) != 0)
      return RowVerdict::DataChanged;
    if (static_cast<size_t>(read) < kChunk)
      return RowVerdict::Equal;
  }
}

// The file found, compared with its copy as asked.
RowVerdict CompareFound(const FileStatus& status, File* file, const BackupStore& store,
                        const std::string& backupName, bool compareDates, ComparisonBuffers& buffers,
                        const std::atomic<bool>* stop) {
  // The stamps as the files were reached: the copy's needs no opening when its bytes are not compared.
  if (file == nullptr) {
    const std::optional<FileStatus> copy = store.Look(backupName);
    if (!copy)
      return RowVerdict::BackupMissing;
    return compareDates ? CompareStamps(status, *copy) : RowVerdict::Equal;
  }
  File backup = store.Open(backupName);
  if (!backup.IsOpen())
    return RowVerdict::BackupMissing;
  RowVerdict verdict = compareDates ? CompareStamps(status, backup.Opened()) : RowVerdict::Equal;
  if (verdict == RowVerdict::Equal)
    verdict = CompareContents(*file, backup, buffers, stop);
  return verdict;
}

}  // namespace

RowVerdict CompareRow(const std::string& path, const BackupStore& store, const std::string& backupName,
                      bool compareDates, bool compareData, ComparisonBuffers& buffers, File& file,
                      const std::atomic<bool>* stop) {
  // A link anywhere on the file's path is damage, reported as a file that cannot be opened: the pass
  // never reads through one. Stamps alone need the files reached, not opened.
  file = compareData ? File::OpenForReadingNoLinks(path) : File::ReachNoLinks(path);
  if (!file.IsOpen())
    return RowVerdict::FileMissing;
  return CompareFound(file.Opened(), compareData ? &file : nullptr, store, backupName, compareDates, buffers,
                      stop);
}

std::optional<RowVerdict> CompareRowIn(const File& folder, const std::string& name, const BackupStore& store,
                                       const std::string& backupName, bool compareDates, bool compareData,
                                       ComparisonBuffers& buffers, ReachedFile& reached,
                                       const std::atomic<bool>* stop) {
  reached = ReachedFile();
  if (!IsOneLevelName(name))
    return std::nullopt;
  if (compareData) {
    reached.Opened = File::OpenForReadingIn(folder, name);
    if (!reached.Opened.IsOpen())
      return std::nullopt;
    return CompareFound(reached.Opened.Opened(), &reached.Opened, store, backupName, compareDates, buffers,
                        stop);
  }
  reached.Looked = LookAtReadableFile(folder, name);
  if (!reached.Looked)
    return std::nullopt;
  return CompareFound(*reached.Looked, nullptr, store, backupName, compareDates, buffers, stop);
}

bool UnchangedSinceOpened(const File& file) {
  const std::optional<FileStatus> now = file.Status();
  if (!now)
    return false;
  const FileStatus& then = file.Opened();
  return now->Size == then.Size && now->ModifiedSeconds == then.ModifiedSeconds &&
         now->ModifiedNanoseconds == then.ModifiedNanoseconds && now->Links == then.Links;
}

}  // namespace vostrelund
