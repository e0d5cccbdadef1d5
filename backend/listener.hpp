// The listening socket and the connections it accepts, in front of libsoup's
// server: the back-end accepts connections itself and hands each to the
// server, so that
// - running out of descriptors pauses accepting for a moment instead of
//   ending it (the server library's own listener stops for good),
// - at most `ConnectionLimits::max_connections` are open at once (a newcomer
//   beyond that is closed at once), below the process's descriptor limit,
// - a request must arrive in time: its headers within `header_ms` of the
//   connection's opening, its body at a minimum average rate; a connection
//   that falls behind is closed.
// A request being worked on or answered, and a WebSocket, have no deadline.
// libsoup keeps connections alive only for its own listeners, so each
// connection here serves one request (answers say "Connection: close").
// Everything runs on the server's loop thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <libsoup/soup.h>

#include "options.hpp"

namespace kinetrix::backend {

class Listener {
 public:
  // `log` gets one line when connections are refused or accepting pauses.
  Listener(SoupServer* server, GMainContext* context, ConnectionLimits limits,
           std::function<void(std::string_view)> log);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds and listens; answers the port. Throws StartError.
  std::uint16_t listen(const std::string& bind, std::uint16_t port);
  // Closes the listening socket (the open connections stay).
  void close();

  // Follows a request of an accepted connection (the server's request-started).
  void request_started(SoupServerMessage* msg);

  // Holds the WebSocket made from `upgrade` to `max_message` bytes received
  // between two messages (or pongs) it delivered: fragments of one message
  // add up, which libsoup's own limit (per frame) misses. Beyond that the
  // connection is cut, so memory for a half-received message stays small.
  void limit_messages(SoupServerMessage* upgrade, SoupWebsocketConnection* socket, std::size_t max_message);

  // Sends `answer` (a whole HTTP answer) for `msg` at once and ends its
  // connection, however much of the request body is still on its way: the
  // sending side is shut after the answer, and what still arrives is read and
  // dropped for a moment, so that the client sees the answer, not a reset.
  void answer_and_close(SoupServerMessage* msg, const std::string& answer);

  std::size_t open_connections() const;
  std::size_t max_connections() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The connection cap for a process whose descriptor limit is `descriptors`
// with `in_use` open now: room is left for the database, files and pipes.
std::size_t connection_cap(std::size_t descriptors, std::size_t in_use);

}  // namespace kinetrix::backend
