#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "storage/backup_store.h"

namespace vostrelund {

// Backup copies prepared by worker threads while the caller goes on with the next files, and handed back
// in the order they were asked for: the caller takes them one by one, as if it had written each itself,
// and decides in its own order what becomes of them. What is never taken leaves nothing behind.
class CopyPipeline {
 public:
  CopyPipeline(const BackupStore& store, size_t workers);
  ~CopyPipeline();  // waits for the copies in hand
  CopyPipeline(const CopyPipeline&) = delete;
  CopyPipeline& operator=(const CopyPipeline&) = delete;

  // The threads a machine of this many cores should give it: one even where there is a single core, so
  // that the files are copied while the caller does the rest.
  static size_t WorkersFor(unsigned cores);

  // Asks for a copy of an open source under `name`, as BackupStore::Write with `keepIdentical`; `tag`
  // names it in what the store's Commit reports.
  void Submit(File source, std::string name, std::string tag);

  struct Done {
    File Source;
    PreparedCopy Copy;
  };
  // Waits for the oldest copy asked for and hands it over.
  Done TakeOldest();

 private:
  struct Job {
    File Source;
    std::string Name;
    std::string Tag;
    PreparedCopy Copy;
    bool Finished = false;
  };
  void Work();

  const BackupStore& Store_;
  std::mutex Mutex_;
  std::condition_variable WorkCame_;    // for idle workers
  std::condition_variable OldestDone_;  // for the caller, waiting in TakeOldest
  size_t IdleWorkers_ = 0;
  bool CallerWaits_ = false;
  std::deque<Job> Jobs_;  // in the order asked; taking the oldest leaves the others where they are
  size_t Claimed_ = 0;    // Jobs_[0, Claimed_) are in a worker's hands or finished
  bool Stopping_ = false;
  std::vector<std::thread> Workers_;
};

}  // namespace vostrelund
