/*
 * Connects AI assistant clients to the user's open app sessions, and runs the browser approval
 * that lets such a client in. Approving a pending sign-in request spends a one-use custom token
 * and creates a grant. It also stores a one-use code bound to the request's client, redirect URI
 * and PKCE challenge, keeping only hashes of both secrets. Tool calls either get answered here or
 * are sent as command frames to exactly one matching session socket; a `waiting_` entry keyed by
 * call id then holds the reply until the app answers, the timeout fires or the socket closes.
 * Sessions live in `sessions_` keyed by socket, and each socket must send `hello` before any other
 * frame is acted on.
 */
#include "relay.hpp"

#include "guide/guide.hpp"

#include <sodium.h>

#include <algorithm>
#include <future>

#include "rest/rest.hpp"
#include "context.hpp"
#include "evaluation.hpp"
#include "relay_internal.hpp"

namespace kinetrix::backend::relay {

// The tool registry the page writes (web/assistant/tool-registry.json), compiled in.
extern const char* const kToolRegistry;

namespace internal {

// Tables are created only if absent, so restarts keep their rows, while `agent_codes` is dropped
// on every start. The approval code below stores custom tokens and codes only as their
// `sha256_hex`.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS agent_requests(
  id TEXT PRIMARY KEY,
  client_name TEXT NOT NULL,
  redirect_uri TEXT NOT NULL,
  challenge TEXT NOT NULL,
  state TEXT NOT NULL,
  browser_key TEXT NOT NULL,
  opened INTEGER NOT NULL DEFAULT 0,
  decided INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS agent_custom_tokens(
  hash TEXT PRIMARY KEY,
  uid TEXT NOT NULL,
  expires_at INTEGER NOT NULL);
DROP TABLE IF EXISTS agent_codes;
CREATE TABLE IF NOT EXISTS agent_grants(
  id TEXT PRIMARY KEY,
  uid TEXT NOT NULL,
  client_name TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  token_hash TEXT UNIQUE);
CREATE INDEX IF NOT EXISTS agent_grants_by_user ON agent_grants(uid, created_at);
CREATE TABLE IF NOT EXISTS agent_clients(
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  redirect_uris TEXT NOT NULL,
  created_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS agent_request_clients(
  request_id TEXT PRIMARY KEY,
  client_id TEXT NOT NULL,
  resource TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS agent_oauth_codes(
  hash TEXT PRIMARY KEY,
  grant_id TEXT NOT NULL,
  client_id TEXT NOT NULL,
  redirect_uri TEXT NOT NULL,
  challenge TEXT NOT NULL,
  expires_at INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS agent_tokens(
  hash TEXT PRIMARY KEY,
  kind TEXT NOT NULL,
  grant_id TEXT NOT NULL,
  client_id TEXT NOT NULL,
  resource TEXT NOT NULL,
  spent INTEGER NOT NULL DEFAULT 0,
  expires_at INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS agent_tokens_by_grant ON agent_tokens(grant_id);
)SQL";

// The only error codes an app's failed reply may pass through to the caller; `frame` turns any
// other code into "refused".
const char* const kReplyCodes[] = {"unknown-tool", "invalid-args", "unknown-bike", "session-full",
                                   "refused",      "not-found",    "no-chart"};

ApiError unauthorized(const std::string& message) { return ApiError(401, "unauthorized", message); }
// Thrown whenever a request id has no row, was already decided, or has outlived
// `kRequestLifetimeMs`.
ApiError expired_request() {
  return ApiError(410, "expired", "This sign-in request is no longer valid; start the connection again from the AI app.");
}

// Equal texts of equal length, compared in constant time.
bool same_secret(std::string_view a, std::string_view b) {
  // The length test comes first because `sodium_memcmp` compares a fixed count of bytes from both
  // sides; only the length can differ in timing.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// `max` counts bytes, not characters; an empty value is rejected even when the key is present.
std::string text_field(const Json& body, std::string_view key, std::size_t max) {
  const std::string value = require_string(body, key);
  if (value.empty()) throw invalid_argument(key, "must not be empty");
  if (value.size() > max) throw invalid_argument(key, "is longer than " + std::to_string(max) + " characters");
  return value;
}

// With `verifier` set, '.' and '~' are also accepted, the wider set a PKCE verifier may use. An
// empty text passes.
bool base64url_text(std::string_view text, bool verifier) {
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || (verifier && (c == '.' || c == '~'));
    if (!ok) return false;
  }
  return true;
}

// Letters, digits and "-_.~" pass through and every other byte becomes %XX in upper-case hex, e.g.
// a space gives "%20" and the UTF-8 bytes 0xC3 0xA9 give "%C3%A9".
std::string url_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += hex[u >> 4];
      out += hex[u & 15];
    }
  }
  return out;
}

// Keys are written as given and only values are encoded, e.g. {{"a","x y"},{"b","1"}} gives
// "a=x%20y&b=1".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) out += (out.empty() ? "" : "&") + k + "=" + url_encode(v);
  return out;
}

// Every value of the cookie `name` in a Cookie header.
std::vector<std::string> cookie_values(std::string_view header, std::string_view name) {
  std::vector<std::string> out;
  while (!header.empty()) {
    const auto semi = header.find(';');
    std::string_view pair = header.substr(0, semi);
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) out.emplace_back(pair.substr(eq + 1));
    if (semi == std::string_view::npos) break;
    header.remove_prefix(semi + 1);
  }
  return out;
}

// No content type is set, and the no-store and no-referrer headers keep a code carried in the
// Location from being cached or passed on as a Referer.
Response redirect(const std::string& location) {
  Response r;
  r.status = 302;
  r.content_type.clear();
  r.headers.emplace_back("Location", location);
  r.headers.emplace_back("Cache-Control", "no-store");
  r.headers.emplace_back("Referrer-Policy", "no-referrer");
  return r;
}

std::string with_query(const std::string& uri, const std::string& query) {
  return uri + (uri.find('?') == std::string::npos ? "?" : "&") + query;
}

std::string host_of(std::string_view uri) {
  auto rest = uri.substr(uri.find("://") + 3);
  return std::string(rest.substr(0, rest.find_first_of("/?#")));
}

// One row of `agent_requests`, in the column order `find_request` selects.
struct PendingRequest {
  std::string client_name, redirect_uri, challenge, state, browser_key;
  bool opened = false;
  bool decided = false;
  std::int64_t created_at = 0;
};

// The cached statement is reset after its single step so the next caller can bind it afresh; no
// row gives nullopt.
std::optional<PendingRequest> find_request(Db& db, const std::string& id) {
  auto& stmt = db.cached(
      "SELECT client_name, redirect_uri, challenge, state, browser_key, opened, decided, created_at "
      "FROM agent_requests WHERE id = ?1");
  stmt.bind(1, id);
  std::optional<PendingRequest> out;
  if (stmt.step()) {
    out = PendingRequest{stmt.text(0), stmt.text(1), stmt.text(2), stmt.text(3), stmt.text(4),
                         stmt.integer(5) != 0, stmt.integer(6) != 0, stmt.integer(7)};
  }
  stmt.reset();
  return out;
}

}  // namespace internal

using namespace internal;

// The ID token travels as the second WebSocket subprotocol. Parts are split on commas and trimmed
// of spaces; exactly two are required, the first equal to `kSubprotocol` and the second non-empty.
std::optional<std::string> token_from_subprotocols(std::string_view header) {
  std::vector<std::string> parts;
  while (true) {
    const auto comma = header.find(',');
    std::string_view part = header.substr(0, comma);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    parts.emplace_back(part);
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  if (parts.size() != 2 || parts[0] != kSubprotocol || parts[1].empty()) return std::nullopt;
  return parts[1];
}

// PKCE S256: base64url of the SHA-256 digest of the verifier's bytes, to be compared with the
// stored challenge.
std::string s256(std::string_view verifier) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return base64url_encode(std::span<const unsigned char>(digest, sizeof(digest)));
}

// Maps each registry tool's name to its "runs" value, which `route` uses to choose where the tool
// is answered; `.value()` throws if the compiled registry does not parse.
Relay::Relay(Context& context, const guide::Guide& guide) : c_(context), guide_(guide) {
  registry_ = read_json(kToolRegistry).value();
  for (const auto& tool : registry_.at("tools")) runs_[tool.at("name")] = tool.at("runs");
  // The schema runs on the writer and the constructor blocks on the promise, so a schema failure
  // is rethrown here. Capturing `ready` by reference relies on `get()` waiting until the task has
  // set it.
  std::promise<void> ready;
  c_.writer().run([&ready](Db& db) {
    try {
      db.exec(kSchema);
      ready.set_value();
    } catch (...) {
      ready.set_exception(std::current_exception());
    }
  });
  ready.get_future().get();
}

Relay::~Relay() = default;

// Empties every relay table while keeping the tables themselves; it runs on whatever `Db` the
// caller hands in.
void Relay::wipe(Db& db) {
  db.exec(
      "DELETE FROM agent_requests; DELETE FROM agent_custom_tokens; DELETE FROM agent_grants; "
      "DELETE FROM agent_clients; DELETE FROM agent_request_clients; DELETE FROM agent_oauth_codes; DELETE FROM agent_tokens;");
}

std::int64_t Relay::now() const { return c_.now_ms(); }

void Relay::add(Router& router) {
  add_approval(router);
  add_oauth(router);
  add_mcp(router);
}

// Limits per address group. On refusal it sends 429 itself and returns false, so callers must
// stop. Retry-After rounds the wait up to whole seconds and is at least 1, e.g. wait 1500 ms gives
// 2 and wait 0 gives 1.
bool Relay::allowed(const Request& request, Reply& reply, RateLimiter& limiter) {
  std::int64_t wait = 0;
  if (limiter.take(address_group(request.remote), now(), &wait)) return true;
  Response r = Response::error(ApiError(429, "rate-limited", "Too many assistant sign-in calls; try again shortly."));
  r.headers.emplace_back("Retry-After", std::to_string(std::max<std::int64_t>(1, (wait + 999) / 1000)));
  reply(std::move(r));
  return false;
}

// ---- approval ------------------------------------------------------------------

void Relay::add_approval(Router& router) {
  // A read-only check that the request is still live, for the approval page to show which client
  // asks and its host.
  router.add("GET", "/app/authorize/{request}", [this](Request& req, Reply reply) {
    c_.on(c_.readers(), std::move(req), std::move(reply), [this](Request& r, Db& db, Reply& done) {
      c_.caller(db, r, Audience::Assistant);
      const auto request = find_request(db, r.params.at("request"));
      // A request is live only while it exists, is undecided and `created_at + kRequestLifetimeMs`
      // is later than now.
      if (!request || request->decided || request->created_at + kRequestLifetimeMs <= now()) throw expired_request();
      // Nothing proves which program stands behind a loopback address.
      done(Response::json(200, Json{{"clientName", request->client_name},
                                    {"clientHost", host_of(request->redirect_uri)},
                                    {"known", false}}));
    });
  });

  // Approve and deny: the signed-in user, in the browser that opened the
  // address (its cookie), within the request's lifetime, once.
  const auto decide = [this](bool approve) {
    return [this, approve](Request& req, Reply reply) {
      // The rate limit is taken before any database work, so refused calls cost no writer time.
      if (!allowed(req, reply, decisions_)) return;
      c_.on(c_.writer(), std::move(req), std::move(reply), [this, approve](Request& r, Db& db, Reply& done) {
        const Account account = c_.caller(db, r, Audience::Assistant);
        // The lookup, the custom-token spend, the grant, the code and the `decided` flag all
        // happen between this transaction and its commit.
        Transaction tx(db);
        const std::string id = r.params.at("request");
        const auto request = find_request(db, id);
        if (!request || request->decided || request->created_at + kRequestLifetimeMs <= now()) throw expired_request();
        // Any cookie of `kRequestCookie` whose SHA-256 hex equals the stored `browser_key` proves
        // the same browser; several cookies of that name are all tried.
        bool from_browser = false;
        for (const auto& value : cookie_values(r.header("cookie"), kRequestCookie)) {
          from_browser = from_browser || same_secret(sha256_hex(value), request->browser_key);
        }
        // `opened` is tested here but set elsewhere; a request never marked opened cannot be
        // decided.
        if (!request->opened || !from_browser) {
          throw unauthorized("This request was not opened in this browser; start the connection again from the AI app.");
        }
        std::string redirect_to;
        if (approve) {
          // An empty body is read as {}, which then fails only for lacking "customToken".
          const Json body = parse_json(r.body.empty() ? "{}" : r.body);
          if (!body.is_object()) throw invalid_argument("body", "must be a JSON object");
          const std::string token = text_field(body, "customToken", 512);
          // The delete matches only this user's unexpired token, and exactly one changed row is
          // required, so a custom token works once and only for the account that minted it.
          auto& spend = db.cached("DELETE FROM agent_custom_tokens WHERE hash = ?1 AND uid = ?2 AND expires_at > ?3");
          spend.bind(1, sha256_hex(token)).bind(2, account.uid).bind(3, now()).run();
          if (db.changes() != 1) {
            throw unauthorized("Could not confirm your sign-in for this connection; please try again.");
          }
          const std::string grant = random_id(20);
          db.cached("INSERT INTO agent_grants(id, uid, client_name, created_at) VALUES(?1, ?2, ?3, ?4)")
              .bind(1, grant)
              .bind(2, account.uid)
              .bind(3, request->client_name)
              .bind(4, now())
              .run();
          // Only the code's hash is stored; the plain code leaves solely in the redirect.
          const std::string code = random_token(32);
          // The request names its client: the code is traded at /oauth/token by that client alone.
          auto& client = db.cached("SELECT client_id FROM agent_request_clients WHERE request_id = ?1");
          client.bind(1, id);
          const bool found = client.step();
          // With no client row the request cannot be traded, so it is treated as expired.
          const std::string client_id = found ? client.text(0) : std::string();
          client.reset();
          if (!found) throw expired_request();
          db.cached(
                "INSERT INTO agent_oauth_codes(hash, grant_id, client_id, redirect_uri, challenge, expires_at) "
                "VALUES(?1, ?2, ?3, ?4, ?5, ?6)")
              .bind(1, sha256_hex(code))
              .bind(2, grant)
              .bind(3, client_id)
              .bind(4, request->redirect_uri)
              .bind(5, request->challenge)
              .bind(6, now() + kCodeLifetimeMs)
              .run();
          // Adds "iss", the server origin, next to the code; both values are URL-encoded.
          redirect_to = with_query(request->redirect_uri, "code=" + url_encode(code) + "&iss=" + url_encode(c_.origin()));
        } else {
          redirect_to = with_query(request->redirect_uri, "error=access_denied");
        }
        // `&` is right here because `with_query` has already added a query.
        if (!request->state.empty()) redirect_to += "&state=" + url_encode(request->state);
        // Marking the request decided inside the transaction is what makes approve or deny succeed
        // only once per request.
        db.cached("UPDATE agent_requests SET decided = 1 WHERE id = ?1").bind(1, id).run();
        tx.commit();
        // The page gets the target as JSON and navigates itself; no 302 is sent.
        done(Response::json(200, Json{{"redirectTo", redirect_to}}));
      });
    };
  };
  router.add("POST", "/app/authorize/{request}/approve", decide(true));
  router.add("POST", "/app/authorize/{request}/deny", decide(false));

  router.add("GET", "/app/grants", [this](Request& req, Reply reply) {
    c_.on(c_.readers(), std::move(req), std::move(reply), [this](Request& r, Db& db, Reply& done) {
      const Account account = c_.caller(db, r, Audience::Assistant);
      // Ordering by `created_at` then `id` keeps the list stable when two grants share a
      // timestamp.
      auto& stmt = db.cached("SELECT id, client_name, created_at FROM agent_grants WHERE uid = ?1 ORDER BY created_at, id");
      stmt.bind(1, account.uid);
      Json grants = Json::array();
      while (stmt.step()) grants.push_back({{"id", stmt.text(0)}, {"clientName", stmt.text(1)}, {"createdAt", stmt.integer(2)}});
      stmt.reset();
      done(Response::json(200, Json{{"grants", grants}}));
    });
  });

  router.add("DELETE", "/app/grants/{id}", [this](Request& req, Reply reply) {
    c_.on(c_.writer(), std::move(req), std::move(reply), [this](Request& r, Db& db, Reply& done) {
      const Account account = c_.caller(db, r, Audience::Assistant);
      const std::string id = r.params.at("id");
      Transaction tx(db);
      // Scoping the delete by `uid` means another user's grant id gives the same 404 as a missing
      // one.
      db.cached("DELETE FROM agent_grants WHERE id = ?1 AND uid = ?2").bind(1, id).bind(2, account.uid).run();
      if (db.changes() != 1) throw ApiError(404, "not-found", "There is no such grant.");
      // The grant's unused codes and its tokens go in the same transaction, so none outlives the
      // grant.
      db.cached("DELETE FROM agent_oauth_codes WHERE grant_id = ?1").bind(1, id).run();
      db.cached("DELETE FROM agent_tokens WHERE grant_id = ?1").bind(1, id).run();
      tx.commit();
      done(Response::json(200, Json::object()));
    });
  });

  // The one-use custom token an approval spends: proof that the signed-in
  // user pressed Approve in this session, not a page that borrowed their token.
  router.add("POST", "/core/auth/agent-token", [this](Request& req, Reply reply) {
    // Uses the default audience of `caller`, unlike the approval routes' Assistant audience.
    c_.on(c_.writer(), std::move(req), std::move(reply), [this](Request& r, Db& db, Reply& done) {
      const Account account = c_.caller(db, r);
      const std::string custom = random_token(32);
      // Expired custom tokens are purged on each mint, the only cleanup of that table here.
      db.cached("DELETE FROM agent_custom_tokens WHERE expires_at <= ?1").bind(1, now()).run();
      db.cached("INSERT INTO agent_custom_tokens(hash, uid, expires_at) VALUES(?1, ?2, ?3)")
          .bind(1, sha256_hex(custom))
          .bind(2, account.uid)
          .bind(3, now() + kAgentTokenLifetimeMs)
          .run();
      // The plain token is returned only in this response; only its hash is kept.
      done(Response::json(200, Json{{"customToken", custom}}));
    });
  });

}

// ---- calls ---------------------------------------------------------------------

void Relay::answer_sessions(const std::string& uid, Reply reply) {
  std::vector<const Session*> mine;
  for (const auto& [socket, session] : sessions_) {
    // Only the user's sessions that finished `hello` (non-empty name) and whose token is unexpired
    // are listed, most recently active first.
    if (session.uid == uid && !session.name.empty() && session.token_expires_ms > now()) mine.push_back(&session);
  }
  std::sort(mine.begin(), mine.end(), [](const Session* a, const Session* b) { return a->last_active > b->last_active; });
  Json list = Json::array();
  for (const Session* s : mine) {
    list.push_back({{"name", s->name}, {"app", s->app}, {"system", s->system}, {"location", "this machine"},
                    {"lastActiveAt", s->last_active}});
  }
  reply(Response::json(200, Json{{"ok", true}, {"result", {{"sessions", list}}}}));
}

namespace {
// Characters of a UTF-8 text: its bytes that do not continue a sequence.
std::size_t characters(std::string_view text) {
  // A byte of the form 10xxxxxx continues a sequence, so counting the others counts characters,
  // e.g. "héllo" has 6 bytes and counts 5.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}
}  // namespace

// Bad arguments get a 200 with "ok": false, the shape the tool protocol expects, not an HTTP
// error.
void Relay::answer_search(const Json& args, Reply reply) {
  const auto refuse = [&](const std::string& message) {
    reply(Response::json(200, Json{{"ok", false}, {"error", {{"code", "invalid-args"}, {"message", message}}}}));
  };
  const Json* query = args.is_object() && args.contains("query") ? &args.at("query") : nullptr;
  if (!query || !query->is_string()) return refuse("search_docs needs a \"query\": the question or phrase to look up.");
  std::string text = query->get<std::string>();
  const auto first = text.find_first_not_of(" \t\r\n");
  // Trims spaces, tabs and line breaks at both ends; a query of whitespace alone becomes empty and
  // is refused.
  text = first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
  if (text.empty() || characters(text) > guide::kMaxQueryChars) {
    return refuse("The query must be 1 to 500 characters; ask in a few plain words.");
  }
  Json results = Json::array();
  for (const auto& hit : guide_.search(text, c_.origin())) {
    results.push_back({{"title", hit.title}, {"heading", hit.heading}, {"url", hit.url}, {"text", hit.text}, {"score", hit.score}});
  }
  reply(Response::json(200, Json{{"ok", true}, {"result", {{"results", results}}}}));
}

void Relay::answer_view_info(const std::string& uid, Reply reply) {
  // Runs on a reader with `uid` and `reply` captured by copy, since the call returns before the
  // task runs.
  c_.readers().run([uid, reply](Db& db) {
    const auto account = find_account(db, uid);
    // Empty email or display name are sent as null, and an unknown account makes "account" itself
    // null.
    const auto text = [](const std::string& s) { return s.empty() ? Json(nullptr) : Json(s); };
    const Json who = account ? Json{{"email", text(account->email)}, {"name", text(account->display_name)}} : Json(nullptr);
    reply(Response::json(200, Json{{"ok", true}, {"result", {{"account", who}}}}));
  });
}

void Relay::route(const Grant& grant, Json body, Reply reply) {
  const std::string tool = body["tool"];
  const auto refuse = [&](const char* code, const std::string& message) {
    reply(Response::json(200, Json{{"ok", false}, {"error", {{"code", code}, {"message", message}}}}));
  };
  const auto runs = runs_.find(tool);
  // The echoed name is cut to 200 bytes so a huge tool name is not sent back whole.
  if (runs == runs_.end()) return refuse("unknown-tool", "There is no tool named \"" + tool.substr(0, 200) + "\"; tools/list lists them.");
  // "worker" tools are answered here; any such tool without a branch below is refused.
  if (runs->second == "worker") {
    if (tool == "list_sessions") return answer_sessions(grant.uid, std::move(reply));
    if (tool == "search_docs") return answer_search(body.value("args", Json::object()), std::move(reply));
    if (tool == "view_info") return answer_view_info(grant.uid, std::move(reply));
    return refuse("refused", "The tool " + tool +
                                 " is not offered by this machine's back-end, which has no headless sessions; "
                                 "use the tools that work on open bikes.");
  }
  std::vector<std::uint64_t> candidates;
  // Without a string "session" every live session of the user qualifies; with one, only that name.
  const bool named = body.contains("session") && body["session"].is_string();
  for (const auto& [socket, session] : sessions_) {
    // Skips other users, sessions that have not sent `hello`, and sessions whose token has
    // expired.
    if (session.uid != grant.uid || session.name.empty() || session.token_expires_ms <= now()) continue;
    if (!named || session.name == body["session"].get<std::string>()) candidates.push_back(socket);
  }
  if (candidates.empty()) {
    if (named) {
      return refuse("not-found", "There is no app session named \"" + body["session"].get<std::string>().substr(0, 200) +
                                     "\"; call list_sessions to see the open ones.");
    }
    return refuse("not-found",
                  "No app session is open; ask the user to open the app on its editor page with Agent Access on.");
  }
  // Two or more matches are refused, never guessed, so the caller must name one.
  if (candidates.size() > 1) {
    return refuse("refused", std::to_string(candidates.size()) +
                                 " app sessions are open; name one in \"session\" (list_sessions shows them).");
  }
  // Tools run by the app and finished by the worker are only forwarded if `evaluation::finishes`
  // knows them.
  if (runs->second == "app-then-worker" && !evaluation::finishes(tool)) {
    return refuse("refused", "This machine's back-end cannot run " + tool +
                                 " yet; compare candidates with evaluate_batch or sensitivity instead.");
  }
  const std::uint64_t socket = candidates.front();
  Session& session = sessions_.at(socket);
  if (session.pending.size() >= kMaxPendingPerSession) {
    return reply(Response::error(ApiError(429, "resource-exhausted",
                                          "The app session has 32 calls waiting; wait for their answers and try again.")));
  }
  const std::string id = random_id(16);
  const Json command{{"type", "command"}, {"id", id}, {"tool", tool}, {"args", body.value("args", Json::object())}};
  // The replace handler swaps invalid UTF-8 for a replacement character instead of throwing during
  // the dump.
  std::string text = command.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.size() > kMaxCommandBytes) {
    return reply(Response::error(ApiError(413, "body-too-large", "args: the command would be larger than 1 MiB.")));
  }
  // The id goes into `pending` and `waiting_` together; `frame` relies on a pending id always
  // having a waiting entry. Args are kept only for tools the worker will finish.
  session.pending.insert(id);
  session.last_active = now();
  Json kept = evaluation::finishes(tool) ? body.value("args", Json::object()) : Json();
  waiting_.emplace(id, Waiting{socket, std::move(reply), tool, std::move(kept)});
  c_.transport().send(socket, text);
  // If the call was already answered, `finish` finds no entry and this timeout does nothing.
  c_.transport().post_delayed(kCallTimeoutMs, [this, id] {
    finish(id, Response::error(ApiError(504, "timeout",
                                        "The app session did not answer within 120 s; the call may still run, so read "
                                        "the bike before trying again.")));
  });
}

// Each id completes once: later calls find nothing in `waiting_` and return. The entry is removed
// before `reply` runs, so nothing invoked from the reply can see it again.
void Relay::finish(const std::string& id, Response response) {
  const auto it = waiting_.find(id);
  if (it == waiting_.end()) return;
  Waiting waiting = std::move(it->second);
  waiting_.erase(it);
  if (const auto s = sessions_.find(waiting.socket); s != sessions_.end()) s->second.pending.erase(id);
  waiting.reply(std::move(response));
}

// Only the pending id is dropped now; the `waiting_` entry stays until the worker posts its
// answer, so the timeout can still complete the call first.
void Relay::finish_on_worker(const std::string& id, Json app_result) {
  Waiting& waiting = waiting_.at(id);
  // The page is done with it: a second reply is dropped, and the socket
  // closing no longer loses the call.
  if (const auto s = sessions_.find(waiting.socket); s != sessions_.end()) s->second.pending.erase(id);
  // Tool and args are copied into the task for the solving pool; a `Refusal` keeps its own code
  // and any other exception becomes "refused".
  c_.solving().run([this, id, tool = waiting.tool, args = waiting.args, app = std::move(app_result)](Db&) {
    Json answer;
    try {
      answer = Json{{"ok", true}, {"result", evaluation::finish(tool, args, app)}};
    } catch (const evaluation::Refusal& r) {
      answer = Json{{"ok", false}, {"error", {{"code", r.code}, {"message", r.what()}}}};
    } catch (const std::exception& e) {
      answer = Json{{"ok", false}, {"error", {{"code", "refused"}, {"message", std::string("The evaluation failed: ") + e.what()}}}};
    }
    // The answer is posted back to the transport thread, where `sessions_` and `waiting_` are
    // touched.
    c_.transport().post([this, id, answer = std::move(answer)] { finish(id, Response::json(200, answer)); });
  });
}

// ---- sockets -------------------------------------------------------------------

std::optional<Response> Relay::check_upgrade(const Request& request) const {
  // An empty result lets the upgrade go on; an absent or unlisted Origin, or a token that fails to
  // verify, stops it with 403 or 401.
  const std::string_view origin = request.header("origin");
  if (origin.empty() || !c_.policy().origin_allowed(origin)) {
    return Response::error(ApiError(403, "origin-not-allowed", "Only the application's pages may open the relay."));
  }
  const auto token = token_from_subprotocols(request.header("sec-websocket-protocol"));
  if (!token || !c_.signer().verify(*token, now()).claims) {
    return Response::error(ApiError(401, "unauthenticated", "The relay needs a valid ID token as its second subprotocol."));
  }
  return std::nullopt;
}

void Relay::opened(std::uint64_t socket, const std::string& token) {
  // The token is verified again on open; the session exists before the account lookup ends.
  const auto check = c_.signer().verify(token, now());
  if (!check.claims) return close(socket, kClosePolicy, "invalid-token");
  Session session;
  session.uid = check.claims->uid;
  // Claims carry expiry in seconds; sessions keep milliseconds.
  session.token_expires_ms = check.claims->expires * 1000;
  session.connected_at = session.last_active = now();
  sessions_[socket] = std::move(session);
  const std::string uid = check.claims->uid;
  // A missing or disabled account closes the socket, posted back to the transport thread.
  c_.readers().run([this, socket, uid](Db& db) {
    const auto account = find_account(db, uid);
    const bool ok = account && !account->disabled;
    if (!ok) c_.transport().post([this, socket] { close(socket, kClosePolicy, "account"); });
  });
  check_expiry(socket);
}

// Re-checks shortly after expiry, e.g. 10,000 ms left gives a 10,050 ms timer. Longer waits are
// capped at 3,700,000 ms, and that timer then checks again and reschedules.
void Relay::check_expiry(std::uint64_t socket) {
  const auto it = sessions_.find(socket);
  if (it == sessions_.end()) return;
  const std::int64_t left = it->second.token_expires_ms - now();
  if (left <= 0) return close(socket, kCloseExpired, "token-expired");
  const auto expires = it->second.token_expires_ms;
  c_.transport().post_delayed(static_cast<int>(std::min<std::int64_t>(left + 50, 3'700'000)), [this, socket, expires] {
    const auto again = sessions_.find(socket);
    // A newer token moved the expiry on; its own check is scheduled.
    if (again != sessions_.end() && again->second.token_expires_ms == expires) check_expiry(socket);
  });
}

// "desktop-" plus six random id characters in lower case, drawn again until the user has not been
// given that name before.
std::string Relay::fresh_name(const std::string& uid) const {
  const auto given = given_names_.find(uid);
  while (true) {
    std::string name = "desktop-";
    for (const char c : random_id(6)) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (given == given_names_.end() || !given->second.contains(name)) return name;
  }
}

// Checks run in order: known socket, unexpired token, ping, a JSON object with a string "type".
// Anything else is dropped without an answer.
void Relay::frame(std::uint64_t socket, std::string text) {
  const auto it = sessions_.find(socket);
  if (it == sessions_.end()) return;
  Session& session = it->second;
  if (session.token_expires_ms <= now()) return close(socket, kCloseExpired, "token-expired");
  if (text == "ping") return c_.transport().send(socket, "pong");
  auto read = read_json(text);
  if (!read || !read->is_object() || !(*read)["type"].is_string()) return;  // dropped
  Json& message = *read;
  const std::string type = message["type"];
  if (session.name.empty()) {
    // Until `hello` names the session, any other type closes the socket.
    if (type != "hello") return close(socket, kClosePolicy, "hello-first");
    if (message["protocol"] != kProtocolVersion) return close(socket, kCloseUnsupported, "unsupported-protocol");
    const auto& app = message["app"];
    const auto& system = message["system"];
    if (!(app == "Desktop" || app == "Web") || !system.is_string() || system.get<std::string>().size() > 200) return;
    std::string offered;
    if (message.contains("sessionName")) {
      if (!message["sessionName"].is_string()) return;
      offered = message["sessionName"];
      if (offered.empty() || offered.size() > kMaxNameChars) return;
    }
    // An offered name is kept only if this user was given it before and no other socket of theirs
    // holds it now, e.g. a reconnecting app offering its earlier "desktop-ab12cd". A new or absent
    // name gets a fresh one.
    auto& given = given_names_[session.uid];
    bool free = given.contains(offered);
    for (const auto& [other, s] : sessions_) free = free && !(other != socket && s.uid == session.uid && s.name == offered);
    session.name = free ? offered : fresh_name(session.uid);
    // Given names are never removed, so a closed session's name can be claimed again later.
    given.insert(session.name);
    session.app = app;
    session.system = system;
    c_.transport().send(socket, Json{{"type", "welcome"}, {"sessionName", session.name}}.dump());
    return;
  }
  if (type == "token") {
    const auto& token = message["idToken"];
    if (!token.is_string() || token.get<std::string>().empty() || token.get<std::string>().size() > 8192) return;
    const auto check = c_.signer().verify(token.get<std::string>(), now());
    // A token for another uid closes the socket; a valid one moves the expiry and schedules a new
    // check.
    if (!check.claims || check.claims->uid != session.uid) return close(socket, kClosePolicy, "token-refused");
    session.token_expires_ms = check.claims->expires * 1000;
    return check_expiry(socket);
  }
  if (type == "reply") {
    const auto& id = message["id"];
    // Only ids still pending on this very socket are accepted, so a duplicate or a reply from
    // another socket is ignored.
    if (!id.is_string() || !session.pending.contains(id.get<std::string>()) || !message["ok"].is_boolean()) return;
    session.last_active = now();
    if (message["ok"] == true) {
      if (evaluation::finishes(waiting_.at(id.get<std::string>()).tool)) return finish_on_worker(id.get<std::string>(), message.value("result", Json()));
      return finish(id, Response::json(200, Json{{"ok", true}, {"result", message.value("result", Json())}}));
    }
    const auto& error = message["error"];
    std::string code = "refused";
    std::string why = "The app refused the call.";
    if (error.is_object()) {
      // An unknown code stays "refused"; the app's message, if a string, is passed on cut to 2000
      // bytes.
      if (error["code"].is_string() && std::ranges::find(kReplyCodes, error["code"].get<std::string>()) != std::end(kReplyCodes)) {
        code = error["code"];
      }
      if (error["message"].is_string()) why = error["message"].get<std::string>().substr(0, 2000);
    }
    return finish(id, Response::json(200, Json{{"ok", false}, {"error", {{"code", code}, {"message", why}}}}));
  }
}

// Every call still pending on the socket is answered as lost and never resent, then the session is
// removed.
void Relay::closed(std::uint64_t socket) {
  const auto it = sessions_.find(socket);
  if (it == sessions_.end()) return;
  // `pending` is copied because `finish` erases from the session's set while this loop runs.
  const auto pending = it->second.pending;
  for (const auto& id : pending) {
    // Never sent again: the page may have run it before the socket went.
    finish(id, Response::error(ApiError(502, "session-lost",
                                        "The app session went away before it answered; the call may have run, so read "
                                        "the bike before trying again.")));
  }
  sessions_.erase(socket);
}

// Only asks the transport to close; the session stays in `sessions_` until `closed` runs for this
// socket.
void Relay::close(std::uint64_t socket, int code, const char* reason) {
  c_.transport().close_socket(socket, code, reason);
}

}  // namespace kinetrix::backend::relay
