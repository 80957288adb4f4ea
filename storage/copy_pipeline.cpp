#include "storage/copy_pipeline.h"

#include <algorithm>
#include <utility>

namespace vostrelund {

size_t CopyPipeline::WorkersFor(unsigned cores) {
  return std::clamp<size_t>(cores, 1, 4);
}

CopyPipeline::CopyPipeline(const BackupStore& store, size_t workers) : Store_(store) {
  for (size_t i = 0; i < std::max<size_t>(workers, 1); ++i)
    Workers_.emplace_back([this] { Work(); });
}

CopyPipeline::~CopyPipeline() {
  {
    const std::lock_guard lock(Mutex_);
    Stopping_ = true;
  }
  WorkCame_.notify_all();
  for (std::thread& worker : Workers_)
    worker.join();
  // The copies never taken go with their jobs: their temporary files are removed.
}

void CopyPipeline::Submit(File source, std::string name, std::string tag) {
  bool wake = false;
  {
    const std::lock_guard lock(Mutex_);
    Jobs_.push_back({std::move(source), std::move(name), std::move(tag), PreparedCopy(), false});
    wake = IdleWorkers_ > 0;
  }
  // Waking a thread costs more than a small copy: only an idle worker is woken.
  if (wake)
    WorkCame_.notify_one();
}

CopyPipeline::Done CopyPipeline::TakeOldest() {
  std::unique_lock lock(Mutex_);
  CallerWaits_ = true;
  OldestDone_.wait(lock, [this] { return !Jobs_.empty() && Jobs_.front().Finished; });
  CallerWaits_ = false;
  Done done{std::move(Jobs_.front().Source), std::move(Jobs_.front().Copy)};
  Jobs_.pop_front();
  --Claimed_;
  return done;
}

void CopyPipeline::Work() {
  CopyBuffer buffer = MakeCopyBuffer();
  std::unique_lock lock(Mutex_);
  for (;;) {
    ++IdleWorkers_;
    WorkCame_.wait(lock, [this] { return Stopping_ || Claimed_ < Jobs_.size(); });
    --IdleWorkers_;
    if (Stopping_)
      return;
    // A deque keeps its other elements in place when the oldest is taken or a new one comes.
    Job& job = Jobs_[Claimed_++];
    lock.unlock();
    PreparedCopy copy = Store_.Prepare(job.Source, job.Name, buffer, true, job.Tag);
    lock.lock();
    job.Copy = std::move(copy);
    job.Finished = true;
    if (CallerWaits_ && &job == &Jobs_.front())
      OldestDone_.notify_one();
  }
}

}  // namespace vostrelund
