// A small blocking HTTP/1.1 and WebSocket client over a plain socket, so the
// tests can send exactly the headers they mean (a wrong Host, a foreign
// Origin, an oversized frame) and see dropped connections as such.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sodium.h>

namespace kinetrix::backend::testing {

using Json = nlohmann::json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Answers a blocking TCP descriptor connected to the loopback address, or -1 when the connect is
// refused; the descriptor is closed before -1 is returned.
inline int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Loops because send may take fewer bytes than offered. MSG_NOSIGNAL turns a write to a closed
// peer into an error return instead of a SIGPIPE that would end the test process. Answers false on
// the first error or zero-byte send.
inline bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct HttpResponse {
  // Status 0 also covers a failed connect and an answer whose head never completed.
  int status = 0;  // 0: the connection closed without an answer
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  // Parsing with exceptions off yields a discarded value for a body that is not JSON, so tests can
  // inspect a bad answer without a throw.
  Json json() const { return Json::parse(body, nullptr, false); }
  // Names must be passed in lower case, because parse_head stores them that way; an absent header
  // answers an empty string.
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

inline std::string lower(std::string s) {
  // The cast to unsigned char keeps bytes above 127 from reaching tolower as negative values.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Parses "HTTP/1.1 200 OK\r\nName: value\r\n\r\n"; answers the header length.
inline std::size_t parse_head(const std::string& raw, HttpResponse& r) {
  // Until the blank line has arrived the head is incomplete; answering 0 tells http and
  // WsClient::connect that more bytes are needed.
  const auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  const auto first = raw.find("\r\n");
  const auto sp = raw.find(' ');
  // The status is the three characters after the first space: "HTTP/1.1 404 Not Found" gives 404.
  r.status = std::stoi(raw.substr(sp + 1, 3));
  // With no header lines, the first CRLF is the start of the blank line, so at = end + 2 and the
  // loop does not run.
  std::size_t at = first + 2;
  while (at < end) {
    const auto eol = raw.find("\r\n", at);
    const std::string line = raw.substr(at, eol - at);
    const auto colon = line.find(':');
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // A repeated header keeps only its last value.
    r.headers[lower(line.substr(0, colon))] = value;
    at = eol + 2;
  }
  // The body offset: for "HTTP/1.1 200 OK\r\n\r\n", the blank line starts at 15, so 19 is
  // answered.
  return end + 4;
}

// One request per connection. "Connection: close" lets the reader take everything up to the
// server's close as the answer, with no need for Content-Length.
inline HttpResponse http(std::uint16_t port, const std::string& method, const std::string& path,
                         const std::string& body = "", const Headers& headers = {},
                         std::optional<std::string> host = std::nullopt) {
  HttpResponse r;
  const int fd = connect_to(port);
  if (fd < 0) return r;
  // An answer that never comes fails the test (status 0) within a minute rather than hanging it.
  const timeval wait{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  std::string req = method + " " + path + " HTTP/1.1\r\n";
  req += "Host: " + host.value_or("127.0.0.1:" + std::to_string(port)) + "\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  // POST and PUT always carry a length, so an empty POST sends "Content-Length: 0".
  if (!body.empty() || method == "POST" || method == "PUT") req += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  req += "Connection: close\r\n\r\n";
  // Write failures are not checked here; they surface as status 0 or as the server's own answer.
  write_all(fd, req);
  write_all(fd, body);
  std::string raw;
  char buf[65536];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof(buf), 0)) > 0) raw.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  const std::size_t head = parse_head(raw, r);
  if (!head) {
    r.status = 0;
    return r;
  }
  // Each chunk is a hex size line, that many bytes, then CRLF: "5\r\nhello\r\n0\r\n\r\n" yields
  // "hello" and stops at the zero-size chunk.
  if (lower(r.header("transfer-encoding")) == "chunked") {
    std::size_t at = head;
    while (at < raw.size()) {
      const auto eol = raw.find("\r\n", at);
      const std::size_t size = std::stoul(raw.substr(at, eol - at), nullptr, 16);
      if (size == 0) break;
      r.body += raw.substr(eol + 2, size);
      at = eol + 2 + size + 2;
    }
  } else {
    // Without chunking, the body is every byte after the head, since the read ran until the
    // connection closed.
    r.body = raw.substr(head);
  }
  return r;
}

inline HttpResponse post_json(std::uint16_t port, const std::string& path, const Json& body,
                              const std::string& token = "", Headers headers = {}) {
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  headers.emplace_back("Content-Type", "application/json");
  return http(port, "POST", path, body.dump(), headers);
}

// Owns one socket and is move-only. `buffer_` holds bytes read but not yet consumed and is shared
// by connect and recv, so frames that arrive in the same read as the upgrade answer are kept.
class WsClient {
 public:
  WsClient() = default;
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;
  // The source is left with -1, so its destructor does not close the moved descriptor.
  WsClient(WsClient&& o) noexcept : fd_(std::exchange(o.fd_, -1)), buffer_(std::move(o.buffer_)), status_(o.status_) {}
  ~WsClient() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Opens the socket; answers the HTTP status of the upgrade (101 when open).
  int connect(std::uint16_t port, const Headers& headers = {}, const std::string& path = "/db/listen",
              std::optional<std::string> host = std::nullopt) {
    fd_ = connect_to(port);
    if (fd_ < 0) return 0;
    // Sixteen random bytes, base64-encoded, form the Sec-WebSocket-Key (24 characters, which fits
    // in `key`); the server's accept value is not checked.
    unsigned char nonce[16];
    randombytes_buf(nonce, sizeof(nonce));
    char key[64];
    sodium_bin2base64(key, sizeof(key), nonce, sizeof(nonce), sodium_base64_VARIANT_ORIGINAL);
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: " + host.value_or("127.0.0.1:" + std::to_string(port)) +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
                      "Sec-WebSocket-Key: " + key + "\r\n";
    for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
    req += "\r\n";
    write_all(fd_, req);
    HttpResponse head;
    // Parses whatever is buffered, otherwise waits up to 5 s per read. It answers 0 if the socket
    // closes or goes quiet before a full head arrives; any bytes after the head stay in buffer_.
    while (true) {
      std::size_t used = parse_head(buffer_, head);
      if (used) {
        buffer_.erase(0, used);
        status_ = head.status;
        return status_;
      }
      if (!fill(5000)) return 0;
    }
  }

  // A single final frame (FIN set) with opcode 1.
  bool send_text(std::string_view text) { return send_frame(0x1, text); }
  // One frame of a message in pieces: the first has opcode 1, the rest 0 (continuation).
  bool send_fragment(bool first, std::string_view payload, bool last) {
    return send_frame(first ? 0x1 : 0x0, payload, last);
  }

  // The next text frame; nothing on close or after `timeout_ms`.
  std::optional<std::string> recv(int timeout_ms = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
      // Frame layout: the low 7 bits of byte 1 hold the length; 126 means a 16-bit length follows
      // and 127 means a 64-bit one. Server frames are read as unmasked, so no mask key is skipped.
      // For 0x81 0x05 "hello": opcode 1, length 5, head 2, and "hello" is answered.
      if (buffer_.size() >= 2) {
        const auto b0 = static_cast<unsigned char>(buffer_[0]);
        const auto b1 = static_cast<unsigned char>(buffer_[1]);
        std::uint64_t len = b1 & 0x7f;
        std::size_t head = 2;
        if (len == 126 && buffer_.size() >= 4) {
          len = (static_cast<unsigned char>(buffer_[2]) << 8) | static_cast<unsigned char>(buffer_[3]);
          head = 4;
        } else if (len == 127 && buffer_.size() >= 10) {
          len = 0;
          for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<unsigned char>(buffer_[2 + i]);
          head = 10;
        } else if (len >= 126) {
          // The extended length bytes are not all buffered yet, so head 0 sends the loop on to
          // read more.
          head = 0;
        }
        if (head && buffer_.size() >= head + len) {
          std::string payload = buffer_.substr(head, len);
          buffer_.erase(0, head + len);
          const int opcode = b0 & 0x0f;
          if (opcode == 0x1) return payload;
          if (opcode == 0x8) {
            closed_ = true;
            // The close code is the first two payload bytes, big-endian: 0x03 0xE8 gives 1000. A
            // shorter payload records 0.
            close_code_ = payload.size() >= 2 ? (static_cast<unsigned char>(payload[0]) << 8) |
                                                    static_cast<unsigned char>(payload[1])
                                              : 0;
            return std::nullopt;
          }
          // A ping is answered with a pong carrying the same payload. Pongs, binary frames and
          // continuations are dropped, and the loop goes on.
          if (opcode == 0x9) send_frame(0xA, payload);
          continue;
        }
      }
      // The remaining time is recomputed on every round, so several partial reads share the one
      // deadline.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !fill(static_cast<int>(left.count()))) return std::nullopt;
    }
  }

  std::optional<Json> recv_json(int timeout_ms = 5000) {
    auto text = recv(timeout_ms);
    if (!text) return std::nullopt;
    // Unlike HttpResponse::json, this parse throws on text that is not JSON.
    return Json::parse(*text);
  }

  bool closed() const { return closed_; }
  int close_code() const { return close_code_; }

 private:
  // Waits up to `timeout_ms` for data and appends one recv's worth. A timeout or poll error
  // answers false with closed_ untouched; a peer close or recv error also sets closed_.
  bool fill(int timeout_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof(buf), 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    buffer_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  // Client frames must be masked: bit 0x80 of the length byte is set, and the payload is XORed
  // with four random bytes sent right after the length. A 200-byte payload gets the length bytes
  // 0xFE 0x00 0xC8.
  bool send_frame(int opcode, std::string_view payload, bool fin = true) {
    std::string frame;
    frame += static_cast<char>((fin ? 0x80 : 0) | opcode);
    if (payload.size() < 126) {
      frame += static_cast<char>(0x80 | payload.size());
    } else if (payload.size() < 65536) {
      frame += static_cast<char>(0x80 | 126);
      frame += static_cast<char>(payload.size() >> 8);
      frame += static_cast<char>(payload.size() & 0xff);
    } else {
      frame += static_cast<char>(0x80 | 127);
      for (int i = 7; i >= 0; --i) frame += static_cast<char>((static_cast<std::uint64_t>(payload.size()) >> (8 * i)) & 0xff);
    }
    unsigned char mask[4];
    randombytes_buf(mask, 4);
    frame.append(reinterpret_cast<char*>(mask), 4);
    for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return write_all(fd_, frame);
  }

  // -1 while unconnected, which the destructor checks.
  int fd_ = -1;
  std::string buffer_;
  // The HTTP status of the last upgrade attempt.
  int status_ = 0;
  bool closed_ = false;
  int close_code_ = 0;
};

}  // namespace kinetrix::backend::testing
