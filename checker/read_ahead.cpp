#include "checker/read_ahead.h"

#include <system_error>
#include <utility>

namespace vostrelund {

ReadAhead::ReadAhead() {
  Workers_.reserve(kWorkers);
  for (size_t i = 0; i < kWorkers; ++i) {
    // A thread the system will not give is a read less in flight, not a failure.
    try {
      Workers_.emplace_back([this] { Work(); });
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
  for (std::thread& worker : Workers_)
    worker.join();
}

void ReadAhead::Begin(const BackupStore& store, bool compareDates, bool compareData) {
  const std::lock_guard lock(Mutex_);
  Store_ = &store;
  CompareDates_ = compareDates;
  CompareData_ = compareData;
  Stop_.store(false);
}

void ReadAhead::Submit(size_t row, std::string path, std::string backupName) {
  bool wake = false;
  {
    const std::lock_guard lock(Mutex_);
    Job job;
    job.Done.Row = row;
    job.Done.Path = std::move(path);
    job.BackupName = std::move(backupName);
    Jobs_.push_back(std::move(job));
    wake = Idle_ > 0;
  }
  ++InHand_;
  // Waking a thread costs more than comparing a small file that is in the cache: only an idle one is woken.
  if (wake)
    WorkCame_.notify_one();
}

ReadAhead::Outcome ReadAhead::TakeOldest() {
  std::unique_lock lock(Mutex_);
  CallerWaits_ = true;
  OldestDone_.wait(lock, [this] { return !Jobs_.empty() && Jobs_.front().Finished; });
  CallerWaits_ = false;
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

void ReadAhead::Work() {
  ComparisonBuffers buffers;
  std::unique_lock lock(Mutex_);
  for (;;) {
    ++Idle_;
    WorkCame_.wait(lock, [this] { return Quitting_ || Claimed_ < Jobs_.size(); });
    --Idle_;
    if (Quitting_)
      return;
    // A deque keeps its other elements in place when the oldest is taken or a new one comes.
    Job& job = Jobs_[Claimed_++];
    ++Busy_;
    const BackupStore& store = *Store_;
    const bool dates = CompareDates_, data = CompareData_;
    lock.unlock();
    File file;
    const RowVerdict verdict =
        CompareRow(job.Done.Path, store, job.BackupName, dates, data, buffers, file, &Stop_);
    lock.lock();
    job.Done.Verdict = verdict;
    job.Done.Opened = std::move(file);
    job.Finished = true;
    --Busy_;
    if (CallerWaits_ && &job == &Jobs_.front())
      OldestDone_.notify_one();
    if (Busy_ == 0)
      AllIdle_.notify_all();
  }
}

}  // namespace vostrelund
