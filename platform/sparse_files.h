#pragma once

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace vostrelund {

// A stretch [Begin, End) of an open file that holds data. What lies between the stretches is a hole: it
// takes no room on the disk and reads as zeros.
struct DataSegment {
  uint64_t Begin = 0;
  uint64_t End = 0;
  bool Empty() const { return Begin >= End; }
};

// The first stretch of data of `fd` at or after `from`, cut at `size`: 0 and the stretch (empty, at
// `size`, when only a hole is left before it), or the error number of the call that failed. A file system
// that cannot tell where its holes lie gives the rest as data: what copies or compares it then reads every
// byte, as it would without holes.
int NextDataSegment(int fd, uint64_t from, uint64_t size, DataSegment& segment);

// Calls `call(done)` (a count of bytes, or -1 with errno set) until `size` bytes are done, a call does
// none, or one fails other than by an interruption: the count done, or -1 with errno set.
template <typename Call>
ssize_t RepeatUntilDone(size_t size, Call&& call) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = call(done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return -1;
    }
    if (n == 0)
      break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

// Reads from `offset` until `size` bytes are in or the file ends: the count read, or -1 with errno set.
ssize_t ReadAt(int fd, char* buffer, size_t size, uint64_t offset);
// Writes every byte at `offset`: 0, or the error number of the write that failed (ENOSPC for one that
// took nothing).
int WriteAt(int fd, const char* data, size_t size, uint64_t offset);

// How the first `size` bytes of two open files compare, read only where one of them holds data: a
// stretch that is a hole in both reads as zeros in both, whatever its length. Reads go `chunk` bytes at a
// time into the two buffers. Undecided: where the holes lie could not be learnt, or a file ended early (it
// changed), at Offset; the bytes before it are equal, and a plain comparison decides the rest.
struct HoleAwareComparison {
  enum Outcome { Equal, Different, FirstUnreadable, SecondUnreadable, Undecided };
  Outcome Result = Equal;
  uint64_t Offset = 0;
};
HoleAwareComparison CompareSkippingHoles(int first, int second, uint64_t size, char* firstBuffer,
                                         char* secondBuffer, size_t chunk);

}  // namespace vostrelund
