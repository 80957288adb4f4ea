#pragma once

#include "daemon/reporting.h"

namespace vostrelund {

// Where the guard's events go: the journal, the metrics, the administrator's command.
class GuardReporter {
 public:
  virtual ~GuardReporter() = default;
  virtual void Report(const GuardEvent& event) = 0;
};

}  // namespace vostrelund
