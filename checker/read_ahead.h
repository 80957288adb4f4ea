#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "checker/row_comparison.h"

namespace vostrelund {

// The rows of a pass compared on worker threads ahead of the row loop. A disk answers several times
// faster with many reads in flight than with one after another, and most full comparisons start from a
// cold cache. The loop takes each row's outcome in the order it asked for them and decides what becomes
// of it, as if it had compared the row itself. Files in the cache compare faster than a hand-over to a
// sleeping thread costs: then one worker shares the rows with the loop where there is a second core, the
// loop compares the row in its turn itself when no worker took it, and the other workers are woken only
// once a comparison waited for the disk, and go back to sleep once the rows come fast again. They stay for
// the next pass, asleep in between.
class ReadAhead {
 public:
  // Reads in flight; the loop keeps this many rows asked for ahead of it, a few times over.
  static constexpr size_t kWorkers = 16;
  static constexpr size_t kAhead = 4 * kWorkers;

  ReadAhead();
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // False when no worker could be started: the pass then compares its rows itself.
  bool Works() const { return !Workers_.empty(); }

  // A pass begins: its rows are compared with their copies in `store`, as asked. The store must stay until
  // End. `share`: a worker shares the rows with the loop while they come fast, which is sooner done but
  // costs the hand-overs: not for a pass at rest, whose CPU counts more than its time.
  void Begin(const BackupStore& store, bool compareDates, bool compareData, bool share);
  // A row to compare: by its path, or, with `folder` (which must stay open until End), by its name there
  // first (see CompareRowIn).
  void Submit(size_t row, std::string path, std::string backupName, const File* folder = nullptr,
              std::string name = {});
  // Reaches every level of these folders on the workers, many at once, and returns when all were: the
  // change tracker then sets its watches on folders the disk has already given, one after another.
  // Nothing is decided from it.
  void Warm(std::vector<std::string> folders);
  // Rows asked for and not yet taken.
  size_t InHand() const { return InHand_; }

  struct Outcome {
    size_t Row = 0;
    std::string Path;
    RowVerdict Verdict = RowVerdict::Unknown;
    ReachedFile Reached;  // the row's file, still open, when it could be opened; or what was seen of it
    bool Ahead = false;   // compared before the loop asked for it, by a worker
  };
  // Waits for the oldest row asked for and hands over what its comparison found.
  Outcome TakeOldest();
  // The pass ends: rows not yet started are dropped and those under way stop between chunks. Returns when
  // no worker holds anything of the pass.
  void End();

 private:
  struct Job {
    Outcome Done;
    std::string BackupName;
    const File* Folder = nullptr;
    std::string Name;
    bool Finished = false;
    bool WarmOnly = false;
  };
  void Work(size_t index);
  // Under the lock: claims the next row nobody took, compares it without the lock, and wakes whoever waits
  // for it. `byLoop`: the loop's own thread compares it.
  void RunNext(std::unique_lock<std::mutex>& lock, ComparisonBuffers& buffers, bool byLoop);
  // Compares a claimed job without the lock; true when it waited long enough to have met the disk.
  bool Run(Job& job, ComparisonBuffers& buffers);
  // Under the lock: what a finished comparison says of the disk.
  void Paced(bool slow);

  std::mutex Mutex_;
  std::condition_variable WorkCame_;    // for idle workers
  std::condition_variable FirstCame_;   // for the first worker, which also works while the rows come fast
  std::condition_variable OldestDone_;  // for the loop, waiting in TakeOldest
  std::condition_variable AllIdle_;     // for End
  std::deque<Job> Jobs_;                // in the order asked; taking the oldest leaves the others in place
  size_t Claimed_ = 0;                  // Jobs_[0, Claimed_) are in a worker's hands or finished
  size_t Busy_ = 0;                     // workers comparing a row
  size_t Idle_ = 0;
  bool FirstIdle_ = false;
  size_t Sharing_ = 0;  // workers that take rows while they come fast
  unsigned Cores_ = 1;
  bool CallerWaits_ = false;
  bool Awake_ = false;     // the workers take rows: comparisons wait for the disk
  size_t FastStreak_ = 0;  // comparisons in a row that did not
  ComparisonBuffers Own_;  // the loop's, for the rows it compares itself
  bool Quitting_ = false;
  std::atomic<bool> Stop_{false};
  size_t InHand_ = 0;
  const BackupStore* Store_ = nullptr;
  bool CompareDates_ = false, CompareData_ = false;
  std::vector<std::thread> Workers_;
};

}  // namespace vostrelund
