// Fetching a product page for the geometry import, with libsoup on the
// calling worker thread (its own main context, so the server's loop is never
// touched). Every hop of a redirect is checked like the first address; the
// address the connection reaches must be a public one (no loopback, private,
// link-local, shared or multicast address); no proxy is used; the body is
// cut off at kMaxImportPageBytes and the whole fetch at the deadline.
#include <gio/gio.h>
#include <libsoup/soup.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "geometry/geometry.hpp"
#include "rest/geometry_import.hpp"

namespace kinetrix::backend::rest {

namespace {

using geometry::ImportFailure;

// A deleter that unrefs one GObject reference and skips null, so GPtr owns exactly one reference.
template <typename T>
struct GFree {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GPtr = std::unique_ptr<T, GFree<T>>;

// Whether an address is one a public web page may live at.
bool public_address(GInetAddress* address) {
  const guint8* bytes = g_inet_address_to_bytes(address);
  const gsize size = g_inet_address_get_native_size(address);
  if (g_inet_address_get_is_loopback(address) || g_inet_address_get_is_link_local(address) ||
      g_inet_address_get_is_site_local(address) || g_inet_address_get_is_any(address) ||
      g_inet_address_get_is_multicast(address)) {
    return false;
  }
  auto v4_public = [](const guint8* b) {
    if (b[0] == 0 || b[0] == 10 || b[0] == 127 || b[0] >= 224) return false;
    if (b[0] == 100 && (b[1] & 0xC0) == 64) return false;  // shared address space
    if (b[0] == 169 && b[1] == 254) return false;
    if (b[0] == 172 && (b[1] & 0xF0) == 16) return false;
    if (b[0] == 192 && b[1] == 168) return false;
    if (b[0] == 192 && b[1] == 0 && (b[2] == 0 || b[2] == 2)) return false;
    if (b[0] == 198 && (b[1] == 18 || b[1] == 19)) return false;
    return true;
  };
  // Four bytes are IPv4 and sixteen are IPv6; any other size is refused at the end.
  if (size == 4) return v4_public(bytes);
  if (size == 16) {
    // IPv4-mapped and -compatible forms are judged as IPv4.
    bool mapped = true;
    for (int i = 0; i < 10; ++i) mapped = mapped && bytes[i] == 0;
    if (mapped && ((bytes[10] == 0xFF && bytes[11] == 0xFF) || (bytes[10] == 0 && bytes[11] == 0))) {
      return v4_public(bytes + 12);
    }
    // Refuses fc00::/7, fe80::/10 and 2001:db8::/32; every other IPv6 address passes.
    if ((bytes[0] & 0xFE) == 0xFC) return false;                      // unique local
    if (bytes[0] == 0xFE && (bytes[1] & 0xC0) == 0x80) return false;  // link local
    if (bytes[0] == 0x20 && bytes[1] == 0x01 && bytes[2] == 0x0D && bytes[3] == 0xB8) return false;
    return true;
  }
  return false;
}

// Shared by the signal handlers and fetch_page. The network handler sets refused, and failed reads
// it to tell a refused address apart from other errors.
struct Guard {
  std::atomic<bool> refused{false};
  GCancellable* cancellable = nullptr;
  bool check_addresses = true;
  GTlsCertificate* test_authority = nullptr;  // tests: the only authority trusted
};

// Tests: the page server's certificate must chain to the test authority and
// name the address's host.
gboolean on_accept_certificate(SoupMessage* message, GTlsCertificate* peer, GTlsCertificateFlags, gpointer data) {
  auto* guard = static_cast<Guard*>(data);
  // Connected only in tests. The peer must chain to the test authority and name the URL's host;
  // port 443 only fills in the identity, and a verification result of 0 means no flags were
  // raised.
  if (!guard->test_authority) return FALSE;
  GUri* uri = soup_message_get_uri(message);
  GPtr<GSocketConnectable> identity(g_network_address_new(g_uri_get_host(uri), 443));
  return g_tls_certificate_verify(peer, identity.get(), guard->test_authority) == 0;
}

// Judges the address the socket actually reached after name resolution, not the name itself. A
// non-internet or non-public address sets refused and cancels the shared cancellable, which makes
// the pending send or read fail. The check is skipped in tests.
void on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream* connection, gpointer data) {
  auto* guard = static_cast<Guard*>(data);
  if (!guard->check_addresses || event != G_SOCKET_CLIENT_CONNECTED || !G_IS_SOCKET_CONNECTION(connection)) return;
  GError* error = nullptr;
  GPtr<GSocketAddress> remote(g_socket_connection_get_remote_address(G_SOCKET_CONNECTION(connection), &error));
  if (error) g_error_free(error);
  bool ok = false;
  if (remote && G_IS_INET_SOCKET_ADDRESS(remote.get())) {
    ok = public_address(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(remote.get())));
  }
  if (!ok) {
    guard->refused = true;
    g_cancellable_cancel(guard->cancellable);
  }
}

// Cancels the fetch when the deadline passes, unless it finished first.
class Deadline {
 public:
  // A helper thread waits up to ms for done_; if time runs out, it sets passed_ and cancels. The
  // destructor wakes the thread and joins it, so no cancel can happen once the Deadline is gone.
  Deadline(GCancellable* cancellable, int ms) : cancellable_(cancellable) {
    thread_ = std::thread([this, ms] {
      std::unique_lock lock(mutex_);
      if (!done_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return done_; })) {
        passed_ = true;
        g_cancellable_cancel(cancellable_);
      }
    });
  }
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }
  bool passed() {
    std::lock_guard lock(mutex_);
    return passed_;
  }

 private:
  GCancellable* cancellable_;
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  bool passed_ = false;
  std::thread thread_;
};

// The thread's own main context while the fetch runs.
struct ThreadContext {
  // A fresh context is made the thread default for as long as this object lives, so the session's
  // sources run there and not on the server's loop.
  GMainContext* context = g_main_context_new();
  ThreadContext() { g_main_context_push_thread_default(context); }
  ~ThreadContext() {
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
};

}  // namespace

// ThreadContext is declared first and destroyed last, after the session and messages that used it.
// The deadline is declared after the cancellable, so its thread is joined before the cancellable
// is unreffed.
FetchedPage fetch_page(const std::string& first_url, const FetchSettings& settings) {
  ThreadContext thread_context;
  GPtr<GCancellable> cancellable(g_cancellable_new());
  Deadline deadline(cancellable.get(), settings.deadline_ms);
  Guard guard;
  guard.cancellable = cancellable.get();
  // Address checks are off in tests because the test page server is on loopback.
  guard.check_addresses = settings.test_port == 0;

  GPtr<SoupSession> session;
  GPtr<GTlsCertificate> test_authority;
  // remote-connectable sends every connection to the loopback port whatever the URL's host, and
  // certificates are then checked only against the test authority.
  if (settings.test_port) {
    // Tests: every connection goes to the loopback page server (construct-only property).
    GPtr<GSocketConnectable> loopback(g_network_address_new("127.0.0.1", settings.test_port));
    GError* error = nullptr;
    test_authority.reset(g_tls_certificate_new_from_file(settings.test_ca.c_str(), &error));
    if (!test_authority) {
      const std::string why = error ? error->message : "unknown";
      if (error) g_error_free(error);
      throw ImportFailure(502, "import-fetch-failed", "The test authority could not be read: " + why);
    }
    guard.test_authority = test_authority.get();
    // A null proxy resolver means no proxy is used; at most two connections are allowed, with a
    // 60-second timeout and 10 seconds idle.
    session.reset(soup_session_new_with_options("proxy-resolver", nullptr, "timeout", 60, "idle-timeout", 10,
                                                 "max-conns", 2, "user-agent", "Kinetrix geometry import",
                                                 "remote-connectable", loopback.get(), nullptr));
  } else {
    session.reset(soup_session_new_with_options("proxy-resolver", nullptr, "timeout", 60, "idle-timeout", 10,
                                                 "max-conns", 2, "user-agent", "Kinetrix geometry import", nullptr));
  }

  std::string url = first_url;
  // Both the deadline and a refused address cancel the fetch, so the flags decide the answer:
  // timeout first, then the refused address, else 502.
  auto failed = [&](const std::string& why) -> ImportFailure {
    if (deadline.passed()) return ImportFailure(504, "import-timed-out", "The page took too long to fetch.");
    if (guard.refused) {
      return ImportFailure(400, "import-invalid-url", "The address leads to a private or local network address.");
    }
    return ImportFailure(502, "import-fetch-failed", why);
  };
  // Up to kMaxImportRedirects + 1 requests are made; if the last one also redirects, the loop ends
  // in "redirects too often".
  for (int hop = 0; hop <= kMaxImportRedirects; ++hop) {
    // Every hop's address is checked, not only the first; after the first hop, the message says it
    // came from a redirect.
    if (const auto problem = import_url_problem(url)) {
      throw ImportFailure(400, "import-invalid-url",
                          hop == 0 ? *problem : "The page redirects to an address that may not be fetched: " + *problem);
    }
    GPtr<SoupMessage> message(soup_message_new("GET", url.c_str()));
    if (!message) throw ImportFailure(400, "import-invalid-url", "The address could not be read.");
    // libsoup is told not to follow redirects, so every 3xx comes back here and its target passes
    // the same checks.
    soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
    soup_message_headers_replace(soup_message_get_request_headers(message.get()), "Accept",
                                 "text/html,application/xhtml+xml;q=0.9,*/*;q=0.1");
    // The handlers get &guard, which outlives every message of this call.
    g_signal_connect(message.get(), "network-event", G_CALLBACK(on_network_event), &guard);
    if (guard.test_authority) {
      g_signal_connect(message.get(), "accept-certificate", G_CALLBACK(on_accept_certificate), &guard);
    }
    GError* error = nullptr;
    GPtr<GInputStream> stream(soup_session_send(session.get(), message.get(), cancellable.get(), &error));
    if (!stream) {
      const std::string why = error ? error->message : "no answer";
      if (error) g_error_free(error);
      throw failed("The page could not be fetched: " + why);
    }
    const guint status = soup_message_get_status(message.get());
    SoupMessageHeaders* headers = soup_message_get_response_headers(message.get());
    if (SOUP_STATUS_IS_REDIRECTION(status)) {
      const char* location = soup_message_headers_get_one(headers, "Location");
      if (!location) throw ImportFailure(502, "import-fetch-failed", "The page redirects nowhere.");
      // A relative Location is resolved against the address just fetched.
      GUri* next = g_uri_parse_relative(soup_message_get_uri(message.get()), location, static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
      if (!next) throw ImportFailure(502, "import-fetch-failed", "The page redirects to an unreadable address.");
      char* text = g_uri_to_string(next);
      url = text;
      g_free(text);
      g_uri_unref(next);
      // The redirect's body is not read; its stream is closed before the next hop.
      g_input_stream_close(stream.get(), nullptr, nullptr);
      continue;
    }
    if (status == 404 || status == 410) {
      throw ImportFailure(404, "import-page-not-found", "The page was not found (" + std::to_string(status) + ").");
    }
    if (!SOUP_STATUS_IS_SUCCESSFUL(status)) {
      throw ImportFailure(502, "import-fetch-failed", "The site answered " + std::to_string(status) + ".");
    }
    // A declared length over the cap fails early. Without such a header, the read loop below still
    // enforces the cap.
    const goffset declared = soup_message_headers_get_content_length(headers);
    if (declared > static_cast<goffset>(kMaxImportPageBytes)) {
      throw ImportFailure(502, "import-fetch-failed", "The page is larger than the import reads.");
    }
    FetchedPage page;
    page.url = url;
    const char* type = soup_message_headers_get_content_type(headers, nullptr);
    page.content_type = type ? type : "";
    std::string& body = page.body;
    // Reads the page in 64 KiB chunks into a buffer on the stack.
    char buffer[64 * 1024];
    for (;;) {
      const gssize n = g_input_stream_read(stream.get(), buffer, sizeof buffer, cancellable.get(), &error);
      if (n < 0) {
        const std::string why = error ? error->message : "read failed";
        if (error) g_error_free(error);
        throw failed("The page could not be read: " + why);
      }
      if (n == 0) break;
      // The cap is checked before appending, so the body never holds more than
      // kMaxImportPageBytes.
      if (body.size() + static_cast<std::size_t>(n) > kMaxImportPageBytes) {
        throw ImportFailure(502, "import-fetch-failed", "The page is larger than the import reads.");
      }
      body.append(buffer, static_cast<std::size_t>(n));
    }
    return page;
  }
  // Reached only when every allowed hop was a redirect.
  throw ImportFailure(502, "import-fetch-failed", "The page redirects too often.");
}

}  // namespace kinetrix::backend::rest
