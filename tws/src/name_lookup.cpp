/*
 * Resolves a host name on a helper thread, because getaddrinfo accepts no deadline and cannot be
 * cancelled. The caller waits on a shared record until the thread reports, the deadline passes or
 * a stop is requested. After a report it joins the thread and turns the outcome into addresses or
 * an error. Otherwise it detaches the thread and returns, and a late result disappears with the
 * record.
 */
#include "tws/name_lookup.hpp"

#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

namespace tws {
namespace {

// What the look-up thread hands over; shared, so that a thread left behind has a place to write.
struct Pending {
  std::mutex mutex;  // guards the members below
  // The `_any` variant has the waits that take a stop_token; plain condition_variable has none.
  std::condition_variable_any done_changed;
  bool done = false;
  int rc = 0;
  std::vector<Address> found;
};

void look_up(const std::shared_ptr<Pending>& pending, const std::string& host,
             const std::string& service, const Resolver& resolver) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const int rc = resolver ? resolver(host.c_str(), service.c_str(), &hints, &list)
                          : ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  std::vector<Address> found;
  if (rc == 0) {
    for (const addrinfo* ai = list; ai; ai = ai->ai_next) {
      // Bounds the memcpy below: an address too long for the storage is passed over, not cut
      // short.
      if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
      Address a;
      std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
      a.length = ai->ai_addrlen;
      a.family = ai->ai_family;
      a.socktype = ai->ai_socktype;
      a.protocol = ai->ai_protocol;
      found.push_back(a);
    }
  }
  if (list) ::freeaddrinfo(list);
  // The list is copied and freed before locking, so the mutex is held just for the handover.
  std::lock_guard lock(pending->mutex);
  pending->rc = rc;
  pending->found = std::move(found);
  pending->done = true;
  pending->done_changed.notify_all();
}

}  // namespace

Result<std::vector<Address>> lookup_host(const std::string& host, const std::string& service,
                                         std::chrono::steady_clock::time_point deadline,
                                         std::stop_token stop, Resolver resolver) {
  auto pending = std::make_shared<Pending>();
  std::thread thread;
  try {
    // Captures are copies because a detached thread can outlive this call and the caller's
    // strings.
    thread = std::thread([pending, host, service, resolver = std::move(resolver)] {
      look_up(pending, host, service, resolver);
    });
  } catch (const std::system_error&) {
    return fail(Error::connect("cannot resolve " + host + ": no thread for the look-up"));
  }
  std::unique_lock lock(pending->mutex);
  pending->done_changed.wait_until(lock, stop, deadline, [&] { return pending->done; });
  if (!pending->done) {
    lock.unlock();
    thread.detach();  // finishes alone; `pending` lives as long as it needs
    if (stop.stop_requested()) return fail(Error::stopped());
    return fail(Error::timed_out("name look-up of " + host + " timed out"));
  }
  const int rc = pending->rc;
  std::vector<Address> found = std::move(pending->found);
  // `done` was seen under the mutex, so the thread has little left but to return and the join is
  // brief.
  lock.unlock();
  thread.join();
  if (rc != 0) return fail(Error::connect("cannot resolve " + host + ": " + ::gai_strerror(rc)));
  if (found.empty()) return fail(Error::connect("no address for " + host));
  return found;
}

}  // namespace tws
