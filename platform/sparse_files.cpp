#include "platform/sparse_files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vostrelund {

int NextDataSegment(int fd, uint64_t from, uint64_t size, DataSegment& segment) {
  segment = {size, size};
  if (from >= size)
    return 0;
  const off_t data = ::lseek(fd, static_cast<off_t>(from), SEEK_DATA);
  if (data < 0) {
    if (errno == ENXIO)
      return 0;  // a hole from `from` to the end of the file
    if (errno == EINVAL) {
      segment = {from, size};  // a kernel that does not know SEEK_DATA: all data
      return 0;
    }
    return errno;
  }
  if (static_cast<uint64_t>(data) >= size)
    return 0;
  const off_t hole = ::lseek(fd, data, SEEK_HOLE);
  if (hole < 0) {
    if (errno != ENXIO)
      return errno;
    // The file was cut short between the two calls: read on, and the reads tell where it ends.
    segment = {static_cast<uint64_t>(data), size};
    return 0;
  }
  segment = {static_cast<uint64_t>(data), std::min(static_cast<uint64_t>(hole), size)};
  return 0;
}

ssize_t ReadAt(int fd, char* buffer, size_t size, uint64_t offset) {
  return RepeatUntilDone(size, [&](size_t done) {
    return ::pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
  });
}

int WriteAt(int fd, const char* data, size_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return errno;
    }
    if (n == 0)
      return ENOSPC;
    data += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return 0;
}

HoleAwareComparison CompareSkippingHoles(int first, int second, uint64_t size, char* firstBuffer,
                                         char* secondBuffer, size_t chunk) {
  uint64_t at = 0;
  while (at < size) {
    DataSegment a, b;
    if (NextDataSegment(first, at, size, a) != 0 || NextDataSegment(second, at, size, b) != 0)
      return {HoleAwareComparison::Undecided, at};
    // [at, begin) is a hole in both. From begin on, one of them holds data up to `end`; the other may have
    // a hole there, which reads as zeros and is compared as such.
    const uint64_t begin = std::min(a.Begin, b.Begin);
    if (begin >= size)
      return {HoleAwareComparison::Equal, size};
    const uint64_t end = a.Begin == b.Begin ? std::max(a.End, b.End) : (a.Begin < b.Begin ? a.End : b.End);
    for (at = begin; at < end;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk, end - at));
      const ssize_t na = ReadAt(first, firstBuffer, want, at);
      if (na < 0)
        return {HoleAwareComparison::FirstUnreadable, at};
      const ssize_t nb = ReadAt(second, secondBuffer, want, at);
      if (nb < 0)
        return {HoleAwareComparison::SecondUnreadable, at};
      if (static_cast<size_t>(na) != want || static_cast<size_t>(nb) != want)
        return {HoleAwareComparison::Undecided, at};
      if (std::memcmp(firstBuffer, secondBuffer, want) != 0)
        return {HoleAwareComparison::Different, at};
      at += want;
    }
  }
  return {HoleAwareComparison::Equal, size};
}

}  // namespace vostrelund
