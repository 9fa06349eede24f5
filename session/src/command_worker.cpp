/*
 * Runs posted callables one at a time on a background thread. A job moves from the shared queue to
 * the loop's local variable under the mutex, then executes with the mutex released, so other
 * threads can post or query meanwhile. One condition variable serves both the loop, waiting for
 * work or a stop, and callers waiting for idleness.
 */
#include "command_worker.hpp"

#include <fmt/format.h>

#include <exception>
#include <system_error>

#include "diag.hpp"

namespace ztx {

Result<std::unique_ptr<CommandWorker>> CommandWorker::start() {
  std::unique_ptr<CommandWorker> worker(new CommandWorker());
  try {
    worker->thread_ = std::thread([raw = worker.get()] { raw->run(); });
  } catch (const std::system_error& e) {
    return fail(Error::io(fmt::format("Failed to start the command worker: {}", e.what())));
  }
  return worker;
}

CommandWorker::~CommandWorker() { stop(); }

bool CommandWorker::post(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    jobs_.push_back(std::move(job));
  }
  // Idle waiters share this variable, so waking just one thread could miss the loop.
  changed_.notify_all();
  return true;
}

bool CommandWorker::idle() const {
  std::lock_guard lock(mutex_);
  return jobs_.empty() && !running_;
}

bool CommandWorker::wait_idle(std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [&] { return jobs_.empty() && !running_; });
}

void CommandWorker::stop() {
  std::deque<Job> dropped;  // destroyed outside the lock
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    dropped.swap(jobs_);
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CommandWorker::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      // Set under the same lock as the pop, or the worker would look idle with a job in hand.
      running_ = true;
    }
    // A job reports its own failures as results; anything that still escapes must not end the
    // program, and the worker stays up for the next command.
    try {
      job();
    } catch (const std::exception& e) {
      diag_line(fmt::format("command worker: a command failed unexpectedly: {}", e.what()));
    } catch (...) {
      diag_line("command worker: a command failed unexpectedly");
    }
    // Frees what the job captured before the worker can report idle.
    job = nullptr;
    {
      std::lock_guard lock(mutex_);
      running_ = false;
    }
    changed_.notify_all();
  }
}

}  // namespace ztx
