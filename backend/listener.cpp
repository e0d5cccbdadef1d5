/*
 * Accepts TCP connections itself and hands each to the libsoup server, keeping a table of open
 * connections so it can cap their number, enforce header and body-rate deadlines, and reach a
 * connection's raw socket later. Accepting runs from a readable source on the listening socket,
 * and each adopted socket is wrapped in a stream whose weak reference removes its record once
 * libsoup lets go. request_started tags each message with its connection's key, so the
 * got-headers, got-chunk and got-body handlers can move that connection's deadline, and a periodic
 * sweep shuts down any connection past it.
 */
#include "listener.hpp"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <unordered_map>

#include "folder.hpp"

namespace kinetrix::backend {

namespace {

// The name under which request_started stores a copy of the connection's key on a message;
// connection_of reads it back.
constexpr const char* kConnectionKey = "kinetrix-connection";
// Milliseconds before accepting is retried after a failure other than would-block.
constexpr int kAcceptPauseMs = 100;        // after accept() failed (out of descriptors)
constexpr std::int64_t kRefusalLogMs = 10'000;  // at most one line this often
// Caps accepts per wake so a burst of newcomers cannot hold the loop; the rest wait in the backlog
// for the next wake.
constexpr int kAcceptsPerWake = 64;
// Each time a body's byte count crosses a multiple of this, on_got_chunk pauses and unpauses the
// message.
constexpr std::uint64_t kYieldBytes = 256 * 1024;  // body read between two turns of the loop

// Monotonic milliseconds, so deadlines do not move with wall-clock changes.
std::int64_t now_ms() { return g_get_monotonic_time() / 1000; }

// A socket source's callback, as g_source_set_callback takes it.
using SocketCallback = gboolean (*)(GSocket*, GIOCondition, gpointer);
// Converts through a plain function pointer type; GLib calls a socket source's callback with the
// socket signature, so the function passed must truly have that type.
GSourceFunc source_func(SocketCallback f) { return reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(f)); }

// "address:port" of the other end: names one open connection.
std::string key_of(GSocketAddress* address) {
  // Non-inet addresses give an empty key, which adopt leaves out of by_key, so no lookup finds
  // such a connection.
  if (!address || !G_IS_INET_SOCKET_ADDRESS(address)) return {};
  auto* inet = G_INET_SOCKET_ADDRESS(address);
  char* host = g_inet_address_to_string(g_inet_socket_address_get_address(inet));
  std::string key = std::string(host ? host : "") + ":" + std::to_string(g_inet_socket_address_get_port(inet));
  g_free(host);
  return key;
}

// Every byte the connection has received so far, read or not.
std::uint64_t bytes_received(GSocket* socket) {
  tcp_info info{};
  socklen_t size = sizeof info;
  // Falls back to 0 when TCP_INFO cannot be read; the counter includes bytes still waiting unread
  // in the kernel.
  if (::getsockopt(g_socket_get_fd(socket), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return 0;
  return info.tcpi_bytes_received;
}

// A WebSocket's count of bytes since its last delivered message. Owned by
// the readiness source that checks it, which runs with libsoup's own reads,
// so at most a receive buffer more than the limit is ever read.
struct MessageGuard {
  GSocket* socket;
  SoupWebsocketConnection* conn;
  std::size_t max;
  // Received-byte count at the last delivered message or pong; the limit is measured from here.
  std::uint64_t since = 0;
  std::function<void(std::string_view)> log;
  // The readiness source that owns this guard; its destroy notify deletes it.
  GSource* source = nullptr;
  // Takes its own references on the socket and connection, so both stay valid for as long as the
  // guard lives.
  MessageGuard(GSocket* s, SoupWebsocketConnection* c, std::size_t m, std::function<void(std::string_view)> l)
      : socket(G_SOCKET(g_object_ref(s))), conn(SOUP_WEBSOCKET_CONNECTION(g_object_ref(c))), max(m), log(std::move(l)) {
    // Starting from the present count keeps bytes received before the guard existed from counting
    // against the first message.
    since = bytes_received(socket);
  }
  ~MessageGuard() {
    // Disconnects every handler that was given this guard as data, so none fires on freed memory.
    g_signal_handlers_disconnect_by_data(conn, this);
    g_object_unref(conn);
    g_object_unref(socket);
  }
};

std::size_t descriptors_in_use() {
  std::error_code ec;
  std::size_t n = 0;
  // An unreadable directory or a failed step ends the count with what was seen so far, at worst 0,
  // which only makes the cap larger.
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

}  // namespace

std::size_t connection_cap(std::size_t descriptors, std::size_t in_use) {
  constexpr std::size_t kFloor = 16;
  constexpr std::size_t kCeiling = 16'384;
  // Room is the descriptors still free; one eighth of it, at least 64, is kept back as a reserve.
  const std::size_t room = descriptors > in_use ? descriptors - in_use : 0;
  const std::size_t reserve = std::max<std::size_t>(64, room / 8);
  // With 1024 descriptors and 20 in use: room 1004, reserve 125, cap 879. With 100 and 50: room 50
  // is under the 64 reserve, so 0, raised to the floor of 16. With 1,000,000 the result stops at
  // 16,384.
  return std::clamp(room > reserve ? room - reserve : 0, kFloor, kCeiling);
}

struct Listener::Impl {
  struct Connection {
    // Lets the static weak-reference callback reach the tables.
    Impl* owner;
    std::string key;
    GObject* stream;  // weak: its end is the connection's end
    GSocket* socket;  // held by the stream
    std::int64_t deadline = 0;  // 0: none
    // When the current body's deadline started; together with body_bytes it sets the rate-based
    // deadline.
    std::int64_t body_start = 0;
    std::uint64_t body_bytes = 0;
  };

  SoupServer* server;
  GMainContext* context;
  ConnectionLimits limits;
  std::function<void(std::string_view)> log;
  GSocket* socket = nullptr;
  // Readable source on the listening socket; null while accepting is paused, when resume holds the
  // retry timer instead.
  GSource* incoming = nullptr;
  GSource* resume = nullptr;
  // Periodic deadline sweep, kept across close() and destroyed only with Impl.
  GSource* sweep = nullptr;
  // Most connections open at once, fixed in the constructor from the descriptor limit and
  // limits.max_connections.
  std::size_t cap = 0;
  // A stream may be let go on another thread (a worker holding the last
  // reference to its message), so the tables are guarded.
  mutable std::mutex tables;
  // Every record not yet released by its stream's weak reference; its size is what the cap counts.
  std::set<Connection*> open;
  // Remote "address:port" to record, for finding a connection from a message's remote address.
  std::unordered_map<std::string, Connection*> by_key;

  std::size_t open_count() const {
    std::lock_guard lock(tables);
    return open.size();
  }
  // Refusals since the last refusal line; reported and reset at most once per kRefusalLogMs.
  std::size_t refused = 0;
  std::int64_t last_refusal_log = 0;
  // Keeps a run of accept failures to one log line until an accept succeeds.
  bool paused_logged = false;

  ~Impl() {
    close();
    if (sweep) {
      g_source_destroy(sweep);
      g_source_unref(sweep);
    }
    std::lock_guard lock(tables);
    for (Connection* c : open) {
      // Removes each weak reference before deleting its record, so a stream released later cannot
      // call on_stream_gone with a freed record and Impl; the streams themselves are left to
      // libsoup.
      g_object_weak_unref(c->stream, on_stream_gone, c);
      delete c;
    }
  }

  // Stops accepting and closes the listening socket; sweep and the open connections are left
  // alone, so deadlines still apply to them.
  void close() {
    for (GSource** source : {&incoming, &resume}) {
      if (*source) {
        g_source_destroy(*source);
        g_source_unref(*source);
        *source = nullptr;
      }
    }
    if (socket) {
      g_socket_close(socket, nullptr);
      g_object_unref(socket);
      socket = nullptr;
    }
  }

  // Passes this Impl as the callback's data; the returned source still carries its creation
  // reference, which the caller keeps and later unrefs.
  GSource* attach(GSource* source, GSourceFunc callback) {
    g_source_set_callback(source, callback, this, nullptr);
    g_source_attach(source, context);
    return source;
  }

  void watch_incoming() {
    incoming = g_socket_create_source(socket, G_IO_IN, nullptr);
    g_source_set_callback(incoming, source_func(+[](GSocket*, GIOCondition, gpointer self) -> gboolean {
                            return static_cast<Impl*>(self)->accept_some();
                          }),
                          this, nullptr);
    g_source_attach(incoming, context);
  }

  gboolean accept_some() {
    for (int i = 0; i < kAcceptsPerWake; ++i) {
      GError* error = nullptr;
      GSocket* client = g_socket_accept(socket, nullptr, &error);
      if (!client) {
        const bool would_block = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
        // Logs only the first failure of a run.
        if (!would_block && !paused_logged) {
          log(std::string("accepting paused: ") + (error ? error->message : "unknown error"));
          paused_logged = true;
        }
        g_clear_error(&error);
        // Nothing left to accept: keep the source for the next readable wake.
        if (would_block) return G_SOURCE_CONTINUE;
        // Out of descriptors (or another passing failure): the waiting
        // connection stays queued, so try again shortly instead of spinning.
        g_source_unref(incoming);
        incoming = nullptr;
        resume = attach(g_timeout_source_new(kAcceptPauseMs), [](gpointer self) -> gboolean {
          auto* impl = static_cast<Impl*>(self);
          // Drops the timer's creation reference and clears resume before the return below removes
          // the source.
          g_source_unref(impl->resume);
          impl->resume = nullptr;
          // close() may have run meanwhile; then the socket is gone and accepting stays off.
          if (impl->socket) impl->watch_incoming();
          return G_SOURCE_REMOVE;
        });
        return G_SOURCE_REMOVE;
      }
      // A success ends the failure run, so the next failure is logged again.
      paused_logged = false;
      // Counts the connections open before this one, so at most cap are open; at cap every
      // newcomer is refused until one closes.
      if (open_count() >= cap) {
        refuse(client);
      } else {
        adopt(client);
      }
    }
    return G_SOURCE_CONTINUE;
  }

  void refuse(GSocket* client) {
    g_socket_close(client, nullptr);
    g_object_unref(client);
    ++refused;
    const std::int64_t now = now_ms();
    // Example: refusals at 0 s, 3 s and 12 s with no earlier line: the first logs 1 and resets,
    // the second only counts, the third, 12 s after the line, logs 2.
    if (now - last_refusal_log >= kRefusalLogMs) {
      log("refused " + std::to_string(refused) + " connection(s): " + std::to_string(open_count()) +
          " are open, the most allowed");
      refused = 0;
      last_refusal_log = now;
    }
  }

  void adopt(GSocket* client) {
    // Turns off Nagle's algorithm so small answers go out without delay.
    g_socket_set_option(client, IPPROTO_TCP, TCP_NODELAY, TRUE, nullptr);
    GSocketAddress* remote = g_socket_get_remote_address(client, nullptr);
    GSocketAddress* local = g_socket_get_local_address(client, nullptr);
    GSocketConnection* stream = g_socket_connection_factory_create_connection(client);
    auto* c = new Connection{this, key_of(remote), G_OBJECT(stream), client};
    // A new connection must send its headers within header_ms from now.
    c->deadline = now_ms() + limits.header_ms;
    {
      std::lock_guard lock(tables);
      open.insert(c);
      // Connections without an inet address are counted in open but cannot be looked up.
      if (!c->key.empty()) by_key[c->key] = c;
    }
    // Registered before our stream reference is dropped, so even when libsoup declines the stream,
    // the unref below frees it and on_stream_gone removes the record.
    g_object_weak_ref(G_OBJECT(stream), on_stream_gone, c);
    g_object_unref(client);  // the stream holds it
    GError* error = nullptr;
    if (!soup_server_accept_iostream(server, G_IO_STREAM(stream), local, remote, &error)) g_clear_error(&error);
    g_object_unref(stream);
    if (local) g_object_unref(local);
    if (remote) g_object_unref(remote);
  }

  // Runs when the stream's last reference goes, possibly on another thread, hence the lock; it
  // deletes the record it was given.
  static void on_stream_gone(gpointer data, GObject*) {
    auto* c = static_cast<Connection*>(data);
    Impl* self = c->owner;
    {
      std::lock_guard lock(self->tables);
      self->open.erase(c);
      const auto it = self->by_key.find(c->key);
      // Erases the key only if it still maps to this record, so a newer connection with the same
      // key keeps its entry.
      if (it != self->by_key.end() && it->second == c) self->by_key.erase(it);
    }
    delete c;
  }

  Connection* connection_of(SoupServerMessage* msg) {
    // Null for a message request_started never tagged; the lookup also gives null once the
    // connection's record is gone.
    const auto* key = static_cast<const std::string*>(g_object_get_data(G_OBJECT(msg), kConnectionKey));
    if (!key) return nullptr;
    std::lock_guard lock(tables);
    const auto it = by_key.find(*key);
    return it == by_key.end() ? nullptr : it->second;
  }

  gboolean sweep_deadlines() {
    const std::int64_t now = now_ms();
    std::lock_guard lock(tables);
    for (Connection* c : open) {
      if (c->deadline != 0 && now > c->deadline) {
        // Cleared first so a connection is shut down once, not on every later sweep.
        c->deadline = 0;
        // Ends the connection under libsoup's feet: it reads the end and lets go.
        g_socket_shutdown(c->socket, TRUE, TRUE, nullptr);
      }
    }
    return G_SOURCE_CONTINUE;
  }

  static void on_got_headers(SoupServerMessage* msg, gpointer data) {
    Connection* c = static_cast<Impl*>(data)->connection_of(msg);
    if (!c) return;
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    const SoupEncoding encoding = soup_message_headers_get_encoding(headers);
    // A chunked body or a positive Content-Length gets a body deadline; a request without a body
    // gets none while it is handled.
    const bool body = encoding == SOUP_ENCODING_CHUNKED ||
                      (encoding == SOUP_ENCODING_CONTENT_LENGTH && soup_message_headers_get_content_length(headers) > 0);
    c->body_start = now_ms();
    c->body_bytes = 0;
    c->deadline = body ? c->body_start + c->owner->limits.body_grace_ms : 0;
  }

  static void on_got_chunk(SoupServerMessage* msg, GBytes* chunk, gpointer data) {
    Connection* c = static_cast<Impl*>(data)->connection_of(msg);
    if (!c) return;
    const std::uint64_t before = c->body_bytes;
    c->body_bytes += g_bytes_get_size(chunk);
    const auto& l = c->owner->limits;
    // Only a running deadline is moved, so one cleared by the sweep or by answer_and_close stays
    // cleared.
    if (c->deadline != 0) {
      // Example: grace 5000 ms, rate 10,000 bytes/s, 50,000 bytes so far gives body_start + 10,000
      // ms. A zero rate is taken as 1 byte/s instead of dividing by zero.
      c->deadline = c->body_start + l.body_grace_ms +
                    static_cast<std::int64_t>(c->body_bytes * 1000 / std::max<std::size_t>(l.body_bytes_per_s, 1));
    }
    // libsoup reads a body for as long as bytes are there: a fast sender of
    // a large one would hold the loop (and every other request) until its
    // end. A pause ends that reading round; the unpause lets it go on once
    // the loop has turned.
    if (before / kYieldBytes != c->body_bytes / kYieldBytes) {
      soup_server_message_pause(msg);
      soup_server_message_unpause(msg);
    }
  }

  static void on_got_body(SoupServerMessage* msg, gpointer data) {
    // The whole body arrived: no deadline while the request is handled and answered.
    if (Connection* c = static_cast<Impl*>(data)->connection_of(msg)) c->deadline = 0;
  }
};

Listener::Listener(SoupServer* server, GMainContext* context, ConnectionLimits limits,
                   std::function<void(std::string_view)> log)
    : impl_(std::make_unique<Impl>()) {
  impl_->server = server;
  impl_->context = context;
  impl_->limits = limits;
  impl_->log = std::move(log);
  rlimit nofile{};
  const std::size_t descriptors =
      ::getrlimit(RLIMIT_NOFILE, &nofile) == 0 && nofile.rlim_cur != RLIM_INFINITY ? nofile.rlim_cur : 1'000'000;
  impl_->cap = connection_cap(descriptors, descriptors_in_use());
  // A nonzero configured maximum can only lower the cap.
  if (limits.max_connections) impl_->cap = std::min(impl_->cap, limits.max_connections);
}

Listener::~Listener() = default;

std::uint16_t Listener::listen(const std::string& bind, std::uint16_t port) {
  Impl& m = *impl_;
  // Null for text that is not an IP address literal.
  GSocketAddress* address = g_inet_socket_address_new_from_string(bind.c_str(), port);
  if (!address) throw StartError("cannot bind to " + bind + ": not an IP address");
  GError* error = nullptr;
  m.socket = g_socket_new(g_socket_address_get_family(address), G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
  bool ok = m.socket != nullptr;
  if (ok) {
    // Lets up to 1024 connections queue in the kernel, for example while accepting pauses.
    g_socket_set_listen_backlog(m.socket, 1024);
    ok = g_socket_bind(m.socket, address, TRUE, &error) && g_socket_listen(m.socket, &error);
  }
  g_object_unref(address);
  if (!ok) {
    const std::string why = error ? error->message : "unknown error";
    g_clear_error(&error);
    // Runs whether or not the socket was made; close() skips a null socket.
    m.close();
    throw StartError("cannot listen on " + bind + " port " + std::to_string(port) + ": " + why);
  }
  // Non-blocking, so accept_some's loop ends with WOULD_BLOCK instead of stalling the loop.
  g_socket_set_blocking(m.socket, FALSE);
  std::uint16_t bound = port;
  // Reads back the port actually bound, which differs from port when port is 0.
  if (GSocketAddress* local = g_socket_get_local_address(m.socket, nullptr)) {
    bound = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local));
    g_object_unref(local);
  }
  m.watch_incoming();
  // At least every 10 ms; the callback returns CONTINUE, so it repeats until Impl's destructor
  // removes it.
  m.sweep = m.attach(g_timeout_source_new(static_cast<guint>(std::max(m.limits.sweep_ms, 10))), [](gpointer self) {
    return static_cast<Impl*>(self)->sweep_deadlines();
  });
  return bound;
}

void Listener::close() { impl_->close(); }

namespace {

// A connection answered early, read and dropped until the client stops or
// kLingerMs pass. Owned by its sources.
constexpr int kLingerMs = 2000;

struct Linger {
  GIOStream* stream;  // stolen from libsoup
  GSocket* socket;
  GSource* reading = nullptr;
  GSource* timer = nullptr;
  // Whichever source ends first deletes the Linger; destroying both here keeps the other from ever
  // firing.
  ~Linger() {
    for (GSource* s : {reading, timer}) {
      g_source_destroy(s);
      g_source_unref(s);
    }
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
    g_object_unref(socket);
  }
};

}  // namespace

void Listener::answer_and_close(SoupServerMessage* msg, const std::string& answer) {
  GSocket* socket = nullptr;
  {
    std::lock_guard lock(impl_->tables);
    // Finds the record by the message's remote address and takes a socket reference of its own;
    // clearing the deadline keeps the sweep from cutting the answer short.
    const auto it = impl_->by_key.find(key_of(soup_server_message_get_remote_address(msg)));
    if (it != impl_->by_key.end()) {
      socket = G_SOCKET(g_object_ref(it->second->socket));
      it->second->deadline = 0;
    }
  }
  // From here libsoup no longer handles the connection, and the stream reference is ours.
  GIOStream* stream = soup_server_message_steal_connection(msg);
  if (!stream) {
    if (socket) g_object_unref(socket);
    return;
  }
  // Without a record there is no socket to write on, so the connection is only closed.
  if (!socket) {
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
    return;
  }
  const char* p = answer.data();
  std::size_t left = answer.size();
  while (left > 0) {
    // Sends blocking, though the socket is non-blocking, until all is sent; a failed send leaves
    // the rest unsent.
    const gssize n = g_socket_send_with_blocking(socket, p, left, TRUE, nullptr, nullptr);
    if (n <= 0) break;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // Shuts only the sending side, so the client gets the whole answer while its upload can still be
  // read.
  g_socket_shutdown(socket, FALSE, TRUE, nullptr);
  auto* linger = new Linger{stream, socket};
  linger->reading = g_socket_create_source(socket, G_IO_IN, nullptr);
  linger->timer = g_timeout_source_new(kLingerMs);
  // The timer ends the linger after kLingerMs even if the client keeps sending.
  const auto end = [](gpointer l) -> gboolean {
    delete static_cast<Linger*>(l);
    return G_SOURCE_REMOVE;
  };
  g_source_set_callback(linger->timer, end, linger, nullptr);
  g_source_set_callback(linger->reading, source_func(+[](GSocket* s, GIOCondition, gpointer l) -> gboolean {
                          char buf[64 * 1024];
                          GError* error = nullptr;
                          const gssize n = g_socket_receive_with_blocking(s, buf, sizeof buf, FALSE, nullptr, &error);
                          const bool again = n < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
                          g_clear_error(&error);
                          // Data, or a wake with nothing to read, keeps lingering; end of stream
                          // (0) or any other error ends it.
                          if (n > 0 || again) return G_SOURCE_CONTINUE;
                          delete static_cast<Linger*>(l);  // the client is done, or gone
                          return G_SOURCE_REMOVE;
                        }),
                        linger, nullptr);
  g_source_attach(linger->reading, impl_->context);
  g_source_attach(linger->timer, impl_->context);
}

void Listener::limit_messages(SoupServerMessage* upgrade, SoupWebsocketConnection* socket, std::size_t max_message) {
  GSocket* raw = nullptr;
  {
    std::lock_guard lock(impl_->tables);
    const auto it = impl_->by_key.find(key_of(soup_server_message_get_remote_address(upgrade)));
    // Without a record for the upgrade's remote address no limit is set.
    if (it == impl_->by_key.end()) return;
    raw = it->second->socket;
  }
  // A small receive buffer keeps what can arrive between two checks small.
  g_socket_set_option(raw, SOL_SOCKET, SO_RCVBUF, 256 * 1024, nullptr);
  auto* guard = new MessageGuard(raw, socket, max_message, impl_->log);
  // A delivered message restarts the count from the bytes received so far; a pong does the same
  // below.
  const auto restart = G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes*, gpointer g) {
    auto* guard = static_cast<MessageGuard*>(g);
    guard->since = bytes_received(guard->socket);
  });
  g_signal_connect(socket, "message", restart, guard);
  g_signal_connect(socket, "pong", G_CALLBACK(+[](SoupWebsocketConnection*, GBytes*, gpointer g) {
                     auto* guard = static_cast<MessageGuard*>(g);
                     guard->since = bytes_received(guard->socket);
                   }),
                   guard);
  guard->source = g_socket_create_source(raw, G_IO_IN, nullptr);
  // Closing the WebSocket destroys the source, whose destroy notify frees the guard.
  g_signal_connect(socket, "closed", G_CALLBACK(+[](SoupWebsocketConnection*, gpointer g) {
                     // The source owns the guard: ending it ends both.
                     g_source_destroy(static_cast<MessageGuard*>(g)->source);
                   }),
                   guard);
  g_source_set_callback(
      guard->source, source_func(+[](GSocket*, GIOCondition, gpointer g) -> gboolean {
        auto* guard = static_cast<MessageGuard*>(g);
        const std::uint64_t now = bytes_received(guard->socket);
        // Example: since 1000 and max 65,536: the connection is cut once the count passes 66,536
        // before another message is delivered.
        if (now <= guard->since + guard->max) return G_SOURCE_CONTINUE;
        guard->log("dropped a WebSocket: one message passed " + std::to_string(guard->max) + " bytes");
        // Shuts both directions; returning REMOVE then runs the destroy notify, which frees the
        // guard.
        g_socket_shutdown(guard->socket, TRUE, TRUE, nullptr);
        return G_SOURCE_REMOVE;
      }),
      guard, [](gpointer g) {
        auto* guard = static_cast<MessageGuard*>(g);
        g_source_unref(guard->source);
        delete guard;
      });
  g_source_attach(guard->source, impl_->context);
}

void Listener::request_started(SoupServerMessage* msg) {
  GSocketAddress* remote = soup_server_message_get_remote_address(msg);
  Impl::Connection* c = nullptr;
  {
    std::lock_guard lock(impl_->tables);
    // Only connections adopted here and still open are followed.
    const auto it = impl_->by_key.find(key_of(remote));
    if (it == impl_->by_key.end()) return;
    c = it->second;
  }
  // Stores a copy of the key that is freed with the message, so the message never points into a
  // record that may already be gone.
  g_object_set_data_full(G_OBJECT(msg), kConnectionKey, new std::string(c->key),
                         [](gpointer key) { delete static_cast<std::string*>(key); });
  // Each request gets a fresh header deadline counted from its start.
  c->deadline = now_ms() + impl_->limits.header_ms;
  // The handlers get Impl as data and find the record through the stored key on every call.
  g_signal_connect(msg, "got-headers", G_CALLBACK(Impl::on_got_headers), impl_.get());
  g_signal_connect(msg, "got-chunk", G_CALLBACK(Impl::on_got_chunk), impl_.get());
  g_signal_connect(msg, "got-body", G_CALLBACK(Impl::on_got_body), impl_.get());
}

std::size_t Listener::open_connections() const { return impl_->open_count(); }
std::size_t Listener::max_connections() const { return impl_->cap; }

}  // namespace kinetrix::backend
