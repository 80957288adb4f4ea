#pragma once

namespace vostrelund {

// Raises the soft limit of open descriptors to the hard one. The program never uses select(), so the
// soft limit of 1,024 that most sessions start with only stands in the way of large and deep trees.
// Returns 0, or the error number of a failure, which leaves the limit as it was: the program works within
// it all the same.
int RaiseDescriptorLimit();

}  // namespace vostrelund
