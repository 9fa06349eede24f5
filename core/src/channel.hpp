// Unbounded multi-producer, single-consumer queue. The receiver can poll without waiting and tell
// "empty" from "every sender gone"; a send fails once the receiver is gone, which is how producer
// threads learn that nobody listens any more. Senders are copyable and safe to use from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace ztx {

enum class RecvError { Empty, Disconnected, TimedOut };

namespace detail {
template <class T>
struct ChannelCore {
  std::mutex mutex;  // guards every member below
  std::condition_variable ready;
  std::deque<T> items;
  std::size_t senders = 0;
  bool receiver_alive = true;
  // Called after each successful send, outside the lock (e.g. to wake an event loop).
  std::function<void()> on_send;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  Sender(const Sender& other) : Sender(other.core_) {}
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(core_, other.core_);
    return *this;
  }
  ~Sender() { release(); }

  // False (and the value dropped) when the receiver is gone.
  bool send(T value) const {
    std::function<void()> notify;
    {
      std::lock_guard lock(core_->mutex);
      if (!core_->receiver_alive) return false;
      core_->items.push_back(std::move(value));
      notify = core_->on_send;
    }
    core_->ready.notify_one();
    if (notify) notify();
    return true;
  }

  bool receiver_alive() const {
    std::lock_guard lock(core_->mutex);
    return core_->receiver_alive;
  }

 private:
  void release() {
    if (!core_) return;
    bool last = false;
    {
      std::lock_guard lock(core_->mutex);
      last = --core_->senders == 0;
    }
    if (last) core_->ready.notify_all();
    core_.reset();
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<detail::ChannelCore<T>> core) : core_(std::move(core)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      close();
      core_ = std::move(other.core_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // Never waits. Queued items are delivered before Disconnected is reported.
  std::expected<T, RecvError> try_recv() {
    std::lock_guard lock(core_->mutex);
    return pop_locked();
  }

  // Waits for an item or for every sender to be gone.
  std::expected<T, RecvError> recv() {
    std::unique_lock lock(core_->mutex);
    core_->ready.wait(lock, [&] { return !core_->items.empty() || core_->senders == 0; });
    return pop_locked();
  }

  template <class Rep, class Period>
  std::expected<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    std::unique_lock lock(core_->mutex);
    if (!core_->ready.wait_for(lock, timeout,
                               [&] { return !core_->items.empty() || core_->senders == 0; })) {
      return std::unexpected(RecvError::TimedOut);
    }
    return pop_locked();
  }

  // Installs a hook that every later successful send calls (from the sending thread).
  void set_on_send(std::function<void()> hook) {
    std::lock_guard lock(core_->mutex);
    core_->on_send = std::move(hook);
  }

 private:
  std::expected<T, RecvError> pop_locked() {
    if (!core_->items.empty()) {
      T value = std::move(core_->items.front());
      core_->items.pop_front();
      return value;
    }
    return std::unexpected(core_->senders == 0 ? RecvError::Disconnected : RecvError::Empty);
  }

  void close() {
    if (!core_) return;
    std::deque<T> dropped;  // destroyed outside the lock
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver_alive = false;
      core_->on_send = nullptr;
      dropped.swap(core_->items);
    }
    core_.reset();
  }

  std::shared_ptr<detail::ChannelCore<T>> core_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto core = std::make_shared<detail::ChannelCore<T>>();
  Sender<T> tx(core);
  return {std::move(tx), Receiver<T>(std::move(core))};
}

}  // namespace ztx
