#include "checker/read_ahead.h"

#include "platform/path_walk.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace vostrelund {

namespace {
// A comparison that took longer waited for the disk: a file in the cache compares in some microseconds.
constexpr auto kSlow = std::chrono::microseconds(100);
// After this many fast comparisons in a row the workers go back to sleep.
constexpr size_t kFastToSleep = 2 * ReadAhead::kWorkers;
}  // namespace

ReadAhead::ReadAhead() {
  Cores_ = std::thread::hardware_concurrency();
  Workers_.reserve(kWorkers);
  for (size_t i = 0; i < kWorkers; ++i) {
    // A thread the system will not give is a read less in flight, not a failure.
    try {
      Workers_.emplace_back([this, i] { Work(i); });
    } catch (const std::system_error&) {
      break;
    }
  }
}

ReadAhead::~ReadAhead() {
  End();
  {
    const std::lock_guard lock(Mutex_);
    Quitting_ = true;
  }
  WorkCame_.notify_all();
  FirstCame_.notify_all();
  for (std::thread& worker : Workers_)
    worker.join();
}

void ReadAhead::Begin(const BackupStore& store, bool compareDates, bool compareData, bool share) {
  const std::lock_guard lock(Mutex_);
  Sharing_ = share && Cores_ > 1 ? 1 : 0;
  Store_ = &store;
  CompareDates_ = compareDates;
  CompareData_ = compareData;
  Stop_.store(false);
  Awake_ = false;
  FastStreak_ = 0;
}

void ReadAhead::Submit(size_t row, std::string path, std::string backupName, const File* folder,
                       std::string name) {
  bool wake = false, wakeFirst = false;
  {
    const std::lock_guard lock(Mutex_);
    Job job;
    job.Done.Row = row;
    job.Done.Path = std::move(path);
    job.BackupName = std::move(backupName);
    job.Folder = folder;
    job.Name = std::move(name);
    Jobs_.push_back(std::move(job));
    wakeFirst = FirstIdle_ && Sharing_ > 0;
    wake = !wakeFirst && Awake_ && Idle_ > 0;
  }
  ++InHand_;
  // Waking a thread costs more than comparing a small file that is in the cache: only an idle one is woken.
  if (wakeFirst)
    FirstCame_.notify_one();
  else if (wake)
    WorkCame_.notify_one();
}

ReadAhead::Outcome ReadAhead::TakeOldest() {
  std::unique_lock lock(Mutex_);
  // Rather than wait, the loop compares rows no worker took yet: its own turn's first, then those after.
  while (!Jobs_.front().Finished) {
    if (Claimed_ == Jobs_.size()) {
      CallerWaits_ = true;
      OldestDone_.wait(lock, [this] { return Jobs_.front().Finished; });
      CallerWaits_ = false;
      break;
    }
    RunNext(lock, Own_, true);
  }
  Outcome done = std::move(Jobs_.front().Done);
  Jobs_.pop_front();
  --Claimed_;
  --InHand_;
  return done;
}

void ReadAhead::End() {
  std::unique_lock lock(Mutex_);
  Stop_.store(true);
  // What no worker took yet is dropped; what one holds is finished (or stopped) and then dropped.
  Jobs_.erase(Jobs_.begin() + static_cast<std::ptrdiff_t>(Claimed_), Jobs_.end());
  AllIdle_.wait(lock, [this] { return Busy_ == 0; });
  Jobs_.clear();
  Claimed_ = 0;
  InHand_ = 0;
  Store_ = nullptr;
}

void ReadAhead::Warm(std::vector<std::string> folders) {
  if (folders.empty())
    return;
  {
    const std::lock_guard lock(Mutex_);
    Stop_.store(false);
    Awake_ = true;
  }
  // A few folders a worker in hand at a time, not a job for every folder at once: a site of tens of
  // thousands of folders would hold them all.
  size_t next = 0;
  while (next < folders.size() || InHand_ > 0) {
    if (next < folders.size() && InHand_ <= kAhead / 2) {
      {
        const std::lock_guard lock(Mutex_);
        for (; next < folders.size() && InHand_ < kAhead; ++next, ++InHand_) {
          Job job;
          job.Done.Path = std::move(folders[next]);
          job.WarmOnly = true;
          Jobs_.push_back(std::move(job));
        }
      }
      WorkCame_.notify_all();
      FirstCame_.notify_all();
    }
    TakeOldest();
  }
  const std::lock_guard lock(Mutex_);
  Awake_ = false;
}

void ReadAhead::RunNext(std::unique_lock<std::mutex>& lock, ComparisonBuffers& buffers, bool byLoop) {
  // A deque keeps its other elements in place when the oldest is taken or a new one comes.
  Job& job = Jobs_[Claimed_++];
  ++Busy_;
  lock.unlock();
  const bool slow = Run(job, buffers);
  lock.lock();
  job.Finished = true;
  // Only the row the loop compared in its own turn was read in its turn.
  job.Done.Ahead = !byLoop || &job != &Jobs_.front();
  --Busy_;
  Paced(slow);
  if (CallerWaits_ && &job == &Jobs_.front())
    OldestDone_.notify_one();
  if (Busy_ == 0)
    AllIdle_.notify_all();
}

bool ReadAhead::Run(Job& job, ComparisonBuffers& buffers) {
  if (job.WarmOnly) {
    const File folder = WalkPath(job.Done.Path, {kWalkFolder});
    return true;  // the disk's pace: the others stay awake
  }
  const auto start = std::chrono::steady_clock::now();
  std::optional<RowVerdict> verdict;
  if (job.Folder != nullptr)
    verdict = CompareRowIn(*job.Folder, job.Name, *Store_, job.BackupName, CompareDates_, CompareData_,
                           buffers, job.Done.Reached, &Stop_);
  if (!verdict)
    verdict = CompareRow(job.Done.Path, *Store_, job.BackupName, CompareDates_, CompareData_, buffers,
                         job.Done.Reached.Opened, &Stop_);
  job.Done.Verdict = *verdict;
  return std::chrono::steady_clock::now() - start >= kSlow;
}

void ReadAhead::Paced(bool slow) {
  if (slow) {
    FastStreak_ = 0;
    if (!Awake_) {
      Awake_ = true;
      WorkCame_.notify_all();
    }
  } else if (Awake_ && ++FastStreak_ >= kFastToSleep) {
    Awake_ = false;
  }
}

void ReadAhead::Work(size_t index) {
  ComparisonBuffers buffers;
  std::condition_variable& came = index == 0 ? FirstCame_ : WorkCame_;
  std::unique_lock lock(Mutex_);
  for (;;) {
    ++Idle_;
    if (index == 0)
      FirstIdle_ = true;
    came.wait(lock, [&] { return Quitting_ || ((Awake_ || index < Sharing_) && Claimed_ < Jobs_.size()); });
    --Idle_;
    if (index == 0)
      FirstIdle_ = false;
    if (Quitting_)
      return;
    RunNext(lock, buffers, false);
  }
}

}  // namespace vostrelund
