// A loopback https server for the geometry import's tests and benchmark: its
// certificate is signed by an authority made for the run (openssl), and it
// serves the generated product pages under bikes.example.com, a shop page
// without geometry, 50 MB of markup (/huge), redirects to a local host and to
// a page, one address that never answers (/stall) and 404 for anything else.
#pragma once

#include <libsoup/soup.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "frames.hpp"

namespace kinetrix::backend::testing {

// A throwaway HTTPS server for tests. On construction it writes a subjectAltName extension file,
// runs openssl to make an authority and a leaf certificate for bikes.example.com signed by it, and
// fills a path-to-markup map. It then starts a thread running its own GLib main context and blocks
// until that thread either publishes the bound port or reports failure. Requests are answered by
// serve on that thread, and the destructor quits the loop and joins it. Tests hand port() and ca()
// to the back-end so it connects to this server and trusts the leaf.
class PageServer {
 public:
  explicit PageServer(const std::filesystem::path& dir) : dir_(dir) {
    const std::string d = dir.string();
    {
      // The inner scope closes and flushes the file before openssl reads it.
      std::ofstream ext(dir / "leaf.ext");
      // The leaf names bikes.example.com in its subjectAltName, so a client checking the host name
      // against the certificate accepts it for that host.
      ext << "subjectAltName=DNS:bikes.example.com\n";
    }
    const std::string make =
        "cd '" + d + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
        "-subj '/CN=Kinetrix test authority' && openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr "
        "-subj '/CN=bikes.example.com' && openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out leaf.pem -days 2 -extfile leaf.ext";
    // openssl's output is discarded, and a nonzero exit throws before any thread is started.
    if (std::system(("(" + make + ") >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("openssl failed");
    // Generated pages are keyed by "/" plus their name, which is the path serve looks up.
    for (const auto& page : geometry::fixtures::generated_pages()) pages_["/" + page.name] = page.html;
    pages_["/shop"] = "<html><head><title>Shop</title></head><body><table><tr><td>Price</td><td>2999</td></tr>"
                      "</table></body></html>";
    // pages_ is fully filled before the thread starts; serve then reads it from that thread
    // without the mutex.
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    // The predicate covers a run() that has already signalled before this wait begins, and
    // spurious wakes.
    ready_.wait(lock, [this] { return port_ != 0 || failed_; });
    if (failed_) throw std::runtime_error("the page server did not start");
  }
  ~PageServer() {
    // run() sets loop_ before signalling, and the constructor throws on failure, so a constructed
    // server always has a loop to quit.
    g_main_loop_quit(loop_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::string ca() const { return (dir_ / "ca.pem").string(); }

 private:
  static void serve(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<PageServer*>(data);
    const std::string p = path;
    if (p == "/huge") {
      // 50 MB of markup.
      static const std::string huge = "<html><body>" + std::string(50'000'000, 'x');
      soup_server_message_set_status(msg, 200, nullptr);
      soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_STATIC, huge.data(), huge.size());
      return;
    }
    if (p == "/stall") {
      // Held without an answer until the server stops.
      soup_server_message_pause(msg);
      return;
    }
    if (p == "/to-local") {
      soup_server_message_set_redirect(msg, 302, "https://localhost/tallus");
      return;
    }
    if (p == "/to-page") {
      // The relative Location is resolved by the client against this same host.
      soup_server_message_set_redirect(msg, 301, "/across-mm");
      return;
    }
    const auto it = self->pages_.find(p);
    if (it == self->pages_.end()) {
      soup_server_message_set_status(msg, 404, nullptr);
      return;
    }
    soup_server_message_set_status(msg, 200, nullptr);
    soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_COPY, it->second.data(), it->second.size());
  }

  void run() {
    GMainContext* context = g_main_context_new();
    // The new context is made the thread default so the server's sources attach to this loop
    // rather than the global default context.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_files((dir_ / "leaf.pem").c_str(), (dir_ / "leaf.key").c_str(),
                                                             &error);
    // Without a certificate no server is made, port_ stays 0, and the constructor throws.
    SoupServer* server = cert ? soup_server_new("tls-certificate", cert, nullptr) : nullptr;
    if (server) {
      soup_server_add_handler(server, nullptr, serve, this, nullptr);
      GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
      // Port 0 lets the system choose a free port; the real one is read back from the server's
      // listening URIs.
      GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
      if (soup_server_listen(server, address, SOUP_SERVER_LISTEN_HTTPS, &error)) {
        GSList* uris = soup_server_get_uris(server);
        std::lock_guard lock(mutex_);
        port_ = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      }
      g_object_unref(address);
      g_object_unref(loopback);
    }
    {
      std::lock_guard lock(mutex_);
      // failed_ is set under the lock before notifying, so the waiting constructor sees either a
      // port or a failure.
      failed_ = port_ == 0;
    }
    ready_.notify_all();
    if (error) g_error_free(error);
    // The loop runs only when listening succeeded and returns after the destructor's quit;
    // everything made above is then released.
    if (port_) g_main_loop_run(loop_);
    if (server) g_object_unref(server);
    if (cert) g_object_unref(cert);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::filesystem::path dir_;
  // Maps request paths to page markup; serve copies the markup into each response.
  std::map<std::string, std::string> pages_;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  // Written under mutex_ by run() and read by the constructor's wait; 0 means not yet bound.
  std::uint16_t port_ = 0;
  bool failed_ = false;
};

}  // namespace kinetrix::backend::testing
