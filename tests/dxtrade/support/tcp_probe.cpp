// Reads the kernel's tcp_info of this process's own sockets, found by their addresses. Kept out of
// the unity batches: the kernel's <linux/tcp.h> (the only one with the send window) clashes with
// the C library's <netinet/tcp.h>, which Asio includes.
#include "tcp_probe.hpp"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstddef>
#include <filesystem>
#include <string>

namespace ztx::test {

namespace {

// The port of a loopback IPv4 address, 0 for anything else.
std::uint16_t loopback_port(const sockaddr_in& address) {
  if (address.sin_family != AF_INET || address.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) return 0;
  return ntohs(address.sin_port);
}

}  // namespace

std::optional<TcpSendQueue> send_queue(std::uint16_t port, TcpEnd end) {
  std::optional<TcpSendQueue> found;
  int matches = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const std::string name = entry.path().filename().string();
    int fd = -1;
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc{}) continue;
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t local_size = sizeof local;
    socklen_t peer_size = sizeof peer;
    // A descriptor closed meanwhile, or not a connected socket, fails one of these.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
      continue;
    }
    const std::uint16_t on_port = end == TcpEnd::Client ? loopback_port(peer) : loopback_port(local);
    if (on_port != port) continue;
    tcp_info info{};
    socklen_t info_size = sizeof info;
    // A kernel older than the send window's field (5.4) fills in less.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &info_size) != 0 ||
        info_size < offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd) {
      continue;
    }
    ++matches;
    found = TcpSendQueue{.unsent = info.tcpi_notsent_bytes, .window = info.tcpi_snd_wnd};
  }
  if (matches != 1) return std::nullopt;
  return found;
}

}  // namespace ztx::test
