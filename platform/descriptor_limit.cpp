/*
 * Reads the process's soft and hard descriptor limits with getrlimit, either lifting the soft
 * limit to the hard one or splitting it into a bounded share.
 */
#include "platform/descriptor_limit.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>

namespace vostrelund {

int RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return errno;
  if (limit.rlim_cur == limit.rlim_max)
    return 0;
  limit.rlim_cur = limit.rlim_max;
  return ::setrlimit(RLIMIT_NOFILE, &limit) == 0 ? 0 : errno;
}

size_t DescriptorShare(size_t share, size_t most) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return 1;
  // An unlimited soft limit gives nothing to divide, so `most` alone decides.
  if (limit.rlim_cur == RLIM_INFINITY)
    return most;
  // With a soft limit of 1,024, share 4 and most 100: 1,024 / 4 = 256, clamped to 100.
  return std::clamp<size_t>(static_cast<size_t>(limit.rlim_cur / share), 1, most);
}

}  // namespace vostrelund
