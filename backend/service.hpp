// The back-end's behaviour behind its HTTP and WebSocket routes, apart from
// the server library: identity, documents, listening, pictures, the web site
// and the test control. The server hands requests and socket frames in on
// its loop thread and gets answers back through the Transport.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "accounts.hpp"
#include "context.hpp"
#include "documents.hpp"
#include "folder.hpp"
#include "http.hpp"
#include "hub.hpp"
#include "options.hpp"
#include "rate_limit.hpp"
#include "tokens.hpp"
#include "web_root.hpp"
#include "workers.hpp"

namespace kinetrix::backend {

namespace rest {
class Routes;
}
namespace relay {
class Relay;
}
namespace optimize {
class Studies;
}
namespace maps {
class Files;
}
namespace guide {
class Guide;
}

inline constexpr std::size_t kMaxJsonBody = 2 * 1024 * 1024;
inline constexpr std::size_t kMaxTestControlBody = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxFrameBytes = 64 * 1024;
inline constexpr std::size_t kRequestLogEntries = 1000;

// A made-up failure of one route (test control).
struct Fault {
  std::string path;    // the request path, exactly
  std::string method;  // empty: any
  int status = 503;
  std::string code = "unavailable";
  std::string message = "The service is unavailable (a test fault).";
  int delay_ms = 0;
  bool unavailable = false;  // drop the connection without an answer
  bool answer = true;        // false: only delay, then serve normally
  int times = -1;            // how many requests it hits; -1: all
  std::string uid;           // empty: any caller; else only this user's bearer token
};

// The service hands its route modules itself as their Context, and nothing
// more of it.
class Service : private Context {
 public:
  // Opens the folder (its lock, secret and database). StartError, FolderBusy.
  Service(Options options, Transport& transport);
  ~Service();

  // Tells the service where it listens; its origin and access policy follow.
  void listening(std::uint16_t port);
  const AccessPolicy& policy() const override { return policy_; }
  const std::string& origin() const override { return origin_; }
  const std::string& local_url() const { return local_url_; }

  // Largest body accepted for the path.
  std::size_t body_limit(std::string_view path) const;
  // Asked on a request's headers (loop thread), before its body is read: an
  // answer that refuses the body, or nothing.
  std::optional<Response> check_body(const Request& request) const;
  // A new private file in the data folder for a body kept on disk as it
  // arrives (large uploads), or nothing when the path's bodies stay in memory.
  std::shared_ptr<BodyFile> body_file_for(std::string_view path) const;

  // One request (loop thread); `reply` runs exactly once, on any thread.
  void handle(Request request, Reply reply);

  // The checks of an upgrade to /db/listen, before the handshake: an error to
  // answer instead, or nothing. `drop` is set when a fault asks to drop it.
  std::optional<Response> check_upgrade(const Request& request, bool& drop);

  // The assistant relay (relay/): its upgrade check and its sockets.
  relay::Relay& relay() { return *relay_; }

  void socket_opened(std::uint64_t socket);
  void socket_frame(std::uint64_t socket, std::string text);
  void socket_closed(std::uint64_t socket);

  void log(std::string_view line) const override;
  // Stops the workers after the queued work.
  void shutdown();

 private:
  // The route modules' Context.
  const Options& options() const override { return options_; }
  const DataFolder& folder() const override { return *folder_; }
  const TokenSigner& signer() const override { return signer_; }
  std::int64_t now_ms() const override { return clock_.now_ms(); }
  Transport& transport() override { return transport_; }
  WorkerPool& writer() override { return *writer_; }
  WorkerPool& readers() override { return *readers_; }
  WorkerPool& slow() override { return *slow_; }
  WorkerPool& solving() override { return *solving_; }
  void on(WorkerPool& pool, Request request, Reply reply, Step step) override;
  void serve_page(Request request, Reply reply) override;
  void after_commit(const CommitResult& result) override;
  void account_changed(const std::string& uid) override;
  bool sign_in_allowed(const Request& request, Reply& reply) override;
  void add_test_route(Router& router, const char* method, const std::string& path, WorkerPool& pool,
                      Step step) override;

  // Picture files a stopped back-end left without a record go (at start-up).
  void collect_orphans();

  struct LoggedRequest {
    std::int64_t at;
    std::string method;
    std::string path;
    int status;
    std::int64_t ms;
  };

  void add_routes();
  void add_identity_routes();
  void add_document_routes();
  void add_storage_routes();
  void add_test_routes();
  void dispatch(Request request, Reply reply);
  Reply recorded(const Request& request, Reply reply);
  std::optional<Fault> take_fault(const Request& request);

  void deliver(std::vector<Outgoing> out);

  Json token_answer(Db& db, const Account& account) const;
  // The account's ID-token claims; its picture as an address under this run's origin.
  TokenClaims token_claims(const Account& account) const;
  Account seed_user(Db& db, const Json& item, std::size_t index);
  // Checks the picture's bytes, writes its file and records it under `path`
  // (on the writer); answers {path, downloadUrl, contentType}.
  void save_image(Request request, Reply& reply, const std::string& path, std::string bytes);

  Options options_;
  Transport& transport_;
  std::unique_ptr<DataFolder> folder_;
  TokenSigner signer_;
  Clock clock_;
  WebRoot site_;
  std::string test_token_;
  AccessPolicy policy_;
  std::string origin_;
  std::string local_url_;
  Router router_;
  std::unique_ptr<rest::Routes> rest_;
  std::unique_ptr<guide::Guide> guide_;  // before the relay, which searches it
  std::unique_ptr<relay::Relay> relay_;
  std::unique_ptr<maps::Files> maps_;

  std::unique_ptr<WorkerPool> writer_;
  std::unique_ptr<WorkerPool> readers_;
  std::unique_ptr<WorkerPool> slow_;
  std::unique_ptr<WorkerPool> solving_;
  std::unique_ptr<Hub> hub_;  // lives on the writer thread
  // Declared after the pools: its runner stops before they go.
  std::unique_ptr<optimize::Studies> studies_;

  RateLimiter sign_in_by_address_;  // options_.sign_in_limit at once, then one a second
  SignInGuard password_guard_;  // failed passwords per account (rate_limit.hpp)

  mutable std::mutex state_mutex_;
  std::vector<Fault> faults_;
  std::deque<LoggedRequest> request_log_;
  std::atomic<std::size_t> listener_count_{0};
  std::atomic<std::size_t> socket_count_{0};
};

}  // namespace kinetrix::backend
