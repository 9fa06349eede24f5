// `CommandWorker`: one thread that runs a session's broker calls one after another, in the order
// they were posted, so the event loop never waits for the network. The worker owns its thread:
// `stop` (also run by the destructor) lets the job in hand finish, drops the jobs not yet begun and
// joins. `post`, `idle` and `wait_idle` may be called from any thread; a job must not post to or
// wait for its own worker.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "error.hpp"

namespace ztx {

class CommandWorker {
 public:
  using Job = std::function<void()>;

  // Starts the thread; `Io` when it cannot be started.
  static Result<std::unique_ptr<CommandWorker>> start();
  ~CommandWorker();
  CommandWorker(const CommandWorker&) = delete;
  CommandWorker& operator=(const CommandWorker&) = delete;

  // Queues `job` behind the ones already posted; false once the worker has stopped.
  bool post(Job job);
  // No job running or queued.
  bool idle() const;
  // Waits at most `bound` for `idle`; true when it became idle.
  bool wait_idle(std::chrono::milliseconds bound) const;
  // Drops the queued jobs, lets the running one end and joins the thread. Idempotent.
  void stop();

 private:
  CommandWorker() = default;
  void run();

  mutable std::mutex mutex_;  // guards jobs_, running_, stopping_
  mutable std::condition_variable changed_;
  std::deque<Job> jobs_;
  bool running_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace ztx
