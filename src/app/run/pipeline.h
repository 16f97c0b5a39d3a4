// The pipeline of a run with several jobs: one reader hands out ranges of loan numbers,
// the workers read and run them, and the writer takes the results back in loan order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/db/threads.h"
#include "app/run/worker.h"
#include "core/text.h"

namespace zoral::app::run {

// Loans go to the workers, and back to the writer, in batches of this many (the threads meet
// once a batch, not once a loan); the reader keeps at most so many batches per job ahead of
// the writer.
constexpr std::size_t kBatchLoans = 256;
constexpr std::int64_t kBatchesPerJob = 4;

// The reader, the workers and the writer's hand-over of results in loan order.
class Pipeline {
 public:
  Pipeline(PayrollDatabase& db, Shared& shared, const LoanSelection& selection, int jobs)
      : shared_(shared), selection_(selection), window_(kBatchesPerJob * jobs),
        results_(static_cast<std::size_t>(window_)),
        ready_(static_cast<std::size_t>(window_), false) {
    keys_ = db.OpenLoanKeys(selection);
    // The first worker's connection opens alone, the others side by side: each is a session
    // the server starts, a wait apiece.
    workers_.resize(static_cast<std::size_t>(jobs));
    workers_[0] = std::make_unique<Worker>(db, shared_);
    {
      std::vector<std::thread> openers;
      std::exception_ptr failed;
      std::mutex failed_mutex;
      try {
        for (std::size_t i = 1; i < workers_.size(); ++i) {
          openers.push_back(StartThread(
              "the thread that opens worker " + std::to_string(i + 1) + " of " +
                  std::to_string(workers_.size()),
              [&, i] {
                try {
                  workers_[i] = std::make_unique<Worker>(db, shared_);
                } catch (...) {
                  std::lock_guard lock(failed_mutex);
                  if (!failed) failed = std::current_exception();
                }
              }));
        }
      } catch (...) {
        for (std::thread& t : openers) t.join();
        throw;
      }
      for (std::thread& t : openers) t.join();
      if (failed) std::rethrow_exception(failed);
    }
    threads_.reserve(workers_.size());
    // A thread that cannot start (a limit of processes, threads or memory) ends the run: the
    // threads already started are stopped and joined before the pipeline's state goes away.
    try {
      reader_ = StartThread("the thread that reads the loans", [this] { Read(); });
      for (std::size_t i = 0; i < workers_.size(); ++i) {
        Worker* w = workers_[i].get();
        threads_.push_back(StartThread("worker thread " + std::to_string(i + 1) + " of " +
                                           std::to_string(workers_.size()),
                                       [this, w] { Work(*w); }));
      }
    } catch (...) {
      Finish();
      throw;
    }
  }

  ~Pipeline() { Finish(); }

  // The next result in loan order, or false after the last.
  bool Next(LoanResult& out) {
    if (taken_ == current_.size()) {
      current_.clear();
      taken_ = 0;
      std::unique_lock lock(mutex_);
      const std::size_t slot = Slot(next_);
      result_cv_.wait(lock, [&] { return abort_ || ready_[slot] || (done_ && next_ >= read_); });
      if (error_) std::rethrow_exception(error_);
      if (abort_ || !ready_[slot]) return false;
      current_ = std::move(results_[slot]);
      ready_[slot] = false;
      ++next_;
      lock.unlock();
      space_cv_.notify_one();
      if (current_.empty()) return false;
    }
    out = std::move(current_[taken_++]);
    return true;
  }

  // Stops every thread and waits for them.
  void Finish() {
    {
      std::lock_guard lock(mutex_);
      abort_ = true;
    }
    task_cv_.notify_all();
    space_cv_.notify_all();
    result_cv_.notify_all();
    if (reader_.joinable()) reader_.join();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
    workers_.clear();
    keys_.reset();
  }

  // Rethrows the failure of a thread, if one failed.
  void RethrowFailure() {
    std::lock_guard lock(mutex_);
    if (error_) std::rethrow_exception(error_);
  }

 private:
  // A range of loans in loan order: the first and last loan numbers, and how many.
  struct Batch {
    std::int64_t index = 0;
    std::int64_t first_loan = 0;  // the number of its first loan in the run
    std::string first, last;
    std::size_t count = 0;
  };

  std::size_t Slot(std::int64_t index) const { return static_cast<std::size_t>(index % window_); }

  void Fail(std::exception_ptr e) {
    {
      std::lock_guard lock(mutex_);
      if (!error_) error_ = e;
      abort_ = true;
    }
    shared_.stopping = true;
    task_cv_.notify_all();
    space_cv_.notify_all();
    result_cv_.notify_all();
  }

  // Reads the loan numbers and hands them out in ranges.
  void Read() {
    try {
      std::int64_t loan = 0;
      std::string key;
      bool have_key = keys_->Next(key);
      for (std::int64_t index = 0; have_key && !shared_.stopping; ++index) {
        {
          std::unique_lock lock(mutex_);
          space_cv_.wait(lock, [&] { return abort_ || index - next_ < window_; });
          if (abort_) return;
        }
        Batch batch;
        batch.index = index;
        batch.first_loan = loan;
        batch.first = key;
        // A range ends between two different loan numbers (a database without its key may
        // hold two that differ only in trailing blanks: they select each other's rows).
        while (have_key && (batch.count < kBatchLoans || text::Equal(key, batch.last))) {
          batch.last = key;
          ++batch.count;
          ++loan;
          have_key = keys_->Next(key);
        }
        {
          std::lock_guard lock(mutex_);
          tasks_.push_back(std::move(batch));
          read_ = index + 1;
        }
        task_cv_.notify_one();
      }
      {
        std::lock_guard lock(mutex_);
        done_ = true;
      }
      task_cv_.notify_all();
      result_cv_.notify_all();
    } catch (...) {
      Fail(std::current_exception());
    }
  }

  void Work(Worker& worker) {
    host::ScopedBinding bound(worker.binding());
    std::vector<RawLoan> raws;
    std::optional<Batch> ahead;  // the worker's next range, being read
    try {
      for (;;) {
        Batch batch;
        if (ahead) {
          batch = std::move(*ahead);
          ahead.reset();
        } else {
          std::unique_lock lock(mutex_);
          task_cv_.wait(lock, [&] { return abort_ || !tasks_.empty() || done_; });
          if (abort_ || tasks_.empty()) return;
          batch = std::move(tasks_.front());
          tasks_.pop_front();
        }
        // The worker reads its range of loans on its own connection, and has the next range
        // waiting (if any) read meanwhile.
        worker.ReadLoans(selection_, batch.first, batch.last, raws);
        if (raws.size() != batch.count) {
          throw StorageError("the loans of the period changed while they were being read");
        }
        {
          std::lock_guard lock(mutex_);
          if (!abort_ && !tasks_.empty()) {
            ahead = std::move(tasks_.front());
            tasks_.pop_front();
          }
        }
        if (ahead) worker.ReadLoansAhead(selection_, ahead->first, ahead->last);
        std::vector<LoanResult> results(batch.count);
        LoanTask task;
        for (std::size_t i = 0; i < batch.count; ++i) {
          task.index = batch.first_loan + static_cast<std::int64_t>(i);
          std::swap(task.raw, raws[i]);
          worker.Run(task, results[i]);
          std::swap(task.raw, raws[i]);
        }
        const std::size_t slot = Slot(batch.index);
        {
          std::lock_guard lock(mutex_);
          results_[slot] = std::move(results);
          ready_[slot] = true;
        }
        result_cv_.notify_one();
      }
    } catch (...) {
      Fail(std::current_exception());
    }
  }

  Shared& shared_;
  const LoanSelection& selection_;
  const std::int64_t window_;  // batches
  std::unique_ptr<LoanKeyCursor> keys_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::thread reader_;
  std::vector<std::thread> threads_;

  std::mutex mutex_;
  std::condition_variable task_cv_, result_cv_, space_cv_;
  std::deque<Batch> tasks_;
  std::vector<std::vector<LoanResult>> results_;
  std::vector<bool> ready_;
  std::int64_t read_ = 0;  // batches handed to the workers
  std::int64_t next_ = 0;  // the next batch the writer takes
  bool done_ = false;      // the reader has read every loan
  bool abort_ = false;
  std::exception_ptr error_;
  std::vector<LoanResult> current_;  // the writer's batch
  std::size_t taken_ = 0;
};

}  // namespace zoral::app::run
