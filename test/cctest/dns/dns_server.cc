/*
 * Runs a small DNS server on one background thread that polls a wake pipe, a UDP socket, a TCP
 * listener and the open connections. Both transports hand each message to Handle, which reads the
 * question, counts it and asks the handler registered for its name and type. The handler table and
 * the counts are shared with the test's thread under mutex_; the sockets are set before the thread
 * starts and closed after it is joined.
 */
#include "dns_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace dnstest {

namespace {

// The classic DNS limit for UDP; longer answers are cut in ServeUdp.
constexpr size_t kMaxDatagram = 512;

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Throws when no socket can be made, but returns -1 when the port is taken, so that the caller can
// try another. Port 0 lets the kernel choose, and PortOf then tells which.
int BoundSocket(int type, uint16_t port) {
  int fd = socket(AF_INET, type, 0);
  if (fd < 0) throw std::runtime_error("socket");
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_in address = Loopback(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

uint16_t PortOf(int fd) {
  sockaddr_in address = {};
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// The question of a message, or false when it has none that reads.
bool ReadQuestion(const uint8_t* data, size_t length, Query* query) {
  if (length < 12) return false;
  query->id = (data[0] << 8) | data[1];
  size_t at = 12;
  query->name.clear();
  while (at < length && data[at] != 0) {
    const size_t label = data[at];
    // Labels stop at 63, so a compression pointer, 0xc0 and up, is refused here as well.
    if (label > 63 || at + 1 + label > length) return false;
    if (!query->name.empty()) query->name += '.';
    query->name.append(reinterpret_cast<const char*>(data + at + 1), label);
    at += 1 + label;
  }
  // Five bytes must remain: the name's zero byte, the type and the class. The class is not looked
  // at.
  if (at + 5 > length) return false;
  query->type = (data[at + 1] << 8) | data[at + 2];
  return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t length) {
  while (length > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error instead of a SIGPIPE that would end the test process.
    const ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    length -= n;
  }
  return true;
}

}  // namespace

DnsServer::DnsServer() {
  // UDP and TCP on one port number.
  for (int attempt = 0; attempt < 20 && tcp_ < 0; attempt++) {
    // The kernel picks a free UDP port and TCP then asks for the same number; if that is taken,
    // the UDP socket is given up and another pair is tried.
    udp_ = BoundSocket(SOCK_DGRAM, 0);
    if (udp_ < 0) continue;
    port_ = PortOf(udp_);
    tcp_ = BoundSocket(SOCK_STREAM, port_);
    if (tcp_ < 0) close(udp_);
  }
  if (tcp_ < 0 || listen(tcp_, 16) != 0) throw std::runtime_error("no port for the DNS server");
  if (pipe(wake_) != 0) throw std::runtime_error("pipe");
  // Started last, because Serve uses the sockets and the pipe without a lock.
  thread_ = std::thread([this] { Serve(); });
}

DnsServer::~DnsServer() {
  const char stop = 0;
  if (write(wake_[1], &stop, 1) != 1) abort();
  // Joined before the descriptors are closed, since Serve may still be polling them.
  thread_.join();
  for (int fd : {udp_, tcp_, wake_[0], wake_[1]}) close(fd);
}

// Replaces an earlier entry, also while the server runs. Handlers run on the server's thread, so
// what they capture must be usable there.
void DnsServer::On(const std::string& name, uint16_t type, Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handlers_[{name, type}] = std::move(handler);
}

void DnsServer::Answer(const std::string& name, uint16_t type, std::vector<Record> records,
                       int rcode) {
  On(name, type, [records, rcode](const Query& query) {
    return Response(query.id, query.name, query.type, records, rcode);
  });
}

void DnsServer::Hold(const std::string& name, uint16_t type) {
  On(name, type, [](const Query&) { return Bytes(); });
}

// A question truncated over UDP and repeated over TCP counts as two, as do a client's retries.
int DnsServer::Count(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = counts_.find(name);
  return it == counts_.end() ? 0 : it->second;
}

Bytes DnsServer::Handle(const uint8_t* data, size_t length) {
  Query query;
  if (!ReadQuestion(data, length, &query)) return Bytes();
  // Copied under the lock and called after it is released, so a slow handler blocks nobody and one
  // that calls On or Count does not deadlock.
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counted before the look-up, so held and unknown questions count too.
    counts_[query.name]++;
    auto it = handlers_.find({query.name, query.type});
    if (it != handlers_.end()) handler = it->second;
  }
  if (!handler) return Response(query.id, query.name, query.type, {}, 3);
  return handler(query);
}

void DnsServer::ServeUdp() {
  uint8_t buffer[kMaxDatagram];
  sockaddr_in peer;
  socklen_t peer_length = sizeof(peer);
  const ssize_t n =
      recvfrom(udp_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&peer), &peer_length);
  if (n <= 0) return;
  Bytes answer = Handle(buffer, n);
  if (answer.empty()) return;
  if (answer.size() > kMaxDatagram) {
    // Header and question with the truncation bit: the client retries over TCP.
    answer.resize(QuestionEnd(answer));
    // Byte 2 holds the upper flags: 0x81 becomes 0x83. The answer count in bytes 6 and 7 must drop
    // to zero because the records were cut off.
    answer[2] |= 0x02;
    answer[6] = answer[7] = 0;
  }
  sendto(udp_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&peer), peer_length);
}

// TCP puts a two-byte length before each message and may split or join messages freely. `pending`
// keeps an unfinished one between calls: with 20 bytes of a 26-byte frame in hand, the loop stops
// and waits for the rest.
bool DnsServer::ServeTcp(int fd, Bytes* pending) {
  uint8_t buffer[4096];
  const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
  if (n <= 0) return false;
  pending->insert(pending->end(), buffer, buffer + n);
  while (pending->size() >= 2) {
    const size_t length = ((*pending)[0] << 8) | (*pending)[1];
    if (pending->size() < 2 + length) break;
    Bytes answer = Handle(pending->data() + 2, length);
    pending->erase(pending->begin(), pending->begin() + 2 + length);
    if (answer.empty()) continue;
    Bytes framed;
    Put16(&framed, static_cast<uint16_t>(answer.size()));
    framed.insert(framed.end(), answer.begin(), answer.end());
    if (!WriteAll(fd, framed.data(), framed.size())) return false;
  }
  return true;
}

void DnsServer::Serve() {
  std::map<int, Bytes> connections;
  for (;;) {
    // The order is fixed: the code below relies on indexes 0 to 2, with connections from 3 on.
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {udp_, POLLIN, 0}, {tcp_, POLLIN, 0}};
    for (const auto& connection : connections) fds.push_back({connection.first, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    if (fds[1].revents & POLLIN) ServeUdp();
    if (fds[2].revents & POLLIN) {
      const int fd = accept(tcp_, nullptr, nullptr);
      // Creates the empty buffer; the connection is first polled on the next round.
      if (fd >= 0) connections[fd];
    }
    for (size_t i = 3; i < fds.size(); i++) {
      // Hang-ups and errors go to ServeTcp too, where recv reports the end and the connection is
      // dropped.
      if (fds[i].revents == 0) continue;
      if (!ServeTcp(fds[i].fd, &connections[fds[i].fd])) {
        close(fds[i].fd);
        connections.erase(fds[i].fd);
      }
    }
  }
  for (const auto& connection : connections) close(connection.first);
}

uint16_t RefusingPort() {
  const int fd = BoundSocket(SOCK_DGRAM, 0);
  if (fd < 0) throw std::runtime_error("no refusing port");
  const uint16_t port = PortOf(fd);
  // Closing the socket leaves a port number that was just free; nothing reserves it afterwards.
  close(fd);
  return port;
}

}  // namespace dnstest
