#pragma once

#include <cstddef>

namespace vostrelund {

// Raises the soft limit of open descriptors to the hard one. The program never uses select(), so the
// soft limit of 1,024 that most sessions start with only stands in the way of large and deep trees.
// Returns 0, or the error number of a failure, which leaves the limit as it was: the program works within
// it all the same.
int RaiseDescriptorLimit();

// What one use may hold open of the descriptors the process may open: 1/`share` of its soft limit, at most
// `most`, at least one. Holding more would leave the walks and the comparisons none, and they would fail
// for want of a descriptor, not for anything about their files.
size_t DescriptorShare(size_t share, size_t most);

}  // namespace vostrelund
