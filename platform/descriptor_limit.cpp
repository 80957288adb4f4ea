#include "platform/descriptor_limit.h"

#include <sys/resource.h>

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

}  // namespace vostrelund
