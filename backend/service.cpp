/*
 * Runs the back-end service: each request from the transport is wrapped so it is timed and logged
 * once, may be hit by a test fault, and is then routed to a handler. Handlers run on worker pools
 * whose threads each open their own database connection: one writer thread that makes every
 * change, and reader, slow and solving pools for everything else. The hub is built, used and
 * destroyed only on the writer thread, and its outgoing socket messages go to the transport thread
 * through post. The constructor prepares the folder, pools, hub, orphan check and routes in that
 * order, and shutdown stops the other pools before the writer.
 */
#include "service.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <variant>

#include <sodium.h>

#include "bike_access.hpp"
#include "caller.hpp"
#include "images.hpp"
#include "guide/guide.hpp"
#include "maps/maps.hpp"
#include "optimize/studies.hpp"
#include "relay/relay.hpp"
#include "rest/geometry_import.hpp"
#include "rest/rest.hpp"
#include "store.hpp"

namespace kinetrix::backend {

namespace {

// Cap on the sign-up displayName, in bytes, matching the error text there.
constexpr std::size_t kMaxDisplayNameBytes = 256;

// Monotonic milliseconds, used only to measure how long a request took; wall-clock times come from
// clock_.
std::int64_t steady_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A path as it may appear in a log: no control characters, pictures' secret
// names left out, at most 200 bytes.
std::string loggable_path(std::string_view path) {
  // Share ids are links anyone may open: they stay out of the log as well.
  std::string out(path.starts_with("/storage/o/")     ? "/storage/o/…"
                  : path.starts_with("/share-model/") ? "/share-model/…"
                  : path.starts_with("/core/share/")  ? "/core/share/…"
                                                      : path.substr(0, 200));
  // Control bytes become '?', so "/a\nb" is logged as "/a?b" and a path cannot break or forge a
  // log line.
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return out;
}

// True for a path under an API prefix or equal to the prefix without its slash: "/db" and
// "/db/get" match, "/dbx" does not. Used by dispatch to keep API paths from falling through to the
// site.
bool is_api_path(std::string_view path) {
  for (const char* prefix : {"/identity/", "/db/", "/storage/", "/__test/", "/core/", "/share-model/", "/agent/", "/app/", "/relay/"}) {
    // The substr drops the prefix's trailing '/', giving the bare form such as "/relay".
    if (path.starts_with(prefix) || path == std::string_view(prefix).substr(0, std::string_view(prefix).size() - 1)) {
      return true;
    }
  }
  return false;
}

// The shared answer for an unknown route, also thrown by handlers for an unknown bucket.
ApiError not_found_route() { return ApiError(404, "not-found", "There is no such route."); }

// Accepts 1 to max bytes of ASCII letters, digits, '-' or '_': "abc-1" passes, "a.b" and "" fail,
// and any non-ASCII byte fails.
bool valid_name(std::string_view id, std::size_t max) {
  if (id.empty() || id.size() > max) return false;
  for (const char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The document written under user-data/<uid> when an account is created; team_owner starts empty.
Json user_document(const Account& a) {
  return Json{{"email", a.email}, {"team_id", a.team_id}, {"team_perm", a.team_perm}, {"team_owner", ""}};
}

}  // namespace

// The data folder is opened first because the signer's secret, the uploads folder and the database
// path all come from it.
Service::Service(Options options, Transport& transport)
    : options_(std::move(options)),
      transport_(transport),
      folder_(std::make_unique<DataFolder>(options_.data_dir)),
      signer_(folder_->secret()),
      site_(options_.site, options_.web_root),
      sign_in_by_address_(options_.sign_in_limit, 1000) {
  // A web root that is not a directory stops the start before anything in the data folder is
  // touched.
  if (options_.web_root) {
    std::error_code ec;
    if (!std::filesystem::is_directory(*options_.web_root, ec)) {
      throw StartError("the web root " + options_.web_root->string() + " is not a folder");
    }
  }
  // Bodies of uploads on their way in; what a stopped back-end left is dropped.
  const auto uploads = folder_->root() / kUploadsFolder;
  // Errors from removing and recreating the uploads folder are ignored here.
  std::error_code ec;
  std::filesystem::remove_all(uploads, ec);
  ::mkdir(uploads.c_str(), 0700);
  const auto db_file = folder_->database();
  // A single writer thread serialises every database change. Each pool thread gets its own
  // connection from its factory: a writable one for the writer, read-only ones for the 2 reader, 1
  // slow and 2 solving threads.
  writer_ = std::make_unique<WorkerPool>("kx-writer", 1, [&] { return open_writer(db_file); });
  readers_ = std::make_unique<WorkerPool>("kx-reader", 2, [&] { return open_reader(db_file); });
  slow_ = std::make_unique<WorkerPool>("kx-slow", 1, [&] { return open_reader(db_file); });
  solving_ = std::make_unique<WorkerPool>("kx-solving", 2, [&] { return open_reader(db_file); });
  // The hub gets the writer's connection; every later use of hub_ runs as a job on this same
  // thread.
  writer_->run([this](Db& db) { hub_ = std::make_unique<Hub>(db, signer_, clock_); });
  // Blocks until the orphan scan has finished.
  collect_orphans();
  // A fresh random token on each start, kept as a private file in the data folder.
  if (options_.test_control) {
    test_token_ = random_token(32);
    folder_->write_private(kTestTokenFile, test_token_);
  }
  // Routes come last because the route modules take this service as their Context.
  add_routes();
}

Service::~Service() { shutdown(); }

// The scan runs as a writer job so that it cannot overlap a write, and the constructor waits on
// the promise.
void Service::collect_orphans() {
  // Before the server listens, so no upload is half done.
  std::promise<void> done;
  writer_->run([this, &done](Db& db) {
    try {
      if (const auto n = collect_orphan_blobs(db, folder_->blobs())) {
        log("removed " + std::to_string(n) + " picture file(s) without a record");
      }
    } catch (const std::exception& e) {
      log(std::string("picture files not checked: ") + e.what());
    }
    // Set after the try/catch, so the wait ends even when the scan throws.
    done.set_value();
  });
  done.get_future().wait();
}

// The reader, slow and solving pools stop first; the hub is then reset by a job on the writer, the
// only thread that uses it, before the writer itself stops.
void Service::shutdown() {
  if (readers_) readers_->stop();
  if (slow_) slow_->stop();
  if (solving_) solving_->stop();
  if (writer_) {
    writer_->run([this](Db&) { hub_.reset(); });
    writer_->stop();
  }
}

void Service::listening(std::uint16_t port) {
  const bool v6 = options_.bind.find(':') != std::string::npos;
  local_url_ = "http://" + (v6 ? "[" + options_.bind + "]" : options_.bind) + ":" + std::to_string(port);
  // The origin is the public origin when one is set, else the local URL; the origin policy is
  // built from the bind, port and allowed origins.
  origin_ = options_.public_origin.empty() ? local_url_ : options_.public_origin;
  policy_ = make_policy(options_.bind, port, options_.public_origin, options_.allow_origins);
  folder_->publish(local_url_);
}

// The largest body read for a path; the first matching rule wins, and the test-control limit
// applies only when test control is on.
std::size_t Service::body_limit(std::string_view path) const {
  if (path.starts_with("/storage/")) return kMaxImageBytes;
  if (path == rest::kBulkImportPath) return rest::kMaxImportBody;
  if (path == rest::kGeometryImportPath) return rest::kMaxGeometryImportBody;
  if (rest::is_failed_file_upload(path)) return rest::kMaxFailedFileBody;
  if (path.starts_with("/__test/") && options_.test_control) return kMaxTestControlBody;
  return kMaxJsonBody;
}

// Runs on the headers, before any body is read; nullopt means go on and read it.
std::optional<Response> Service::check_body(const Request& request) const {
  // A failed-file upload address must be one the REST routes are expecting, else 404.
  if (rest::is_failed_file_upload(request.path) && !rest_->upload_expected(request.path)) {
    return Response::error(ApiError(404, "not-found", "This upload address is unknown, used or expired."));
  }
  // The routes that take bodies larger than a JSON call read them only for a
  // caller whose ID token verifies: a stranger's upload is refused on its
  // headers, before any of it is read. The route checks the account itself.
  const bool picture = request.path.starts_with("/storage/");
  // Only pictures and the two import routes are large; this check applies to them for POST and PUT
  // only.
  const bool large = picture || request.path == rest::kBulkImportPath || request.path == rest::kGeometryImportPath;
  if (large && (request.method == "POST" || request.method == "PUT")) {
    // The same answers as the routes' own checks.
    const auto claims = bearer_claims(signer_, clock_.now_ms(), request.header("authorization"));
    if (const auto* why = std::get_if<Refusal>(&claims)) {
      // Pictures are refused in the Documents audience, imports in the Core audience, as the
      // routes themselves would.
      return Response::error(refused(*why, picture ? Audience::Documents : Audience::Core));
    }
  }
  return std::nullopt;
}

// Only failed-file uploads get a body file; for every other path this returns null.
std::shared_ptr<BodyFile> Service::body_file_for(std::string_view path) const {
  if (!rest::is_failed_file_upload(path)) return nullptr;
  auto file = std::make_shared<BodyFile>();
  const auto name = folder_->root() / kUploadsFolder / random_id(24);
  // O_EXCL and O_NOFOLLOW create a new file only, never through an existing name or symlink; the
  // name is 24 random characters in the uploads folder.
  file->fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  // On failure the file is marked failed and keeps no path.
  if (file->fd < 0) {
    file->failed = true;
  } else {
    file->path = name.string();
  }
  return file;
}

// Goes to the log callback when set, else to stderr; %.*s is needed because a string_view need not
// end in a null byte.
void Service::log(std::string_view line) const {
  if (options_.log) {
    options_.log(line);
  } else {
    std::fprintf(stderr, "kinetrix-backend: %.*s\n", static_cast<int>(line.size()), line.data());
  }
}

// ---- dispatch ------------------------------------------------------------------

Reply Service::recorded(const Request& request, Reply reply) {
  // Copies of the wrapped reply share one flag, so only the first call is recorded and passed on
  // and later calls return silently. A step that replies and then throws therefore sends only its
  // first answer.
  struct Once {
    std::atomic<bool> done{false};
  };
  auto once = std::make_shared<Once>();
  const std::int64_t start = steady_ms();
  return [this, once, start, method = request.method, path = loggable_path(request.path),
          reply = std::move(reply)](Response response) {
    if (once->done.exchange(true)) return;
    const std::int64_t ms = steady_ms() - start;
    // A dropped connection is logged with status 0.
    const int status = response.drop_connection ? 0 : response.status;
    {
      std::lock_guard lock(state_mutex_);
      request_log_.push_back({clock_.now_ms(), method, path, status, ms});
      // The request log keeps at most kRequestLogEntries entries, dropping the oldest.
      if (request_log_.size() > kRequestLogEntries) request_log_.pop_front();
    }
    // Each request is logged when request logging is on; answers of 500 or above are always
    // logged.
    if (options_.log_requests || status >= 500) {
      log(method + " " + path + " " + std::to_string(status) + " " + std::to_string(ms) + " ms");
    }
    reply(std::move(response));
  };
}

// Entry point for each request. Preflight is answered before faults: 204 with no content type for
// an allowed origin, else 403, also when the Origin header is missing.
void Service::handle(Request request, Reply reply) {
  reply = recorded(request, std::move(reply));
  if (request.method == "OPTIONS") {
    const std::string_view origin = request.header("origin");
    if (!origin.empty() && policy_.origin_allowed(origin)) {
      Response r;
      r.status = 204;
      r.content_type.clear();
      return reply(std::move(r));
    }
    return reply(Response::error(ApiError(403, "origin-not-allowed", "This origin may not call the back-end.")));
  }
  // /__test/ paths never take faults, so the controls that set them keep working.
  if (!request.path.starts_with("/__test/")) {
    if (auto fault = take_fault(request)) {
      // A negative delay counts as none.
      const int delay = std::max(0, fault->delay_ms);
      // A fault without an answer only delays the real dispatch by delay_ms.
      if (!fault->answer) {
        auto go = [this, request = std::move(request), reply]() mutable { dispatch(std::move(request), reply); };
        return delay ? transport_.post_delayed(delay, std::move(go)) : go();
      }
      Response r = Response::error(ApiError(fault->status, fault->code, fault->message));
      // An unavailable fault drops the connection instead of sending its error.
      r.drop_connection = fault->unavailable;
      auto answer = [reply, r = std::move(r)]() mutable { reply(std::move(r)); };
      return delay ? transport_.post_delayed(delay, std::move(answer)) : answer();
    }
  }
  dispatch(std::move(request), std::move(reply));
}

// A route matching path and method wins; otherwise GET or HEAD on a non-API path serves a site
// page, a known path with another method gets 405, and anything else 404.
void Service::dispatch(Request request, Reply reply) {
  if (const Handler* handler = router_.match(request)) return (*handler)(request, std::move(reply));
  if ((request.method == "GET" || request.method == "HEAD") && !is_api_path(request.path)) {
    return serve_page(std::move(request), std::move(reply));
  }
  if (router_.knows_path(request)) {
    return reply(Response::error(ApiError(405, "method-not-allowed", "The route does not take " + request.method + ".")));
  }
  reply(Response::error(not_found_route()));
}

// Site pages are served on a reader thread; its connection is not used, which keeps the file reads
// off the transport thread.
void Service::serve_page(Request request, Reply reply) {
  on(*readers_, std::move(request), std::move(reply), [this](Request& r, Db&, Reply& done) { done(site_.serve(r.path)); });
}

// The same faults for WebSocket upgrades: drop tells the caller to close, and an error comes back
// only when the fault has an answer; a fault without one only uses up a count.
std::optional<Response> Service::check_upgrade(const Request& request, bool& drop) {
  drop = false;
  if (auto fault = take_fault(request)) {
    drop = fault->unavailable;
    if (fault->answer) return Response::error(ApiError(fault->status, fault->code, fault->message));
  }
  return std::nullopt;
}

// Returns a copy of the first fault in list order matching the path, the method (empty matches
// any) and a nonzero count. A positive count falls by one per hit, so 2 hits twice and then 0 is
// skipped; a negative count never runs out.
std::optional<Fault> Service::take_fault(const Request& request) {
  // A fault for one user hits only requests with that user's valid ID token,
  // so that tests side by side on one back-end keep out of each other's way.
  std::optional<std::string> caller;
  // The token is verified lazily, at most once per call, and only when a fault names a uid; an
  // invalid token yields an empty uid that matches no fault.
  const auto caller_is = [&](const std::string& uid) {
    if (!caller) {
      const auto claims = bearer_claims(signer_, clock_.now_ms(), request.header("authorization"));
      caller = std::holds_alternative<TokenClaims>(claims) ? std::get<TokenClaims>(claims).uid : std::string();
    }
    return *caller == uid;
  };
  std::lock_guard lock(state_mutex_);
  for (auto& f : faults_) {
    if (f.path != request.path || (!f.method.empty() && f.method != request.method) || f.times == 0) continue;
    if (!f.uid.empty() && !caller_is(f.uid)) continue;
    if (f.times > 0) --f.times;
    return f;
  }
  return std::nullopt;
}

// Queues the step on a thread of the pool with that thread's connection and turns what it throws
// into an answer: ApiError as it is, DbError and any other exception as 500, with details only in
// the log.
void Service::on(WorkerPool& pool, Request request, Reply reply, Step step) {
  pool.run([this, request = std::move(request), reply = std::move(reply), step = std::move(step)](Db& db) mutable {
    try {
      step(request, db, reply);
    } catch (const ApiError& e) {
      reply(Response::error(e));
    } catch (const DbError& e) {
      log(std::string("database error: ") + e.what());
      reply(Response::error(ApiError(500, "internal", "The database failed; the change was not made.")));
    } catch (const std::exception& e) {
      log(std::string("internal error: ") + e.what());
      reply(Response::error(ApiError(500, "internal", "The back-end failed to answer.")));
    }
  });
}

// Runs on the writer thread and refreshes the listener and socket counts on every call, so
// deliver({}) only updates them.
void Service::deliver(std::vector<Outgoing> out) {
  if (hub_) {
    listener_count_ = hub_->listener_count();
    socket_count_ = hub_->socket_count();
  }
  if (out.empty()) return;
  // Sending happens on the transport thread.
  transport_.post([this, out = std::move(out)] {
    for (const auto& o : out) transport_.send(o.conn, o.text);
  });
}

// Called by the routes after tx.commit, so listeners are told only of committed changes.
void Service::after_commit(const CommitResult& result) { deliver(hub_->on_commit(result)); }

void Service::account_changed(const std::string& uid) { deliver(hub_->on_account_changed(uid)); }

// ---- sockets -------------------------------------------------------------------

void Service::socket_opened(std::uint64_t socket) {
  // The socket is registered on the writer thread, where the hub lives.
  writer_->run([this, socket](Db&) {
    hub_->open(socket);
    deliver({});
  });
  // A socket that never signs in would hold a connection for good.
  transport_.post_delayed(options_.connections.socket_auth_ms, [this, socket] {
    writer_->run([this, socket](Db&) {
      if (!hub_->waiting_for_auth(socket)) return;
      transport_.post([this, socket] { transport_.close_socket(socket, 1008, "auth-timeout"); });
    });
  });
}

// Frames are handled in arrival order on the writer thread.
void Service::socket_frame(std::uint64_t socket, std::string text) {
  writer_->run([this, socket, text = std::move(text)](Db&) {
    try {
      deliver(hub_->on_frame(socket, text));
    } catch (const std::exception& e) {
      log(std::string("listening failed: ") + e.what());
      // A failure answers that socket with a 500 error body and leaves it open.
      deliver({Outgoing{socket, error_body(ApiError(500, "internal", "The back-end failed to answer.")).dump()}});
    }
  });
}

void Service::socket_closed(std::uint64_t socket) {
  writer_->run([this, socket](Db&) {
    hub_->close(socket);
    deliver({});
  });
}

// ---- identity ------------------------------------------------------------------

TokenClaims Service::token_claims(const Account& account) const {
  // The picture in the claims is turned into an address under origin_.
  TokenClaims claims = account.token_claims();
  claims.picture = picture_address(origin_, claims.picture);
  return claims;
}

// The refresh token is issued with the caller's connection, so on the writer it belongs to the
// caller's transaction; expiresIn is in seconds.
Json Service::token_answer(Db& db, const Account& account) const {
  const std::int64_t now = clock_.now_ms();
  return Json{{"idToken", signer_.mint(token_claims(account), now)},
              {"refreshToken", issue_refresh_token(db, account.uid, now)},
              {"expiresIn", kIdTokenLifetimeMs / 1000},
              {"user", account.to_json()}};
}

// Limits sign-in calls per address group. A refusal answers 429 with Retry-After in whole seconds
// rounded up and at least 1: a wait of 1500 ms gives 2, a wait of 0 gives 1. After false the reply
// is already sent and the route only returns.
bool Service::sign_in_allowed(const Request& request, Reply& reply) {
  std::int64_t wait = 0;
  if (sign_in_by_address_.take(address_group(request.remote), clock_.now_ms(), &wait)) return true;
  Response r = Response::error(ApiError(429, "auth/too-many-requests", "Too many sign-in attempts; try again later."));
  r.headers.emplace_back("Retry-After", std::to_string(std::max<std::int64_t>(1, (wait + 999) / 1000)));
  reply(std::move(r));
  return false;
}

void Service::add_identity_routes() {
  // Parsing, checks and hashing run on the slow pool; only the insert runs on the writer.
  router_.add("POST", "/identity/sign-up", [this](Request& req, Reply reply) {
    if (!sign_in_allowed(req, reply)) return;
    on(*slow_, std::move(req), std::move(reply), [this](Request& r, Db& db, Reply& reply) {
      const Json body = parse_json(r.body);
      const std::string email = normalise_email(require_string(body, "email"));
      const std::string password = require_string(body, "password");
      check_password(password);
      const std::string name = optional_string(body, "displayName").value_or("");
      if (name.size() > kMaxDisplayNameBytes) throw invalid_argument("displayName", "is longer than 256 bytes");
      // An early check on a reader connection; it is repeated inside the writer's transaction
      // because another sign-up may commit in between.
      if (find_account_by_email(db, email)) {
        throw ApiError(400, "auth/email-already-in-use", "An account with this e-mail address exists.");
      }
      Account a;
      a.uid = random_id(28);
      a.email = email;
      a.display_name = name;
      a.password_hash = hash_password(password);
      // The request moves on while the reply is copied, so both pool jobs answer through the same
      // recorded reply.
      on(*writer_, std::move(r), reply, [this, a = std::move(a)](Request&, Db& db, Reply& reply) mutable {
        Transaction tx(db);
        if (find_account_by_email(db, a.email)) {
          throw ApiError(400, "auth/email-already-in-use", "An account with this e-mail address exists.");
        }
        a.created_at = a.last_sign_in = clock_.now_ms();
        put_account(db, a);
        const auto result = commit(db, {set_doc("user-data/" + a.uid, user_document(a), false)}, clock_.now_ms(),
                                   nullptr, false);
        // Built before tx.commit, so the refresh token is stored in the same transaction as the
        // account.
        const Json answer = token_answer(db, a);
        tx.commit();
        after_commit(result);
        reply(Response::json(200, answer));
      });
    });
  });

  // The password guard is asked per e-mail and address group before the account is even looked up.
  router_.add("POST", "/identity/sign-in", [this](Request& req, Reply reply) {
    if (!sign_in_allowed(req, reply)) return;
    on(*slow_, std::move(req), std::move(reply), [this](Request& r, Db& db, Reply& reply) {
      const Json body = parse_json(r.body);
      const std::string email = normalise_email(require_string(body, "email"));
      const std::string password = require_string(body, "password");
      const auto too_many = [] {
        return ApiError(429, "auth/too-many-requests", "Too many failed sign-ins for this account; try again later.");
      };
      const std::int64_t now = clock_.now_ms();
      const std::string group = address_group(r.remote);
      if (!password_guard_.may_try(email, group, now)) throw too_many();
      const auto account = find_account_by_email(db, email);
      // With no account, no password hash, or a password over kMaxPasswordLength,
      // burn_password_check runs instead and the attempt counts as failed with the same error as a
      // wrong password.
      const bool ok = account && account->password_hash && password.size() <= kMaxPasswordLength
                          ? verify_password(*account->password_hash, password)
                          : (burn_password_check(password), false);
      if (!ok) {
        password_guard_.failed(email, group, now);
        throw ApiError(400, "auth/invalid-credential", "The e-mail address or the password is wrong.");
      }
      password_guard_.succeeded(email, group);
      // Checked after a correct password, so a disabled account is reported only to someone who
      // knows its password.
      if (account->disabled) throw ApiError(400, "auth/user-disabled", "The account is disabled.");
      // The writer reads the account again after touch_sign_in, because it may have changed or
      // been removed since the slow pool read it.
      on(*writer_, std::move(r), reply, [this, uid = account->uid](Request&, Db& db, Reply& reply) {
        Transaction tx(db);
        touch_sign_in(db, uid, clock_.now_ms());
        const auto fresh = find_account(db, uid);
        if (!fresh) throw ApiError(400, "auth/user-not-found", "The account no longer exists.");
        const Json answer = token_answer(db, *fresh);
        tx.commit();
        reply(Response::json(200, answer));
      });
    });
  });

  router_.add("POST", "/identity/sign-in-custom", [this](Request& req, Reply reply) {
    if (!sign_in_allowed(req, reply)) return;
    // Runs on the writer because redeeming a custom token writes.
    on(*writer_, std::move(req), std::move(reply), [this](Request& r, Db& db, Reply& reply) {
      const Json body = parse_json(r.body);
      const std::string token = require_string(body, "token");
      Transaction tx(db);
      const auto invalid = [] {
        return ApiError(400, "auth/invalid-custom-token",
                        "The custom token is not valid, was used already or has expired.");
      };
      const auto uid = redeem_custom_token(db, token, clock_.now_ms());
      if (!uid) {
        tx.commit();  // an expired token is used up as well
        throw invalid();
      }
      auto account = find_account(db, *uid);
      if (!account) throw invalid();
      if (account->disabled) throw ApiError(400, "auth/user-disabled", "The account is disabled.");
      touch_sign_in(db, *uid, clock_.now_ms());
      // Keeps the in-memory copy in step with what touch_sign_in just stored.
      account->last_sign_in = clock_.now_ms();
      const Json answer = token_answer(db, *account);
      tx.commit();
      reply(Response::json(200, answer));
    });
  });

  router_.add("POST", "/identity/refresh", [this](Request& req, Reply reply) {
    if (!sign_in_allowed(req, reply)) return;
    // Refreshing only reads: the same refresh token comes back with a new ID token.
    on(*readers_, std::move(req), std::move(reply), [this](Request& r, Db& db, Reply& reply) {
      const Json body = parse_json(r.body);
      const std::string refresh = require_string(body, "refreshToken");
      const auto invalid = [] {
        return ApiError(400, "auth/invalid-user-token", "The refresh token is not valid or was revoked.");
      };
      const auto uid = refresh_token_owner(db, refresh);
      if (!uid) throw invalid();
      const auto account = find_account(db, *uid);
      if (!account) throw invalid();
      if (account->disabled) throw ApiError(400, "auth/user-disabled", "The account is disabled.");
      reply(Response::json(200, Json{{"idToken", signer_.mint(token_claims(*account), clock_.now_ms())},
                                     {"refreshToken", refresh},
                                     {"expiresIn", kIdTokenLifetimeMs / 1000},
                                     {"user", account->to_json()}}));
    });
  });

  // Needs no ID token and is not rate-limited; it revokes whatever refresh token the body names.
  router_.add("POST", "/identity/sign-out", [this](Request& req, Reply reply) {
    on(*writer_, std::move(req), std::move(reply), [](Request& r, Db& db, Reply& reply) {
      const Json body = parse_json(r.body);
      revoke_refresh_token(db, require_string(body, "refreshToken"));
      reply(Response::json(200, Json::object()));
    });
  });

  router_.add("GET", "/identity/user", [this](Request& req, Reply reply) {
    on(*readers_, std::move(req), std::move(reply), [this](Request& r, Db& db, Reply& reply) {
      const Account account = caller(db, r, Audience::Identity);
      reply(Response::json(200, Json{{"user", account.to_json()}}));
    });
  });
}

// ---- documents -----------------------------------------------------------------

void Service::add_document_routes() {
  // The caller is resolved before reading; the version and document come from one read transaction
  // so they agree, and a missing document is checked as null.
  router_.add("POST", "/db/get", [this](Request& req, Reply reply) {
    on(*readers_, std::move(req), std::move(reply), [this](Request& r, Db& db, Reply& reply) {
      const Caller caller = this->caller(db, r, Audience::Documents).caller();
      const Json body = parse_json(r.body);
      const DocPath path = parse_doc_path(require_string(body, "path"));
      Transaction tx(db, false);
      const std::int64_t version = current_version(db);
      const DocSnapshot doc = read_doc(db, path.text);
      tx.commit();
      check_read(caller, path, doc.exists ? &doc.data : nullptr);
      reply(Response::json(200, Json{{"doc", doc.to_json()}, {"version", version}}));
    });
  });

  router_.add("POST", "/db/query", [this](Request& req, Reply reply) {
    on(*readers_, std::move(req), std::move(reply), [this](Request& r, Db& db, Reply& reply) {
      const Caller caller = this->caller(db, r, Audience::Documents).caller();
      const Json body = parse_json(r.body);
      const Query query = parse_query(body);
      // The query is checked before it runs.
      check_query(caller, query);
      Transaction tx(db, false);
      const std::int64_t version = current_version(db);
      const auto docs = run_query(db, query);
      tx.commit();
      Json list = Json::array();
      for (const auto& d : docs) list.push_back(d.to_json());
      reply(Response::json(200, Json{{"docs", std::move(list)}, {"version", version}}));
    });
  });

  // Parsing happens on a reader; the caller is resolved and the batch committed on the writer. The
  // parsed writes sit in a shared_ptr, so the writer job holds a pointer to the batch.
  router_.add("POST", "/db/commit", [this](Request& req, Reply reply) {
    // Reading the batch happens beside the writer; the writer only commits.
    on(*readers_, std::move(req), std::move(reply), [this](Request& r, Db&, Reply& reply) {
      const Json body = parse_json(r.body);
      auto writes = std::make_shared<std::vector<Write>>(parse_writes(body));
      on(*writer_, std::move(r), reply, [this, writes](Request& r, Db& db, Reply& reply) {
        const Caller caller = this->caller(db, r, Audience::Documents).caller();
        const auto result = commit(db, *writes, clock_.now_ms(),
                                   [&](const DocPath& path, const Json* before, const Json* after) {
                                     // Each written document is checked with its state before and
                                     // after, and bike locks are checked on the changes.
                                     check_write(caller, path, before, after);
                                   },
                                   true, [&](const auto& changes) { check_bike_locks(caller, db, changes); });
        // The answer is built before the hub is told of the commit.
        const Json answer = result.to_json();
        after_commit(result);
        reply(Response::json(200, answer));
      });
    });
  });
}

// ---- pictures ------------------------------------------------------------------

void Service::save_image(Request request, Reply& reply, const std::string& path, std::string bytes) {
  // The size is checked again here, whatever the body limit let through.
  if (bytes.size() > kMaxImageBytes) throw ApiError(413, "body-too-large", "A picture may have at most 5 MiB.");
  const auto type = sniff_image(bytes);
  if (!type) throw invalid_argument("body", "is not a PNG, JPEG or WebP picture");
  // The file is stored before the record, so a record never names a file that is absent.
  const std::string name = store_blob(folder_->blobs(), bytes);
  const auto size = static_cast<std::int64_t>(bytes.size());
  // The bytes are already moved out; the cleared body travels on to the writer empty.
  request.body.clear();
  on(*writer_, std::move(request), reply, [this, path, name, size, type = *type](Request&, Db& db, Reply& reply) {
    std::string old;
    try {
      Transaction tx(db);
      auto& find = db.cached("SELECT name FROM blobs WHERE path = ?1");
      find.bind(1, path);
      if (find.step()) old = find.text(0);
      find.reset();
      auto& put = db.cached(
          "INSERT OR REPLACE INTO blobs(path, name, content_type, size, updated) VALUES(?1, ?2, ?3, ?4, ?5)");
      put.bind(1, path).bind(2, name).bind(3, type).bind(4, size).bind(5, clock_.now_ms());
      put.run();
      tx.commit();
    } catch (...) {
      std::error_code ec;
      std::filesystem::remove(folder_->blobs() / name, ec);
      throw;
    }
    // The file the path named before is removed only after the new record is committed; errors are
    // ignored.
    if (!old.empty()) {
      std::error_code ec;
      std::filesystem::remove(folder_->blobs() / old, ec);
    }
    reply(Response::json(
        200, Json{{"path", path}, {"downloadUrl", picture_path(name)}, {"contentType", type}}));
  });
}

void Service::add_storage_routes() {
  // One handler serves PUT and POST. Only the two buckets exist, other names get 404; the id must
  // pass valid_name up to 128 bytes and may_upload_image.
  const auto upload = [this](Request& req, Reply reply) {
    on(*readers_, std::move(req), std::move(reply), [this](Request& r, Db& db, Reply& reply) {
      const Caller caller = this->caller(db, r, Audience::Documents).caller();
      const std::string bucket = r.params["bucket"];
      const std::string id = r.params["id"];
      if (bucket != "userImages" && bucket != "teamImages") throw not_found_route();
      if (!valid_name(id, 128)) throw invalid_argument("id", "must be 1 to 128 letters, digits, '-' or '_'");
      if (!may_upload_image(caller, bucket, id)) throw permission_denied(bucket + "/" + id);
      std::string bytes = std::move(r.body);
      save_image(std::move(r), reply, bucket + "/" + id, std::move(bytes));
    });
  };
  router_.add("PUT", "/storage/{bucket}/{id}", upload);
  router_.add("POST", "/storage/{bucket}/{id}", upload);

  // No ID token is asked for: the name, up to 64 bytes, is the only key and stays out of the log.
  router_.add("GET", "/storage/o/{name}", [this](Request& req, Reply reply) {
    on(*readers_, std::move(req), std::move(reply), [this](Request& r, Db& db, Reply& reply) {
      const std::string name = r.params["name"];
      const auto missing = [] { return ApiError(404, "not-found", "There is no such picture."); };
      if (!valid_name(name, 64)) throw missing();
      auto& stmt = db.cached("SELECT content_type FROM blobs WHERE name = ?1");
      stmt.bind(1, name);
      std::string type;
      if (stmt.step()) type = stmt.text(0);
      stmt.reset();
      // An unknown name and a file that cannot be read both answer the same 404.
      if (type.empty()) throw missing();
      std::ifstream in(folder_->blobs() / name, std::ios::binary);
      std::stringstream bytes;
      bytes << in.rdbuf();
      if (!in) throw missing();
      Response out;
      out.content_type = type;
      out.body = bytes.str();
      // The picture under a name is served as immutable and cached for 31536000 seconds, 365 days.
      out.headers.emplace_back("Cache-Control", "private, max-age=31536000, immutable");
      out.headers.emplace_back("X-Content-Type-Options", "nosniff");
      reply(std::move(out));
    });
  });
}

// The service's own routes are added first, then each module's; the guide is created before the
// relay, which takes it, and test routes exist only with test control.
void Service::add_routes() {
  add_identity_routes();
  add_document_routes();
  add_storage_routes();
  Context& context = *this;
  rest_ = std::make_unique<rest::Routes>(context);
  rest_->add(router_);
  guide_ = std::make_unique<guide::Guide>();
  guide_->add(router_);
  relay_ = std::make_unique<relay::Relay>(context, *guide_);
  relay_->add(router_);
  studies_ = std::make_unique<optimize::Studies>(context);
  studies_->add(router_);
  maps_ = std::make_unique<maps::Files>(context);
  maps_->add(router_);
  if (options_.test_control) add_test_routes();
}

}  // namespace kinetrix::backend
