// What the service hands its route modules (rest/, relay/, maps/,
// optimize/): the worker pools and how a step runs on one, the clock and the
// token signer, the data folder, this run's address and access policy, the
// announcements after a change, and who is calling. The modules see nothing
// else of the service.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "caller.hpp"
#include "documents.hpp"
#include "folder.hpp"
#include "http.hpp"
#include "options.hpp"
#include "workers.hpp"

namespace kinetrix::backend {

// What the service needs of the server. post() and post_delayed() may be
// called from any thread; send() and close_sockets() run on the loop thread.
class Transport {
 public:
  virtual ~Transport() = default;
  virtual void post(std::function<void()> work) = 0;
  virtual void post_delayed(int ms, std::function<void()> work) = 0;
  virtual void send(std::uint64_t socket, const std::string& text) = 0;
  virtual void close_sockets() = 0;
  // Closes one socket with a close code and reason (loop thread).
  virtual void close_socket(std::uint64_t socket, int code, const std::string& reason) {
    (void)socket, (void)code, (void)reason;
  }
};

class Context {
 public:
  // Runs on a pool and answers through its Reply, maybe after handing on to
  // another pool; an ApiError it throws becomes the answer.
  using Step = std::function<void(Request&, Db&, Reply&)>;

  virtual ~Context() = default;

  virtual const Options& options() const = 0;
  virtual const DataFolder& folder() const = 0;
  virtual const TokenSigner& signer() const = 0;
  virtual std::int64_t now_ms() const = 0;
  // Known once the server listens.
  virtual const std::string& origin() const = 0;
  virtual const AccessPolicy& policy() const = 0;
  virtual Transport& transport() = 0;

  // The one writer, the readers, the pool of long reads (imports, exports),
  // and the pool of solver work (the assistants' measuring tools), so a long
  // fit never holds back an import.
  virtual WorkerPool& writer() = 0;
  virtual WorkerPool& readers() = 0;
  virtual WorkerPool& slow() = 0;
  virtual WorkerPool& solving() = 0;
  virtual void on(WorkerPool& pool, Request request, Reply reply, Step step) = 0;
  // The web page's file for a GET of `request.path`, as a GET no route takes
  // is answered (for a route that serves the page on some requests only).
  virtual void serve_page(Request request, Reply reply) = 0;

  // Tell live listeners about a commit, or about an account whose claims changed.
  virtual void after_commit(const CommitResult& result) = 0;
  virtual void account_changed(const std::string& uid) = 0;
  // False, with the request answered 429, when its address has used up its sign-ins.
  virtual bool sign_in_allowed(const Request& request, Reply& reply) = 0;
  virtual void log(std::string_view line) const = 0;
  // A test-control route (added only with --test-control): refused 401
  // without this run's test-control token, else `step` runs on `pool`.
  virtual void add_test_route(Router& router, const char* method, const std::string& path, WorkerPool& pool,
                              Step step) = 0;

  // The account behind the request's bearer ID token; a refusal is thrown as
  // the 401 its audience reads.
  Account caller(Db& db, const Request& request, Audience audience = Audience::Core) const {
    auto who = identify(signer(), now_ms(), db, request);
    if (const auto* why = std::get_if<Refusal>(&who)) throw refused(*why, audience);
    return std::move(std::get<Identified>(who).account);
  }
};

}  // namespace kinetrix::backend
