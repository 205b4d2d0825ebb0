/*
 * Forwards bytes between local TCP clients and a local target port on one background thread, with
 * one pair of sockets per accepted client. The constructor opens a listening socket and a pipe and
 * starts the thread once both work; the destructor writes to the pipe, joins the thread, then
 * closes those descriptors. Run builds its poll set anew on each turn, so a change of held_ takes
 * effect on the next turn. The pairs belong to the relay thread, while held_ and toPlatform_ are
 * atomics shared with callers.
 */
#include "demo/tests/answer_relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace {

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Copies what is readable on from to to; false when the pair is done.
bool pass(int from, int to, std::atomic<int64_t>* counter) {
  char buffer[16384];
  const ssize_t got = ::recv(from, buffer, sizeof buffer, 0);
  if (got <= 0) return false;
  ssize_t sent = 0;
  while (sent < got) {
    // send may take fewer bytes than offered: of 16384, say 10000 and then 6384. MSG_NOSIGNAL
    // turns a closed peer into an error return, where SIGPIPE would end the process.
    const ssize_t n = ::send(to, buffer + sent, static_cast<size_t>(got - sent), MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += n;
  }
  if (counter != nullptr) *counter += got;
  return true;
}

}  // namespace

AnswerRelay::AnswerRelay(int listenPort, int targetPort) : targetPort_(targetPort) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(listenPort));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listenFd_, 16) != 0 ||
      ::pipe(wakeFds_) != 0) {
    ::close(listenFd_);
    // Makes listening() false; with no thread started, the destructor skips the join.
    listenFd_ = -1;
    return;
  }
  thread_ = std::thread([this] { Run(); });
}

AnswerRelay::~AnswerRelay() {
  if (thread_.joinable()) {
    const char stop = 1;
    (void)!::write(wakeFds_[1], &stop, 1);
    thread_.join();
  }
  for (int fd : {listenFd_, wakeFds_[0], wakeFds_[1]}) {
    if (fd >= 0) ::close(fd);
  }
}

void AnswerRelay::Run() {
  struct Pair {
    int library;
    int platform;
  };
  std::vector<Pair> pairs;
  for (;;) {
    std::vector<pollfd> fds{{wakeFds_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
    const bool held = held_;
    for (const Pair& pair : pairs) {
      fds.push_back({pair.library, POLLIN, 0});
      // While held, the platform's bytes stay unread in the socket.
      fds.push_back({pair.platform, static_cast<short>(held ? 0 : POLLIN), 0});
    }
    // Release() does not write to the pipe, so the 50 ms timeout limits how long an idle relay
    // takes to notice it.
    if (::poll(fds.data(), fds.size(), 50) < 0) continue;
    if (fds[0].revents != 0) break;
    if (fds[1].revents & POLLIN) {
      const int library = ::accept(listenFd_, nullptr, nullptr);
      const int platform = library >= 0 ? connectTo(targetPort_) : -1;
      if (platform >= 0) {
        pairs.push_back({library, platform});
      } else if (library >= 0) {
        ::close(library);
      }
    }
    std::vector<Pair> alive;
    // A pair accepted in this turn has no poll entry yet. With two polled pairs fds holds 6
    // entries, (6 - 2) / 2 = 2, and a new pair at index 2 is carried over unread.
    const size_t polled = (fds.size() - 2) / 2;
    for (size_t i = polled; i < pairs.size(); ++i) alive.push_back(pairs[i]);
    for (size_t i = 0; i < polled; ++i) {
      const pollfd& fromLibrary = fds[2 + 2 * i];
      const pollfd& fromPlatform = fds[3 + 2 * i];
      bool open = true;
      if (fromLibrary.revents & (POLLIN | POLLHUP | POLLERR))
        open = pass(pairs[i].library, pairs[i].platform, &toPlatform_);
      if (open && (fromPlatform.revents & (POLLIN | POLLHUP | POLLERR))) {
        open = pass(pairs[i].platform, pairs[i].library, nullptr);
      }
      if (open) {
        alive.push_back(pairs[i]);
      } else {
        ::close(pairs[i].library);
        ::close(pairs[i].platform);
      }
    }
    pairs.swap(alive);
  }
  for (const Pair& pair : pairs) {
    ::close(pair.library);
    ::close(pair.platform);
  }
}
