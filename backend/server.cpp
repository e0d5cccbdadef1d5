/*
 * Runs the HTTP and WebSocket front of the back-end on a thread of its own with its own GLib main
 * context, handing requests to a Service and its answers back to libsoup. Server::start spawns
 * that thread; its run() builds the Service, the libsoup server and the Listener, binds a port and
 * reports success or failure through a promise. stop() makes the loop quit, joins the thread and
 * frees the loop and context. Requests are screened in on_got_headers before their bodies are
 * read, then paused in on_request until the Service's answer returns through post(). Impl is also
 * the Transport the Service sends on.
 */
#include "server.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <future>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include <libsoup/soup.h>

#include "listener.hpp"
#include "relay/relay.hpp"
#include "service.hpp"

namespace kinetrix::backend {

namespace {

constexpr const char* kListenPath = "/db/listen";
// Keys for data kept on each message: a flag set once the body went over its limit, and that limit
// stored as a pointer-sized integer.
constexpr const char* kTooLargeKey = "kinetrix-too-large";
constexpr const char* kLimitKey = "kinetrix-limit";
// What a socket may receive beyond its message limit before a message is
// delivered: frame headers, control frames and a burst of small frames
// arriving together.
constexpr std::size_t kBurstBytes = 1024 * 1024;
// Holds a heap-allocated shared_ptr to the message's BodyFile, deleted when the message's data is
// freed.
constexpr const char* kBodyFileKey = "kinetrix-body-file";

// Returns a copy of the shared_ptr, so the file stays alive for the caller even after the message
// lets go of it; null when none was attached.
std::shared_ptr<BodyFile> body_file_of(SoupServerMessage* msg) {
  const auto* held = static_cast<std::shared_ptr<BodyFile>*>(g_object_get_data(G_OBJECT(msg), kBodyFileKey));
  return held ? *held : nullptr;
}

// Lowers ASCII letters only, so header lookups match whatever case the client sent; other bytes
// pass unchanged.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// A header repeated in the request is joined with ", " in arrival order: two Accept lines "a" and
// "b" become "a, b".
void read_headers(SoupServerMessage* msg, Request& r) {
  soup_message_headers_foreach(
      soup_server_message_get_request_headers(msg),
      [](const char* name, const char* value, gpointer data) {
        auto& headers = *static_cast<std::map<std::string, std::string>*>(data);
        auto [it, fresh] = headers.try_emplace(lower(name), value);
        if (!fresh) it->second += std::string(", ") + value;
      },
      &r.headers);
}

void set_response(SoupServerMessage* msg, const Response& response, const AccessPolicy& policy,
                  std::string_view origin) {
  soup_server_message_set_status(msg, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  // Each connection serves one request (listener.hpp): say so, so that no client reuses it.
  soup_message_headers_replace(headers, "Connection", "close");
  // Replacing rather than appending lets the response's own headers, and then the CORS headers,
  // override anything set before, the Connection line included.
  for (const auto& [name, value] : response.headers) soup_message_headers_replace(headers, name.c_str(), value.c_str());
  for (const auto& [name, value] : policy.cors_headers(origin)) {
    soup_message_headers_replace(headers, name.c_str(), value.c_str());
  }
  // No body is set when content_type is empty; start_stream relies on this to send headers only.
  if (!response.content_type.empty()) {
    soup_server_message_set_response(msg, response.content_type.c_str(), SOUP_MEMORY_COPY, response.body.data(),
                                     response.body.size());
  }
}

// The whole HTTP/1.1 answer as bytes, for a connection answered outside libsoup.
std::string raw_answer(const Response& response, const AccessPolicy& policy, std::string_view origin) {
  // Content-Length and Connection: close go with the bytes, so the client knows where the answer
  // ends and does not expect the connection to stay open.
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + soup_status_get_phrase(response.status) + "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  for (const auto& [name, value] : policy.cors_headers(origin)) out += name + ": " + value + "\r\n";
  out += "Content-Type: " + response.content_type + "\r\nContent-Length: " + std::to_string(response.body.size()) +
         "\r\nConnection: close\r\n\r\n" + response.body;
  return out;
}

// A request waiting for its answer: the message is held and paused, and we
// learn when its connection goes away meanwhile.
struct Pending {
  // A reference taken in the constructor and dropped in the destructor keeps the message alive for
  // as long as the Service's work is pending.
  SoupServerMessage* msg;
  // Set from the disconnected handler and read on the loop thread before answering.
  std::atomic<bool> gone{false};
  gulong watch = 0;  // the "disconnected" handler, which holds this object
  std::string origin;
  explicit Pending(SoupServerMessage* m) : msg(SOUP_SERVER_MESSAGE(g_object_ref(m))) {}
  ~Pending() { g_object_unref(msg); }
};

// A response whose body comes piece by piece from a BodySource: the next
// piece is asked for once the previous one is written, so at most one piece
// waits in memory however slowly the client reads. Lives on the loop thread.
struct Stream {
  SoupServerMessage* msg;
  std::shared_ptr<BodySource> source;
  bool ended = false;   // finished, disconnected or failed
  bool asking = false;  // a piece is on its way
  // Ids of signal handlers on msg, each of which holds a reference to this Stream; end_stream
  // disconnects them.
  std::vector<gulong> handlers;
  Stream(SoupServerMessage* m, std::shared_ptr<BodySource> s)
      : msg(SOUP_SERVER_MESSAGE(g_object_ref(m))), source(std::move(s)) {}
  ~Stream() { g_object_unref(msg); }
};

}  // namespace

struct Server::Impl : Transport {
  Options options;
  std::thread thread;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  SoupServer* soup = nullptr;
  std::unique_ptr<Listener> listener;
  std::unique_ptr<Service> service;
  // Each entry owns one reference to its connection, dropped on close or at teardown.
  std::map<std::uint64_t, SoupWebsocketConnection*> sockets;
  // Starts at 1, so no socket gets id 0.
  std::uint64_t next_socket = 1;
  std::string url;
  std::string origin;
  std::uint16_t port = 0;
  std::atomic<bool> stopped{false};

  // ---- Transport ----
  void post(std::function<void()> work) override {
    // The heap copy is deleted by the destroy notify whether or not it ran;
    // g_main_context_invoke_full runs the work at once when called on the thread that owns the
    // context, and otherwise from the loop.
    auto* heap = new std::function<void()>(std::move(work));
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void post_delayed(int ms, std::function<void()> work) override {
    auto* heap = new std::function<void()>(std::move(work));
    // Attaching gives the context its own reference, so the unref here leaves the context as the
    // only owner; the work runs once after ms milliseconds.
    GSource* source = g_timeout_source_new(static_cast<guint>(ms));
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, context);
    g_source_unref(source);
  }

  void send(std::uint64_t id, const std::string& text) override {
    // An unknown id, or a socket that is no longer open, is ignored without error, since the
    // Service may send after a close.
    const auto it = sockets.find(id);
    if (it == sockets.end()) return;
    if (soup_websocket_connection_get_state(it->second) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_send_text(it->second, text.c_str());
    }
  }

  void close_socket(std::uint64_t id, int code, const std::string& reason) override {
    const auto it = sockets.find(id);
    if (it != sockets.end() && soup_websocket_connection_get_state(it->second) == SOUP_WEBSOCKET_STATE_OPEN) {
      soup_websocket_connection_close(it->second, static_cast<gushort>(code), reason.c_str());
    }
  }

  void close_sockets() override {
    // Entries stay in the map until each connection's closed signal removes them.
    for (const auto& [id, conn] : sockets) {
      if (soup_websocket_connection_get_state(conn) == SOUP_WEBSOCKET_STATE_OPEN) {
        soup_websocket_connection_close(conn, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, "reset");
      }
    }
  }

  // ---- libsoup callbacks (loop thread) ----
  static void on_request_started(SoupServer*, SoupServerMessage* msg, gpointer self) {
    static_cast<Impl*>(self)->listener->request_started(msg);
    // Connected on each message, so the headers of every request are checked before libsoup reads
    // its body.
    g_signal_connect(msg, "got-headers", G_CALLBACK(on_got_headers), self);
  }

  // Host, Origin and size are checked before the body is read; a refused
  // request's body is drained without being kept.
  static void on_got_headers(SoupServerMessage* msg, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    Request r;
    read_headers(msg, r);
    r.method = soup_server_message_get_method(msg);
    GUri* uri = soup_server_message_get_uri(msg);
    // The path is unescaped so it compares equal to the fixed listen and relay paths however the
    // client encoded it.
    char* path = uri ? g_uri_unescape_string(g_uri_get_path(uri), nullptr) : nullptr;
    r.path = path ? path : "";
    g_free(path);
    const std::string_view origin = r.header("origin");
    std::optional<Response> refusal;
    bool drop = false;
    // The checks run in a fixed order and stop at the first refusal: host, origin, the two upgrade
    // paths, the Service's body check, and then the size.
    if (!self->service->policy().host_allowed(r.header("host"))) {
      refusal = Response::error(ApiError(421, "host-not-allowed", "The Host header does not name this back-end."));
    } else if (!self->service->policy().origin_allowed(origin)) {
      refusal = Response::error(ApiError(403, "origin-not-allowed", "This origin may not call the back-end."));
    } else if (r.path == kListenPath) {
      // check_upgrade may set drop, asking for the connection to be cut with no answer at all.
      refusal = self->service->check_upgrade(r, drop);
    } else if (r.path == relay::kRelayPath) {
      refusal = self->service->relay().check_upgrade(r);
    } else if (auto refused = self->service->check_body(r)) {
      refusal = std::move(refused);
    } else {
      SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
      const std::size_t limit = self->service->body_limit(r.path);
      // Kept on the message because the got-chunk handlers see only the message.
      g_object_set_data(G_OBJECT(msg), kLimitKey, GSIZE_TO_POINTER(limit));
      // A declared Content-Length over the limit is refused at once: 2 000 000 bytes against a 1
      // 048 576-byte limit answers 413 before any body byte is read.
      if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
          static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers)) > limit) {
        refusal = Response::error(ApiError(413, "body-too-large", "The request body is too large."));
      } else if (auto file = self->service->body_file_for(r.path)) {
        // Written to its file piece by piece as it arrives, never held.
        soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
        g_object_set_data_full(G_OBJECT(msg), kBodyFileKey, new std::shared_ptr<BodyFile>(std::move(file)),
                               [](gpointer held) { delete static_cast<std::shared_ptr<BodyFile>*>(held); });
        g_signal_connect(msg, "got-chunk", G_CALLBACK(on_got_file_chunk), nullptr);
      } else if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CHUNKED) {
        g_signal_connect(msg, "got-chunk", G_CALLBACK(on_got_chunk), nullptr);
      }
    }
    if (drop) {
      // Stealing takes the connection away from libsoup, so closing it here sends nothing.
      GIOStream* stream = soup_server_message_steal_connection(msg);
      if (stream) {
        g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
      }
      return;
    }
    if (refusal) {
      SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
      const SoupEncoding encoding = soup_message_headers_get_encoding(headers);
      // When a body is still to come, libsoup would read all of it before answering, so the
      // listener writes raw_answer and closes; without a body the refusal goes through libsoup
      // with Connection: close.
      if (encoding == SOUP_ENCODING_CHUNKED ||
          (encoding == SOUP_ENCODING_CONTENT_LENGTH && soup_message_headers_get_content_length(headers) > 0)) {
        // libsoup would read the whole body before answering: answer now and hang up.
        if (refusal->status != 403) {
          // Refusals with status 403, the origin check among them, are not logged.
          self->service->log("refused " + r.method + " request: " + std::to_string(refusal->status));
        }
        return self->listener->answer_and_close(msg, raw_answer(*refusal, self->service->policy(), origin));
      }
      // With accumulation off, no body bytes are stored.
      soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
      soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection", "close");
      set_response(msg, *refusal, self->service->policy(), origin);
      if (refusal->status != 403) {
        self->service->log("refused " + r.method + " request: " + std::to_string(refusal->status));
      }
    }
  }

  static void on_got_file_chunk(SoupServerMessage* msg, GBytes* chunk, gpointer) {
    // Each chunk is counted before it is written. Once the total passes the limit, the file is
    // closed and the too-large flag is set, and later chunks return at the fd check.
    const auto file = body_file_of(msg);
    if (!file || file->fd < 0) return;
    gsize size = 0;
    const auto* p = static_cast<const char*>(g_bytes_get_data(chunk, &size));
    file->size += size;
    if (file->size > GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(msg), kLimitKey))) {
      g_object_set_data(G_OBJECT(msg), kTooLargeKey, GINT_TO_POINTER(1));
      ::close(std::exchange(file->fd, -1));
      return;
    }
    // A partial write continues from where it stopped, and EINTR retries. Any other failure, or a
    // write of zero bytes, marks the file failed and closes it, which on_request turns into a 500.
    while (size > 0) {
      const ssize_t n = ::write(file->fd, p, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        file->failed = true;
        ::close(std::exchange(file->fd, -1));
        return;
      }
      p += n;
      size -= static_cast<std::size_t>(n);
    }
  }

  static void on_got_chunk(SoupServerMessage* msg, GBytes*, gpointer) {
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    const auto limit = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(msg), kLimitKey));
    // Past the limit, accumulation stops and the stored body is dropped, so an oversized chunked
    // body is not held; the flag makes on_request answer 413.
    if (static_cast<std::size_t>(body->length) > limit) {
      soup_message_body_set_accumulate(body, FALSE);
      soup_message_body_truncate(body);
      g_object_set_data(G_OBJECT(msg), kTooLargeKey, GINT_TO_POINTER(1));
    }
  }

  // Called once the whole body has been read, or set aside by the chunk handlers above.
  static void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    Request r;
    r.method = soup_server_message_get_method(msg);
    r.path = path ? path : "/";
    GUri* uri = soup_server_message_get_uri(msg);
    if (uri && g_uri_get_query(uri)) r.query = g_uri_get_query(uri);
    read_headers(msg, r);
    // Byte ranges are answered by the routes' own rules, never by libsoup's.
    soup_message_headers_remove(soup_server_message_get_request_headers(msg), "Range");
    if (const char* host = soup_server_message_get_remote_host(msg)) r.remote = host;
    auto pending = std::make_shared<Pending>(msg);
    pending->origin = std::string(r.header("origin"));
    // Answered directly without pausing, since the Service never sees this request.
    if (g_object_get_data(G_OBJECT(msg), kTooLargeKey)) {
      set_response(msg, Response::error(ApiError(413, "body-too-large", "The request body is too large.")),
                   self->service->policy(), pending->origin);
      return;
    }
    SoupMessageBody* body = soup_server_message_get_request_body(msg);
    if (auto file = body_file_of(msg)) {
      // Closing the file here makes it complete before the Service reads it.
      if (file->fd >= 0) ::close(std::exchange(file->fd, -1));
      if (file->failed) {
        self->service->log("a request body could not be written to disk");
        set_response(msg, Response::error(ApiError(500, "internal", "The file could not be stored.")),
                     self->service->policy(), pending->origin);
        return;
      }
      r.body_file = std::move(file);
    } else if (body && body->length > 0) {
      // Flattening copies the body into one block; truncating then frees libsoup's pieces.
      GBytes* bytes = soup_message_body_flatten(body);
      gsize size = 0;
      const auto* p = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      r.body.assign(p, size);
      g_bytes_unref(bytes);
      soup_message_body_truncate(body);
    }
    // The handler's data holds its own shared_ptr to pending, forming a cycle with pending's
    // reference on msg until the answer disconnects the handler.
    pending->watch = g_signal_connect_data(
        msg, "disconnected",
        G_CALLBACK(+[](SoupServerMessage*, gpointer d) { static_cast<std::shared_ptr<Pending>*>(d)->get()->gone = true; }),
        new std::shared_ptr<Pending>(pending),
        [](gpointer d, GClosure*) { delete static_cast<std::shared_ptr<Pending>*>(d); }, GConnectFlags(0));
    // Paused so libsoup sends nothing until the Service's answer unpauses it.
    soup_server_message_pause(msg);
    // The Service may answer from another thread, so the answer is posted to the loop thread, the
    // only one that touches libsoup objects.
    self->service->handle(std::move(r), [self, pending](Response response) {
      self->post([self, pending, response = std::move(response)] {
        // Dropping the handler breaks the message ↔ Pending reference cycle.
        if (pending->watch) g_signal_handler_disconnect(pending->msg, std::exchange(pending->watch, 0));
        // When the client has gone meanwhile, nothing is written; the message is released along
        // with pending.
        if (pending->gone) return;
        if (response.drop_connection) {
          GIOStream* stream = soup_server_message_steal_connection(pending->msg);
          if (stream) {
            g_io_stream_close(stream, nullptr, nullptr);
            g_object_unref(stream);
          }
          return;
        }
        // A response with a source is streamed, and start_stream unpauses the message itself.
        if (response.source) return self->start_stream(pending->msg, response, pending->origin);
        set_response(pending->msg, response, self->service->policy(), pending->origin);
        soup_server_message_unpause(pending->msg);
      });
    });
  }

  // Sends the headers, then the source's pieces as chunks.
  void start_stream(SoupServerMessage* msg, const Response& response, const std::string& origin) {
    // The copy has no content type, so set_response sets headers only; the type then goes in as a
    // header, with chunked encoding.
    Response head = response;
    head.content_type.clear();
    set_response(msg, head, service->policy(), origin);
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    soup_message_headers_set_content_type(headers, response.content_type.c_str(), nullptr);
    // Written chunks are then freed instead of being kept for the whole response.
    soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
    auto stream = std::make_shared<Stream>(msg, response.source);
    // Each handler gets its own pair holding the Stream, and the pair is deleted when that handler
    // is disconnected.
    const auto watch = [&](const char* signal, GCallback callback) {
      stream->handlers.push_back(g_signal_connect_data(
          msg, signal, callback, new std::pair<Impl*, std::shared_ptr<Stream>>(this, stream),
          [](gpointer d, GClosure*) { delete static_cast<std::pair<Impl*, std::shared_ptr<Stream>>*>(d); },
          GConnectFlags(0)));
    };
    using Data = std::pair<Impl*, std::shared_ptr<Stream>>;
    watch("wrote-chunk", G_CALLBACK(+[](SoupServerMessage*, gpointer d) {
            auto* data = static_cast<Data*>(d);
            // Each written chunk asks for the next piece, so at most one piece is held at a time.
            data->first->ask(data->second);
          }));
    const auto end = G_CALLBACK(+[](SoupServerMessage*, gpointer d) {
      // Copied first, because end_stream disconnects this handler, which deletes the pair that d
      // points at.
      auto stream = static_cast<Data*>(d)->second;  // the handlers' data goes with them
      end_stream(*stream);
    });
    watch("finished", end);
    watch("disconnected", end);
    // The first piece is asked for before unpausing, so the headers and then the first chunk
    // follow.
    ask(stream);
    soup_server_message_unpause(msg);
  }

  static void end_stream(Stream& stream) {
    // Repeat calls, such as finished followed by disconnected, do nothing; clearing source
    // releases the BodySource.
    if (stream.ended && stream.handlers.empty()) return;
    stream.ended = true;
    stream.source.reset();
    for (const gulong id : std::exchange(stream.handlers, {})) g_signal_handler_disconnect(stream.msg, id);
  }

  void ask(const std::shared_ptr<Stream>& stream) {
    // Only one piece is asked for at a time; a wrote-chunk that arrives while asking is ignored,
    // and the reply's unpause resumes writing.
    if (stream->ended || stream->asking || !stream->source) return;
    stream->asking = true;
    // The source answers nullopt for a failure, an empty string for the end, and anything else as
    // the next chunk.
    stream->source->next([this, stream](std::optional<std::string> piece) {
      post([this, stream, piece = std::move(piece)] {
        stream->asking = false;
        if (stream->ended) return;
        if (!piece) {
          service->log("a streamed answer failed midway; its connection was closed");
          // A local copy keeps the Stream alive while its handlers, which also hold it, are
          // disconnected.
          auto keep = stream;
          end_stream(*keep);
          // The headers are already out, so no error status can be sent; cutting the connection
          // leaves the chunked body unterminated.
          GIOStream* io = soup_server_message_steal_connection(keep->msg);
          if (io) {
            g_io_stream_close(io, nullptr, nullptr);
            g_object_unref(io);
          }
          return;
        }
        SoupMessageBody* body = soup_server_message_get_response_body(stream->msg);
        if (piece->empty()) {
          // Completing the body ends the chunked response, after which libsoup's finished signal
          // leads to end_stream.
          soup_message_body_complete(body);
        } else {
          soup_message_body_append(body, SOUP_MEMORY_COPY, piece->data(), piece->size());
        }
        soup_server_message_unpause(stream->msg);
      });
    });
  }

  static void on_socket(SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* conn, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::uint64_t id = self->next_socket++;
    g_object_ref(conn);
    self->sockets.emplace(id, conn);
    // Each frame is capped at kMaxFrameBytes, and the listener caps what the connection may
    // receive per message at that plus kBurstBytes.
    soup_websocket_connection_set_max_incoming_payload_size(conn, kMaxFrameBytes);
    self->listener->limit_messages(msg, conn, kMaxFrameBytes + kBurstBytes);
    // libsoup pings the connection every 30 seconds, so a peer that has gone is noticed.
    soup_websocket_connection_set_keepalive_interval(conn, 30);
    // The id is stored on the connection so the message and closed handlers can find the map
    // entry.
    g_object_set_data(G_OBJECT(conn), "kinetrix-id", GSIZE_TO_POINTER(id));
    g_signal_connect(conn, "message", G_CALLBACK(on_socket_message), self);
    g_signal_connect(conn, "closed", G_CALLBACK(on_socket_closed), self);
    self->service->socket_opened(id);
  }

  // A relay socket: the page's app session. Its ID token is the second
  // subprotocol the upgrade carried (checked before the handshake).
  static void on_relay_socket(SoupServer*, SoupServerMessage* msg, const char*, SoupWebsocketConnection* conn,
                              gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::uint64_t id = self->next_socket++;
    g_object_ref(conn);
    self->sockets.emplace(id, conn);
    soup_websocket_connection_set_max_incoming_payload_size(conn, relay::kMaxReplyBytes);
    self->listener->limit_messages(msg, conn, relay::kMaxReplyBytes + kBurstBytes);
    soup_websocket_connection_set_keepalive_interval(conn, 30);
    g_object_set_data(G_OBJECT(conn), "kinetrix-id", GSIZE_TO_POINTER(id));
    g_signal_connect(conn, "message", G_CALLBACK(on_relay_message), self);
    g_signal_connect(conn, "closed", G_CALLBACK(on_relay_closed), self);
    const char* offered =
        soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Sec-WebSocket-Protocol");
    // A missing token reaches the relay as an empty string.
    const auto token = relay::token_from_subprotocols(offered ? offered : "");
    self->service->relay().opened(id, token.value_or(""));
  }

  static void on_relay_message(SoupWebsocketConnection* conn, gint type, GBytes* message, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    // Binary frames are dropped without an answer, whereas the listen socket replies to them with
    // an error.
    if (type != SOUP_WEBSOCKET_DATA_TEXT) return;  // dropped
    const auto id = static_cast<std::uint64_t>(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(conn), "kinetrix-id")));
    gsize size = 0;
    const auto* p = static_cast<const char*>(g_bytes_get_data(message, &size));
    self->service->relay().frame(id, std::string(p, size));
  }

  static void on_relay_closed(SoupWebsocketConnection* conn, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const auto id = static_cast<std::uint64_t>(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(conn), "kinetrix-id")));
    // erase returns 0 when teardown has already cleared the map, so the Service is told only once
    // and the reference is dropped only once.
    if (self->sockets.erase(id)) {
      self->service->relay().closed(id);
      g_signal_handlers_disconnect_by_data(conn, self);
      g_object_unref(conn);
    }
  }

  static void on_socket_message(SoupWebsocketConnection* conn, gint type, GBytes* message, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const auto id = static_cast<std::uint64_t>(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(conn), "kinetrix-id")));
    if (type != SOUP_WEBSOCKET_DATA_TEXT) {
      self->send(id, error_body(invalid_argument("frame", "must be text")).dump());
      return;
    }
    gsize size = 0;
    const auto* p = static_cast<const char*>(g_bytes_get_data(message, &size));
    self->service->socket_frame(id, std::string(p, size));
  }

  static void on_socket_closed(SoupWebsocketConnection* conn, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const auto id = static_cast<std::uint64_t>(GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(conn), "kinetrix-id")));
    if (self->sockets.erase(id)) {
      self->service->socket_closed(id);
      g_signal_handlers_disconnect_by_data(conn, self);
      g_object_unref(conn);
    }
  }

  // ---- the server's thread ----
  void run(std::promise<void>& started) {
    // Pushed as the thread default so that the objects libsoup creates attach their sources to
    // this context.
    g_main_context_push_thread_default(context);
    try {
      service = std::make_unique<Service>(options, *this);
      soup = soup_server_new("server-header", "kinetrix-backend", nullptr);
      // Without the deflate extension frames arrive uncompressed, so the payload limits measure
      // the bytes actually received.
      soup_server_remove_websocket_extension(soup, SOUP_TYPE_WEBSOCKET_EXTENSION_DEFLATE);
      g_signal_connect(soup, "request-started", G_CALLBACK(on_request_started), this);
      soup_server_add_handler(soup, "/", on_request, this, nullptr);
      soup_server_add_websocket_handler(soup, kListenPath, nullptr, nullptr, on_socket, this, nullptr);
      // The relay upgrade offers kSubprotocol; the array ends with nullptr, as libsoup expects.
      char* relay_protocols[] = {const_cast<char*>(relay::kSubprotocol), nullptr};
      soup_server_add_websocket_handler(soup, relay::kRelayPath, nullptr, relay_protocols, on_relay_socket, this, nullptr);
      listener = std::make_unique<Listener>(soup, context, options.connections,
                                            [this](std::string_view line) { service->log(line); });
      // With no fixed port but a remembered one, the remembered port is tried first, and a
      // StartError falls back to any free port; a fixed port gets no fallback.
      if (options.port == 0 && options.preferred_port != 0) {
        try {
          port = listener->listen(options.bind, options.preferred_port);
        } catch (const StartError&) {
          port = listener->listen(options.bind, 0);  // taken meanwhile: any free one
        }
      } else {
        port = listener->listen(options.bind, options.port);
      }
      service->listening(port);
      url = service->local_url();
      origin = service->origin();
    } catch (...) {
      teardown();
      g_main_context_pop_thread_default(context);
      started.set_exception(std::current_exception());
      return;
    }
    started.set_value();
    // Blocks until stop() makes the loop quit.
    g_main_loop_run(loop);
    teardown();
    g_main_context_pop_thread_default(context);
  }

  void teardown() {
    // The order matters: stop accepting, drop libsoup's connections, release the sockets without
    // their closed handlers running, shut the Service down, run what its workers posted, and only
    // then free libsoup and the Service.
    if (listener) listener->close();
    if (soup) soup_server_disconnect(soup);
    for (const auto& [id, conn] : sockets) {
      g_signal_handlers_disconnect_by_data(conn, this);
      g_object_unref(conn);
    }
    sockets.clear();
    if (service) service->shutdown();
    // Answers the workers posted on their way out.
    while (g_main_context_iteration(context, FALSE)) {
    }
    if (soup) g_object_unref(soup);
    soup = nullptr;
    listener.reset();
    service.reset();
  }
};

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<Server> Server::start(Options options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->context = g_main_context_new();
  impl->loop = g_main_loop_new(impl->context, FALSE);
  std::promise<void> started;
  auto ready = started.get_future();
  Impl* raw = impl.get();
  // The thread gets a raw pointer and a reference to started; both stay valid because start waits
  // on ready.get(), and run touches started only before that returns.
  impl->thread = std::thread([raw, &started] { raw->run(started); });
  try {
    ready.get();
  } catch (...) {
    // run has already returned after setting the exception, so the join is quick; the loop and
    // context are freed here because no Server exists to do it.
    impl->thread.join();
    g_main_loop_unref(impl->loop);
    g_main_context_unref(impl->context);
    throw;
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::~Server() { stop(); }

void Server::stop() {
  // The exchange makes stop run only once, whether from an explicit call or from the destructor.
  if (!impl_ || impl_->stopped.exchange(true)) return;
  GMainLoop* loop = impl_->loop;
  // The quit is invoked on the loop's own context, so it runs on the server thread.
  g_main_context_invoke(
      impl_->context,
      [](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      loop);
  if (impl_->thread.joinable()) impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

const std::string& Server::url() const { return impl_->url; }
const std::string& Server::origin() const { return impl_->origin; }
std::uint16_t Server::port() const { return impl_->port; }

std::optional<std::uint16_t> kept_port(const std::filesystem::path& data_dir) {
  std::ifstream in(data_dir / kPortFile);
  std::string text;
  // Accepts one to five digits and then a value from 1 to 65535: "8080" gives 8080, while "70000",
  // "0" and a line with a trailing "\r" or space give nothing. getline has already dropped the
  // "\n".
  if (!in || !std::getline(in, text) || text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

LocalBackend start_or_attach(Options options) {
  const auto dir = options.data_dir;
  std::optional<std::uint16_t> kept;
  // A remembered port is looked up only when no fixed port was given.
  if (options.port == 0) {
    kept = kept_port(dir);
    options.preferred_port = kept.value_or(0);
  }
  try {
    auto server = Server::start(std::move(options));
    std::string url = server->url();
    // The port file is rewritten only when the port differs from the remembered one; with a fixed
    // port kept is empty, so the file is always written.
    if (kept != server->port()) {
      const std::string text = std::to_string(server->port()) + "\n";
      GError* error = nullptr;
      if (!g_file_set_contents((dir / kPortFile).c_str(), text.data(), static_cast<gssize>(text.size()), &error)) {
        // The next start then takes whatever port is free.
        g_clear_error(&error);
      }
    }
    return LocalBackend{std::move(server), std::move(url)};
  } catch (const FolderBusy& busy) {
    // A FolderBusy that carries a URL is answered by attaching to that URL with no server of its
    // own; without a URL the error is rethrown.
    if (busy.url.empty()) throw;
    return LocalBackend{nullptr, busy.url};
  }
}

}  // namespace kinetrix::backend
