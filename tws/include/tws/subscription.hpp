// Subscriptions: the queue through which the client's reader thread hands a request's answers to
// the caller. The caller reads blocking, without waiting, or with a time-out, and can always
// tell why a subscription ended: the request's own End message (Complete), the connection
// going away (ConnectionLost), its own cancel (Cancelled) or a server error that finished a
// one-shot request (Failed). Every subscription ends when the connection ends, so no read can
// hang past it. A `Subscription` is owned by one reader thread at a time (move it to hand it
// over); the reader thread pushes into the shared queue concurrently.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tws {

enum class EndReason { Complete, ConnectionLost, Cancelled, Failed };

// Why a read returned no item.
enum class NoItem {
  Empty,     // nothing queued yet (try_next)
  TimedOut,  // nothing arrived within the time-out (next_for)
  Ended,     // the subscription has ended and every item has been read
};

template <class T>
using Next = std::expected<T, NoItem>;

namespace detail {

template <class T>
class Queue {
 public:
  // False when the queue has already ended (the item is dropped).
  bool push(T item) {
    {
      std::lock_guard lock(mutex_);
      if (end_) return false;
      items_.push_back(std::move(item));
    }
    ready_.notify_all();
    return true;
  }

  // The first reason wins; later calls change nothing.
  void finish(EndReason reason) {
    {
      std::lock_guard lock(mutex_);
      if (end_) return;
      end_ = reason;
    }
    ready_.notify_all();
  }

  bool open() const {
    std::lock_guard lock(mutex_);
    return !end_;
  }

  std::optional<EndReason> end_reason() const {
    std::lock_guard lock(mutex_);
    return end_;
  }

  bool drained() const {
    std::lock_guard lock(mutex_);
    return end_ && items_.empty();
  }

  Next<T> pop_now() {
    std::lock_guard lock(mutex_);
    return take_locked(NoItem::Empty);
  }

  Next<T> pop_wait() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !items_.empty() || end_.has_value(); });
    return take_locked(NoItem::Ended);
  }

  Next<T> pop_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    ready_.wait_until(lock, deadline, [&] { return !items_.empty() || end_.has_value(); });
    return take_locked(NoItem::TimedOut);
  }

 private:
  Next<T> take_locked(NoItem when_empty) {
    if (!items_.empty()) {
      T item = std::move(items_.front());
      items_.pop_front();
      return item;
    }
    return std::unexpected(end_ ? NoItem::Ended : when_empty);
  }

  mutable std::mutex mutex_;  // guards items_ and end_
  std::condition_variable ready_;
  std::deque<T> items_;
  std::optional<EndReason> end_;
};

}  // namespace detail

template <class T>
class Subscription {
 public:
  Subscription() = default;
  Subscription(std::shared_ptr<detail::Queue<T>> queue, std::function<void()> on_cancel,
               std::int32_t request_id = -1)
      : queue_(std::move(queue)), on_cancel_(std::move(on_cancel)), request_id_(request_id) {}
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  Subscription(Subscription&& other) noexcept { swap(other); }
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      cancel();
      queue_.reset();
      on_cancel_ = nullptr;
      swap(other);
    }
    return *this;
  }
  // Cancels the request with the server if it is still open on this side.
  ~Subscription() { cancel(); }

  // Blocks until an item arrives or the subscription has ended (NoItem::Ended).
  Next<T> next() { return queue_ ? queue_->pop_wait() : std::unexpected(NoItem::Ended); }
  // Never waits: an item, NoItem::Empty, or NoItem::Ended.
  Next<T> try_next() { return queue_ ? queue_->pop_now() : std::unexpected(NoItem::Ended); }
  // Waits at most `timeout`: an item, NoItem::TimedOut, or NoItem::Ended.
  template <class Rep, class Period>
  Next<T> next_for(std::chrono::duration<Rep, Period> timeout) {
    if (!queue_) return std::unexpected(NoItem::Ended);
    return queue_->pop_until(std::chrono::steady_clock::now() + timeout);
  }

  // Known as soon as the end arrives, even while items are still queued.
  std::optional<EndReason> end_reason() const {
    return queue_ ? queue_->end_reason() : std::optional<EndReason>(EndReason::Cancelled);
  }
  // True once the request's End message arrived: everything the server had was delivered.
  bool complete() const { return end_reason() == EndReason::Complete; }
  // True when the subscription has ended and every item has been read.
  bool is_ended() const { return !queue_ || queue_->drained(); }

  // Tells the server to stop (where the request has a cancel message) and ends the
  // subscription as Cancelled unless it had already ended. Safe to call twice.
  void cancel() {
    if (on_cancel_) {
      auto hook = std::move(on_cancel_);
      on_cancel_ = nullptr;
      hook();
    }
    if (queue_) queue_->finish(EndReason::Cancelled);
  }

  std::int32_t request_id() const { return request_id_; }

 private:
  void swap(Subscription& other) noexcept {
    std::swap(queue_, other.queue_);
    std::swap(on_cancel_, other.on_cancel_);
    std::swap(request_id_, other.request_id_);
  }

  std::shared_ptr<detail::Queue<T>> queue_;
  std::function<void()> on_cancel_;
  std::int32_t request_id_ = -1;
};

}  // namespace tws
