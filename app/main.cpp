#include <cstdio>
#include <cstring>

#include "app/startup.h"
#include "platform/descriptor_limit.h"

int main(int, char** argv) {
  // Before anything opens a file: the walk of a deep tree and many watched folders want more descriptors
  // than a session gives by default. Without them the program still works, within the old limit.
  if (const int error = vostrelund::RaiseDescriptorLimit(); error != 0)
    std::fprintf(stderr, "vostrelund: the limit of open files stays as it was (%s)\n", std::strerror(error));
  return vostrelund::RunVostrelund(argv[0]);
}
