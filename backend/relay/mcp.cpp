// The assistant server as outside AI apps speak to it: the Model Context
// Protocol over Streamable HTTP at the origin itself, POST / and DELETE /
// (JSON-RPC 2.0 over POST, every answer a JSON body), and the OAuth 2.1 authorisation it asks for: protected-resource
// and authorisation-server metadata, dynamic client registration, the
// authorisation code with PKCE S256 (consent on the approval page, as the
// relay's own approval), access tokens bound to the grant and this server,
// and refresh tokens that rotate.
//
// Tools the page runs go through the relay's routing (Relay::route): to the
// app session named in `session`, else the user's only one.
#include <sodium.h>

#include <algorithm>

#include "context.hpp"
#include "relay.hpp"
#include "relay_internal.hpp"
#include "rest/rest.hpp"

namespace kinetrix::backend::relay {

using namespace internal;

namespace {

// Listed newest first: when a client asks for a version not here, initialize answers with the
// first entry instead, and the Mcp-Protocol-Version header of later requests must match one of
// these exactly.
constexpr const char* kProtocolVersions[] = {"2025-11-25", "2025-06-18", "2025-03-26"};
// The only values logging/setLevel takes; the level is checked against this list and then
// acknowledged, never stored.
constexpr const char* kLogLevels[] = {"debug", "info", "notice", "warning", "error", "critical", "alert", "emergency"};

// JSON-RPC error codes.
constexpr int kParseError = -32700;
// The last three codes are used both for transport-level faults, sent with a 4xx HTTP status, and
// for method-level faults, sent with HTTP 200.
constexpr int kInvalidRequest = -32600;
constexpr int kMethodNotFound = -32601;
constexpr int kInvalidParams = -32602;

// An exact, case-sensitive match, so an empty or missing version is never supported.
bool supported_version(std::string_view v) {
  return std::ranges::find(kProtocolVersions, v) != std::end(kProtocolVersions);
}

// The HTTP status is the caller's choice: faults in the message itself carry 400, 404, 405 or 415,
// while faults in a well-formed call carry 200. `id` is null when the request's id could not be
// trusted or read.
Response rpc_error(int http_status, const Json& id, int code, const std::string& message) {
  return Response::json(http_status, Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", code}, {"message", message}}}});
}

// Successful JSON-RPC answers always go out as HTTP 200.
Response rpc_result(const Json& id, Json result) {
  return Response::json(200, Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}});
}

// An OAuth error answer (RFC 6749 section 5.2).
Response oauth_error(int status, const char* error, const std::string& description) {
  Response r = Response::json(status, Json{{"error", error}, {"error_description", description}});
  // Error answers from the OAuth endpoints are marked not to be cached, like the successful ones
  // that pass through no_store.
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

Response no_store(Response r) {
  r.headers.emplace_back("Cache-Control", "no-store");
  r.headers.emplace_back("Pragma", "no-cache");
  return r;
}

// Reads an application/x-www-form-urlencoded body through the same parser as query strings; a
// missing field and an empty one both come back as "", so later checks treat them alike.
std::string form_value(const Request& r, std::string_view key) { return rest::query_value(r.body, key).value_or(""); }

// A tool result: the relay's answer as text, and as structured content when it is an object.
Json tool_result(const Response& answer) {
  // Sorts the relay's answer into four outcomes: an unreadable or non-object body gives a generic
  // refusal; a non-200 status takes `code` and `message` from the body's top level; `ok: true`
  // gives the result; anything else reads the nested `error` object.
  const auto body = read_json(answer.body);
  const auto failed = [](const std::string& code, const std::string& message) {
    return Json{{"content", Json::array({{{"type", "text"}, {"text", message}}})},
                {"structuredContent", {{"error", {{"code", code}, {"message", message}}}}},
                {"isError", true}};
  };
  if (!body || !body->is_object()) return failed("refused", "Kinetrix hit an unexpected error carrying out this call.");
  if (answer.status != 200) {
    return failed(body->value("code", "refused"), body->value("message", "The call could not be carried out."));
  }
  // `ok` must be the JSON value true; a missing `ok`, or a string such as "true", falls through to
  // the error path.
  if (body->contains("ok") && body->at("ok") == true) {
    Json result = body->value("result", Json());
    // Compact dump with the replace handler, so invalid UTF-8 inside the result is substituted
    // rather than throwing while the text content is built.
    Json out{{"content", Json::array({{{"type", "text"}, {"text", result.dump(-1, ' ', false, Json::error_handler_t::replace)}}})},
             {"isError", false}};
    // Arrays and scalars are sent only as text; structuredContent is set for objects alone.
    if (result.is_object()) out["structuredContent"] = std::move(result);
    return out;
  }
  // A body without `error` yields an empty object here, so both the code and the message fall back
  // to their defaults.
  const Json error = body->value("error", Json::object());
  if (!error.is_object()) return failed("refused", "The app refused the call.");
  return failed(error.value("code", "refused"), error.value("message", "The app refused the call."));
}

}  // namespace

// Accepts at most 2048 characters, with no fragment and no control character, space or DEL. https
// needs a non-empty host without '@'; plain http is allowed only on a loopback host, optionally
// with a port.
bool registrable_redirect(std::string_view uri) {
  if (uri.size() > 2048 || uri.find('#') != std::string_view::npos) return false;
  for (const char c : uri) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
  }
  if (uri.starts_with("https://")) {
    const std::string host = host_of(uri);
    return !host.empty() && host.find('@') == std::string::npos;
  }
  if (!uri.starts_with("http://")) return false;
  const std::string host = host_of(uri);
  if (host.find('@') != std::string::npos) return false;
  // A loopback address: its port may be any the app listens on.
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
    const std::string_view n = name;
    if (host == n) return true;
    if (host.starts_with(n) && host.size() > n.size() + 1 && host[n.size()] == ':' && host.size() <= n.size() + 6 &&
        std::all_of(host.begin() + static_cast<long>(n.size()) + 1, host.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return true;
    }
  }
  return false;
}

// The origin without one trailing slash; this is the value advertised as `resource`, written into
// every token row and compared against in access_grant.
std::string Relay::resource() const {
  std::string_view origin = c_.origin();
  if (origin.ends_with('/')) origin.remove_suffix(1);
  return std::string(origin);
}

// Tolerates a single trailing slash on the client's value; otherwise the match is exact, so a
// different scheme, host, port or path is refused.
bool Relay::is_resource(std::string_view target) const {
  if (target.ends_with('/')) target.remove_suffix(1);
  return target == resource();
}

// Only the hash of the bearer token is looked up, among access-kind rows joined to their grant.
// The token must be bound to this resource and unexpired, and the grant's account must still exist
// and be enabled. Deleting a grant removes the join row, so its tokens stop working at once.
std::optional<Relay::Grant> Relay::access_grant(Db& db, const Request& request) const {
  const auto token = bearer_token(request.header("authorization"));
  if (!token || token->empty()) return std::nullopt;
  auto& stmt = db.cached(
      "SELECT t.resource, t.expires_at, g.id, g.uid FROM agent_tokens t JOIN agent_grants g ON g.id = t.grant_id "
      "WHERE t.hash = ?1 AND t.kind = 'access'");
  stmt.bind(1, sha256_hex(*token));
  std::optional<Grant> grant;
  // `now()` is in milliseconds, as are the stored expiry times; only the first matching row is
  // read.
  if (stmt.step() && stmt.text(0) == resource() && stmt.integer(1) > now()) grant = Grant{stmt.text(2), stmt.text(3)};
  // The cached statement must be reset before any early return, so it can be reused by the next
  // call.
  stmt.reset();
  if (!grant) return std::nullopt;
  const auto account = find_account(db, grant->uid);
  if (!account || account->disabled) return std::nullopt;
  return grant;
}

// ---- OAuth ---------------------------------------------------------------------

void Relay::add_oauth(Router& router) {
  // Names this same origin as the authorisation server, so clients discover the endpoints below
  // from /.well-known/oauth-authorization-server.
  router.add("GET", "/.well-known/oauth-protected-resource", [this](Request&, Reply reply) {
    reply(Response::json(200, Json{{"resource", resource()},
                                   {"authorization_servers", Json::array({c_.origin()})},
                                   {"bearer_methods_supported", Json::array({"header"})},
                                   {"resource_name", "Kinetrix"}}));
  });

  // Advertises public clients only (auth method "none"), the code flow with S256 PKCE only, and
  // refresh tokens; the endpoints listed here are the routes this function adds.
  router.add("GET", "/.well-known/oauth-authorization-server", [this](Request&, Reply reply) {
    const std::string o = c_.origin();
    reply(Response::json(200, Json{{"issuer", o},
                                   {"authorization_endpoint", o + "/oauth/authorize"},
                                   {"token_endpoint", o + "/oauth/token"},
                                   {"registration_endpoint", o + "/oauth/register"},
                                   {"revocation_endpoint", o + "/oauth/revoke"},
                                   {"response_types_supported", Json::array({"code"})},
                                   {"grant_types_supported", Json::array({"authorization_code", "refresh_token"})},
                                   {"code_challenge_methods_supported", Json::array({"S256"})},
                                   {"token_endpoint_auth_methods_supported", Json::array({"none"})},
                                   {"revocation_endpoint_auth_methods_supported", Json::array({"none"})},
                                   {"authorization_response_iss_parameter_supported", true}}));
  });

  // Dynamic client registration (RFC 7591): public clients only, each
  // redirect URI https or http on loopback.
  router.add("POST", "/oauth/register", [this](Request& req, Reply reply) {
    // When `allowed` refuses under the registrations_ limit, the handler stops here; otherwise the
    // work runs through c_.writer(), since registration deletes and inserts rows.
    if (!allowed(req, reply, registrations_)) return;
    c_.on(c_.writer(), std::move(req), std::move(reply), [this](Request& r, Db& db, Reply& done) {
      const auto body = read_json(r.body);
      if (!body || !body->is_object()) return done(oauth_error(400, "invalid_client_metadata", "The body must be a JSON object."));
      const Json uris = body->value("redirect_uris", Json());
      // Between 1 and 10 entries; each one is then checked by registrable_redirect.
      if (!uris.is_array() || uris.empty() || uris.size() > 10) {
        return done(oauth_error(400, "invalid_redirect_uri", "redirect_uris must list 1 to 10 addresses."));
      }
      for (const auto& uri : uris) {
        if (!uri.is_string() || !registrable_redirect(uri.get<std::string>())) {
          return done(oauth_error(400, "invalid_redirect_uri",
                                  "Each redirect URI must be https, or http on 127.0.0.1, localhost or [::1]."));
        }
      }
      std::string name = "AI app";
      if (body->contains("client_name")) {
        const Json n = body->at("client_name");
        if (!n.is_string() || n.get<std::string>().empty() || n.get<std::string>().size() > kMaxNameChars) {
          return done(oauth_error(400, "invalid_client_metadata", "client_name must be 1 to 200 characters."));
        }
        name = n;
      }
      // When given, grant_types and response_types must be arrays; only grant_types' entries are
      // checked, and the answer always reports the fixed sets whatever the client asked for.
      for (const char* key : {"grant_types", "response_types"}) {
        if (body->contains(key) && !(*body)[key].is_array()) {
          return done(oauth_error(400, "invalid_client_metadata", std::string(key) + " must be a list."));
        }
      }
      for (const auto& g : body->value("grant_types", Json::array())) {
        if (g != "authorization_code" && g != "refresh_token") {
          return done(oauth_error(400, "invalid_client_metadata", "Only authorization_code and refresh_token are offered."));
        }
      }
      // The client_id sent back to the client; the cleanup just below uses 24 * 60 * 60'000 =
      // 86,400,000 ms, and keeps any client still named by a token or a pending request.
      const std::string id = random_id(24);
      // Registrations never used for a grant go after a day.
      db.cached(
            "DELETE FROM agent_clients WHERE created_at < ?1 AND id NOT IN (SELECT client_id FROM agent_tokens) "
            "AND id NOT IN (SELECT client_id FROM agent_request_clients)")
          .bind(1, static_cast<std::int64_t>(now() - 24 * 60 * 60'000))
          .run();
      // redirect_uris is stored as the JSON text of the array, and /oauth/authorize later compares
      // each entry with the requested address verbatim.
      db.cached("INSERT INTO agent_clients(id, name, redirect_uris, created_at) VALUES(?1, ?2, ?3, ?4)")
          .bind(1, id)
          .bind(2, name)
          .bind(3, uris.dump())
          .bind(4, now())
          .run();
      // 201 Created; client_id_issued_at is in seconds, hence the division of the millisecond
      // clock by 1000.
      done(no_store(Response::json(201, Json{{"client_id", id},
                                             {"client_id_issued_at", now() / 1000},
                                             {"client_name", name},
                                             {"redirect_uris", uris},
                                             {"grant_types", Json::array({"authorization_code", "refresh_token"})},
                                             {"response_types", Json::array({"code"})},
                                             {"token_endpoint_auth_method", "none"}})));
    });
  });

  // The user's browser comes here from the AI app: the request is recorded,
  // tied to this browser by its cookie, and the approval page comes up.
  router.add("GET", "/oauth/authorize", [this](Request& req, Reply reply) {
    // Limited by connects_; the work goes through the writer because a request row is inserted.
    if (!allowed(req, reply, connects_)) return;
    c_.on(c_.writer(), std::move(req), std::move(reply), [this](Request& r, Db& db, Reply& done) {
      const auto q = [&](std::string_view key) { return rest::query_value(r.query, key).value_or(""); };
      const std::string client_id = q("client_id");
      const std::string redirect_uri = q("redirect_uri");
      // Until the client and its redirect address are both confirmed, faults are shown to the
      // browser as plain text; redirecting to an unverified address would send the error to
      // wherever the link pointed.
      const auto refuse_here = [&](const std::string& why) {
        Response out;
        out.status = 400;
        out.content_type = "text/plain; charset=utf-8";
        out.body = "This sign-in link is not valid: " + why + " Start the connection again from your AI app.\n";
        done(std::move(out));
      };
      auto& find = db.cached("SELECT name, redirect_uris FROM agent_clients WHERE id = ?1");
      find.bind(1, client_id);
      std::optional<std::pair<std::string, std::string>> client;
      if (find.step()) client.emplace(find.text(0), find.text(1));
      find.reset();
      if (!client) return refuse_here("the app is not registered here.");
      const auto uris = read_json(client->second);
      bool registered = false;
      if (uris && uris->is_array()) {
        // Exact JSON string comparison: a stored entry that is not a string, or differs by a
        // single character or slash, does not count.
        for (const auto& u : *uris) registered = registered || u == redirect_uri;
      }
      if (!registered) return refuse_here("the return address is not one the app registered.");
      // From here on errors go back to the app.
      const std::string state = q("state");
      // Builds the RFC 6749 error redirect on the verified address, echoing `state` only when the
      // client sent one.
      const auto back = [&](const char* error, const std::string& description) {
        std::string to = with_query(redirect_uri, std::string("error=") + error + "&error_description=" + url_encode(description));
        if (!state.empty()) to += "&state=" + url_encode(state);
        done(redirect(to));
      };
      // 512 characters is the cap on a state value that is stored and later sent back.
      if (state.size() > 512) return back("invalid_request", "state is longer than 512 characters");
      if (q("response_type") != "code") return back("unsupported_response_type", "only the code flow is offered");
      const std::string challenge = q("code_challenge");
      // 43 characters is the unpadded base64url length of a 32-byte SHA-256 digest, the only
      // challenge length an S256 client can send.
      if (q("code_challenge_method") != "S256" || challenge.size() != 43 || !base64url_text(challenge, false)) {
        return back("invalid_request", "PKCE with code_challenge_method S256 is required");
      }
      // `resource` may be left out; when given, it must name this server, so the issued tokens are
      // only ever bound to resource().
      const std::string target = q("resource");
      if (!target.empty() && !is_resource(target)) {
        return back("invalid_target", "this server grants access only to " + resource());
      }
      // `id` is public and travels in URLs; `key` is secret, goes only into the cookie, and only
      // its hash is stored, so the approval step can tell that the same browser came back.
      const std::string id = random_id(24);
      const std::string key = random_token(32);
      // The request row, its client link and the cleanup all commit together.
      Transaction tx(db);
      db.cached(
            "INSERT INTO agent_requests(id, client_name, redirect_uri, challenge, state, browser_key, opened, created_at) "
            "VALUES(?1, ?2, ?3, ?4, ?5, ?6, 1, ?7)")
          .bind(1, id)
          .bind(2, client->first)
          .bind(3, redirect_uri)
          .bind(4, challenge)
          .bind(5, state)
          .bind(6, sha256_hex(key))
          .bind(7, now())
          .run();
      db.cached("INSERT INTO agent_request_clients(request_id, client_id, resource) VALUES(?1, ?2, ?3)")
          .bind(1, id)
          .bind(2, client_id)
          .bind(3, resource())
          .run();
      // Child rows go first: their subquery finds stale requests through agent_requests, so
      // deleting the requests first would leave these rows orphaned. Both deletions use twice
      // kRequestLifetimeMs.
      db.cached("DELETE FROM agent_request_clients WHERE request_id IN (SELECT id FROM agent_requests WHERE created_at < ?1)")
          .bind(1, now() - 2 * kRequestLifetimeMs)
          .run();
      db.cached("DELETE FROM agent_requests WHERE created_at < ?1").bind(1, now() - 2 * kRequestLifetimeMs).run();
      tx.commit();
      // The cookie's Path limits it to /app/authorize/<id>, so the browser sends it only for this
      // one request, and for at most 600 seconds.
      Response out = redirect("/auth/agent?request=" + id);
      out.headers.emplace_back("Set-Cookie", std::string(kRequestCookie) + "=" + key + "; Path=/app/authorize/" + id +
                                                 "; Max-Age=600; HttpOnly; SameSite=Strict");
      done(std::move(out));
    });
  });

  // Codes and refresh tokens for access tokens of this server.
  router.add("POST", "/oauth/token", [this](Request& req, Reply reply) {
    // Limited by trades_, the same limit /oauth/revoke uses.
    if (!allowed(req, reply, trades_)) return;
    c_.on(c_.writer(), std::move(req), std::move(reply), [this](Request& r, Db& db, Reply& done) {
      const std::string type = form_value(r, "grant_type");
      const std::string client_id = form_value(r, "client_id");
      const std::string target = form_value(r, "resource");
      if (!target.empty() && !is_resource(target)) {
        return done(oauth_error(400, "invalid_target", "This server grants access only to " + resource() + "."));
      }
      // One message for every kind of failure, so a caller cannot tell a used code from an
      // expired, foreign or unknown one.
      const auto bad_grant = [&] {
        done(oauth_error(400, "invalid_grant", "The code or refresh token is not valid: it was used, ran out or never existed."));
      };
      std::string grant;
      Transaction tx(db);
      if (type == "authorization_code") {
        const std::string code = form_value(r, "code");
        const std::string verifier = form_value(r, "code_verifier");
        // The RFC 7636 verifier length of 43 to 128 characters is checked before any database
        // lookup.
        if (code.empty() || code.size() > 256 || verifier.size() < 43 || verifier.size() > 128 || !base64url_text(verifier, true)) {
          return done(oauth_error(400, "invalid_request", "code and a code_verifier of 43 to 128 characters are required."));
        }
        auto& find = db.cached(
            "SELECT grant_id, client_id, redirect_uri, challenge, expires_at FROM agent_oauth_codes WHERE hash = ?1");
        find.bind(1, sha256_hex(code));
        std::optional<std::array<std::string, 4>> row;
        std::int64_t expires = 0;
        if (find.step()) {
          row = {find.text(0), find.text(1), find.text(2), find.text(3)};
          expires = find.integer(4);
        }
        find.reset();
        if (!row) return bad_grant();
        // One attempt per code, right or wrong.
        db.cached("DELETE FROM agent_oauth_codes WHERE hash = ?1").bind(1, sha256_hex(code)).run();
        const auto& [grant_id, owner, redirect_uri, challenge] = *row;
        // Every check must hold: the code is unexpired, belongs to this client, `redirect_uri`
        // matches the one given at authorisation (a missing one reads as ""), and the S256 of the
        // verifier equals the stored challenge.
        const bool fits = expires > now() && owner == client_id && form_value(r, "redirect_uri") == redirect_uri &&
                          same_secret(s256(verifier), challenge);
        if (!fits) {
          // Committing here keeps the deletion just above, so a wrong verifier or client still
          // uses up the code.
          tx.commit();
          return bad_grant();
        }
        grant = grant_id;
      } else if (type == "refresh_token") {
        const std::string refresh = form_value(r, "refresh_token");
        if (refresh.empty() || refresh.size() > 256) return done(oauth_error(400, "invalid_request", "refresh_token is required."));
        // Only refresh-kind rows are matched, so an access token offered here is an unknown grant.
        auto& find = db.cached("SELECT grant_id, client_id, spent, expires_at FROM agent_tokens WHERE hash = ?1 AND kind = 'refresh'");
        find.bind(1, sha256_hex(refresh));
        std::optional<std::tuple<std::string, std::string, bool, std::int64_t>> row;
        if (find.step()) row.emplace(find.text(0), find.text(1), find.integer(2) != 0, find.integer(3));
        find.reset();
        if (!row) return bad_grant();
        const auto& [grant_id, owner, spent, expires] = *row;
        if (spent) {
          // A rotated token came back: someone else holds a copy, so the grant ends.
          db.cached("DELETE FROM agent_tokens WHERE grant_id = ?1").bind(1, grant_id).run();
          db.cached("DELETE FROM agent_grants WHERE id = ?1").bind(1, grant_id).run();
          // Committed so that removing the grant and all its tokens stands even though the call is
          // refused.
          tx.commit();
          return bad_grant();
        }
        // Nothing has been written on this path yet, so refusing without a commit loses nothing.
        if (owner != client_id || expires <= now()) return bad_grant();
        // The old token is marked spent rather than deleted, so a second use of it is recognised
        // by the check above instead of looking unknown.
        db.cached("UPDATE agent_tokens SET spent = 1 WHERE hash = ?1").bind(1, sha256_hex(refresh)).run();
        grant = grant_id;
      } else {
        return done(oauth_error(400, "unsupported_grant_type", "grant_type must be authorization_code or refresh_token."));
      }
      // The grant may have been removed since the code or token was issued; the commit on refusal
      // keeps the code's deletion on the authorization_code path.
      auto& alive = db.cached("SELECT 1 FROM agent_grants WHERE id = ?1");
      alive.bind(1, grant);
      const bool granted = alive.step();
      alive.reset();
      if (!granted) {
        tx.commit();
        return bad_grant();
      }
      // Every successful exchange issues a new access token and a new refresh token, both bound to
      // this grant, client and resource; only their hashes are stored, and the plain values appear
      // only in the answer.
      const std::string access = random_token(32);
      const std::string refresh = random_token(32);
      auto& put = db.cached(
          "INSERT INTO agent_tokens(hash, kind, grant_id, client_id, resource, expires_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
      put.bind(1, sha256_hex(access)).bind(2, "access").bind(3, grant).bind(4, client_id).bind(5, resource());
      put.bind(6, now() + kAccessTokenLifetimeMs).run();
      put.bind(1, sha256_hex(refresh)).bind(2, "refresh").bind(3, grant).bind(4, client_id).bind(5, resource());
      put.bind(6, now() + kRefreshTokenLifetimeMs).run();
      // Expired rows are purged here, spent refresh tokens among them; a spent token still inside
      // its lifetime stays, so its reuse can still be caught.
      db.cached("DELETE FROM agent_tokens WHERE expires_at <= ?1").bind(1, now()).run();
      tx.commit();
      // expires_in is in seconds, while the stored expiry is in milliseconds.
      done(no_store(Response::json(200, Json{{"access_token", access},
                                             {"token_type", "Bearer"},
                                             {"expires_in", kAccessTokenLifetimeMs / 1000},
                                             {"refresh_token", refresh}})));
    });
  });

  // Token revocation (RFC 7009): a refresh token takes its grant's tokens along.
  router.add("POST", "/oauth/revoke", [this](Request& req, Reply reply) {
    if (!allowed(req, reply, trades_)) return;
    c_.on(c_.writer(), std::move(req), std::move(reply), [this](Request& r, Db& db, Reply& done) {
      const std::string token = form_value(r, "token");
      if (token.empty()) return done(oauth_error(400, "invalid_request", "token is required."));
      Transaction tx(db);
      auto& find = db.cached("SELECT grant_id, kind FROM agent_tokens WHERE hash = ?1");
      find.bind(1, sha256_hex(token));
      std::optional<std::pair<std::string, std::string>> row;
      if (find.step()) row.emplace(find.text(0), find.text(1));
      find.reset();
      // Revoking a refresh token deletes every token of its grant, while the grant row itself
      // remains; an access token is deleted alone. The client is not checked.
      if (row && row->second == "refresh") {
        db.cached("DELETE FROM agent_tokens WHERE grant_id = ?1").bind(1, row->first).run();
      } else if (row) {
        db.cached("DELETE FROM agent_tokens WHERE hash = ?1").bind(1, sha256_hex(token)).run();
      }
      tx.commit();
      // Always 200 with an empty object, even for a token that was never found.
      done(no_store(Response::json(200, Json::object())));
    });
  });
}

// ---- MCP -----------------------------------------------------------------------

void Relay::add_mcp(Router& router) {
  // The registry as tools/list gives it; the tools an app session runs take
  // the session's name as one more argument.
  mcp_tools_ = Json::array();
  // Tools not run by "worker" gain an optional `session` property; operator[] creates `properties`
  // when the schema lacks it, and `required` is left alone, so the argument stays optional.
  for (const auto& tool : registry_.at("tools")) {
    Json input = tool.value("input", Json{{"type", "object"}});
    if (tool.at("runs") != "worker" && input.is_object()) {
      input["properties"]["session"] = {
          {"type", "string"},
          {"minLength", 1},
          {"maxLength", kMaxNameChars},
          {"description", "The app session to use, as list_sessions names it; may be left out while only one is open."}};
    }
    // destructiveHint is only set for tools that are not read-only, defaulting to false.
    const bool read_only = tool.value("readOnly", false);
    Json annotations{{"readOnlyHint", read_only}, {"openWorldHint", false}};
    if (!read_only) annotations["destructiveHint"] = tool.value("destructive", false);
    mcp_tools_.push_back({{"name", tool.at("name")},
                          {"description", tool.at("description")},
                          {"inputSchema", std::move(input)},
                          {"annotations", std::move(annotations)}});
  }

  // The challenge points at the protected-resource metadata; error="invalid_token" is added only
  // when an Authorization header was actually sent, so a client that sent none just learns where
  // to get a token.
  const auto unauthorized = [this](const Request& r) {
    Response out = Response::json(401, Json{{"error", "invalid_token"},
                                            {"error_description", "A valid access token of this server is required."}});
    std::string challenge = "Bearer resource_metadata=\"" + resource() + "/.well-known/oauth-protected-resource\"";
    if (!r.header("authorization").empty()) challenge += ", error=\"invalid_token\"";
    out.headers.emplace_back("WWW-Authenticate", challenge);
    return out;
  };

  // Checks the token before any message handling; sessions live in memory under mcp_mutex_, so the
  // database is only read here.
  router.add("POST", "/", [this, unauthorized](Request& req, Reply reply) {
    c_.on(c_.readers(), std::move(req), std::move(reply), [this, unauthorized](Request& r, Db& db, Reply& done) {
      const auto grant = access_grant(db, r);
      if (!grant) return done(unauthorized(r));
      mcp_message(*grant, r, done);
    });
  });

  // A session can only be ended by the grant that opened it; any other id gets the same 404 as a
  // missing one. Success is 204 with no content type.
  router.add("DELETE", "/", [this, unauthorized](Request& req, Reply reply) {
    c_.on(c_.readers(), std::move(req), std::move(reply), [this, unauthorized](Request& r, Db& db, Reply& done) {
      const auto grant = access_grant(db, r);
      if (!grant) return done(unauthorized(r));
      const std::string id(r.header("mcp-session-id"));
      std::lock_guard lock(mcp_mutex_);
      const auto it = mcp_sessions_.find(id);
      if (it == mcp_sessions_.end() || it->second.grant != grant->id) {
        return done(rpc_error(404, nullptr, kInvalidRequest, "There is no such session."));
      }
      mcp_sessions_.erase(it);
      Response out;
      out.status = 204;
      out.content_type.clear();
      done(std::move(out));
    });
  });

  // GET / is the web page, except for a client opening the endpoint's
  // optional stream: nothing is ever sent unasked, so there is none.
  router.add("GET", "/", [this](Request& req, Reply reply) {
    // Only a client that asks for text/event-stream gets the 405 with Allow; browsers and other
    // GETs are served the web page.
    if (req.header("accept").find("text/event-stream") == std::string_view::npos) {
      return c_.serve_page(std::move(req), std::move(reply));
    }
    Response out = rpc_error(405, nullptr, kInvalidRequest, "This server sends no messages unasked; POST requests to it.");
    out.headers.emplace_back("Allow", "POST, DELETE");
    reply(std::move(out));
  });
}

// The checks run in order: content type, JSON parse, a single object, version and id type,
// response or request, method and params types. initialize then opens a session; every other
// message needs a live session of this grant, and notifications are acknowledged before method
// dispatch.
void Relay::mcp_message(const Grant& grant, const Request& r, Reply& done) {
  const auto content_type = r.header("content-type");
  if (!content_type.starts_with("application/json")) {
    return done(rpc_error(415, nullptr, kInvalidRequest, "Messages are JSON: Content-Type must be application/json."));
  }
  const auto message = read_json(r.body);
  if (!message) return done(rpc_error(400, nullptr, kParseError, "The body is not JSON."));
  if (!message->is_object()) {
    return done(rpc_error(400, nullptr, kInvalidRequest, "The body must be one JSON-RPC message (batches are not taken)."));
  }
  const Json& m = *message;
  const Json id = m.contains("id") ? m["id"] : Json();
  // A null id fails this check, so only string and integer ids are accepted; an absent id marks a
  // notification.
  const bool id_ok = !m.contains("id") || m["id"].is_string() || m["id"].is_number_integer();
  if (m.value("jsonrpc", "") != "2.0" || !id_ok) {
    return done(rpc_error(400, nullptr, kInvalidRequest, "Not a JSON-RPC 2.0 message."));
  }
  if (!m.contains("method")) {
    // A response to a request of ours: we send none, so there is nothing to match.
    if (m.contains("id") && (m.contains("result") || m.contains("error"))) {
      Response out;
      out.status = 202;
      out.content_type.clear();
      return done(std::move(out));
    }
    return done(rpc_error(400, nullptr, kInvalidRequest, "A request needs a method."));
  }
  if (!m["method"].is_string()) return done(rpc_error(400, id, kInvalidRequest, "method must be a string."));
  const std::string method = m["method"];
  const Json params = m.contains("params") ? m["params"] : Json::object();
  if (!params.is_object()) return done(rpc_error(400, id, kInvalidRequest, "params must be an object."));

  const std::string session_id(r.header("mcp-session-id"));
  if (method == "initialize") {
    if (!m.contains("id")) return done(rpc_error(400, nullptr, kInvalidRequest, "initialize is a request: it needs an id."));
    const std::string asked = params.value("protocolVersion", "");
    // Example: a client asking for "2024-11-05" is answered with "2025-11-25", the first listed,
    // and it is recorded as the session's version.
    const std::string version = supported_version(asked) ? asked : kProtocolVersions[0];
    const std::string sid = random_token(24);
    {
      std::lock_guard lock(mcp_mutex_);
      // Idle sessions go; a grant keeps its most recently used few.
      std::erase_if(mcp_sessions_, [&](const auto& s) { return s.second.last_used + kMcpSessionIdleMs < now(); });
      std::vector<std::map<std::string, McpSession>::iterator> mine;
      for (auto it = mcp_sessions_.begin(); it != mcp_sessions_.end(); ++it) {
        if (it->second.grant == grant.id) mine.push_back(it);
      }
      // When the grant already holds kMaxMcpSessionsPerGrant sessions, the least recently used
      // ones are erased until one fewer remain, leaving room for the new one. With a limit of 4
      // and 5 held, i = 0 and 1 satisfy i + 4 <= 5, so two go and the new session makes 4. Erasing
      // map entries leaves the other saved iterators valid.
      if (mine.size() >= kMaxMcpSessionsPerGrant) {
        std::ranges::sort(mine, {}, [](const auto& it) { return it->second.last_used; });
        for (std::size_t i = 0; i + kMaxMcpSessionsPerGrant <= mine.size(); ++i) mcp_sessions_.erase(mine[i]);
      }
      mcp_sessions_[sid] = McpSession{grant.id, version, now()};
    }
    Response out = rpc_result(
        id, Json{{"protocolVersion", version},
                 {"capabilities", {{"tools", {{"listChanged", false}}}, {"logging", Json::object()}}},
                 {"serverInfo", {{"name", "kinetrix"}, {"title", "Kinetrix"}, {"version", "1"}}},
                 {"instructions",
                  "Kinetrix bike models: call list_sessions to see the copies of the Kinetrix app that are open, then "
                  "list_bikes, read_bike and edit_bike to work on the bikes open there."}});
    // The client must send this id as Mcp-Session-Id on every later message.
    out.headers.emplace_back("Mcp-Session-Id", sid);
    return done(std::move(out));
  }

  if (session_id.empty()) {
    return done(rpc_error(400, id, kInvalidRequest, "Mcp-Session-Id is required; send initialize first."));
  }
  {
    std::lock_guard lock(mcp_mutex_);
    const auto it = mcp_sessions_.find(session_id);
    // The same 404 covers sessions that expired, never existed or belong to another grant.
    if (it == mcp_sessions_.end() || it->second.grant != grant.id) {
      return done(rpc_error(404, id, kInvalidRequest, "The session ended or never existed; send initialize again."));
    }
    // Using a session keeps it away from both the idle purge and the per-grant eviction.
    it->second.last_used = now();
  }
  // The header may be left out; when present it must be one of the listed versions, and at most 40
  // characters of it are echoed back.
  const auto version = r.header("mcp-protocol-version");
  if (!version.empty() && !supported_version(version)) {
    return done(rpc_error(400, id, kInvalidRequest, "Unsupported MCP-Protocol-Version " + std::string(version.substr(0, 40)) + "."));
  }
  // Notifications are acknowledged with 202 only after their session is validated, and their
  // method is never dispatched.
  if (!m.contains("id")) {
    // Notifications (initialized, cancelled, ...) need no answer.
    Response out;
    out.status = 202;
    out.content_type.clear();
    return done(std::move(out));
  }
  if (method == "ping") return done(rpc_result(id, Json::object()));
  if (method == "tools/list") return done(rpc_result(id, Json{{"tools", mcp_tools_}}));
  // Faults in a well-formed call are JSON-RPC errors inside an HTTP 200.
  if (method == "logging/setLevel") {
    const Json level = params.value("level", Json());
    if (!level.is_string() || std::ranges::find(kLogLevels, level.get<std::string>()) == std::end(kLogLevels)) {
      return done(rpc_error(200, id, kInvalidParams, "level must be one of debug, info, notice, warning, error, critical, alert, emergency."));
    }
    return done(rpc_result(id, Json::object()));
  }
  if (method == "tools/call") return mcp_call(grant, id, params, std::move(done));
  // The echoed method name is cut to 200 characters.
  return done(rpc_error(200, id, kMethodNotFound, "Method not found: " + method.substr(0, 200)));
}

// The tool name must be known in runs_; null arguments count as an empty object. A `session`
// argument is moved out of the arguments and into the routing body before the call is posted.
void Relay::mcp_call(const Grant& grant, const Json& id, const Json& params, Reply done) {
  const Json& name = params.contains("name") ? params["name"] : Json();
  if (!name.is_string() || name.get<std::string>().empty() || name.get<std::string>().size() > kMaxNameChars) {
    return done(rpc_error(200, id, kInvalidParams, "name must name a tool."));
  }
  const auto runs = runs_.find(name.get<std::string>());
  if (runs == runs_.end()) return done(rpc_error(200, id, kInvalidParams, "Unknown tool: " + name.get<std::string>()));
  Json args = params.contains("arguments") ? params["arguments"] : Json::object();
  if (args.is_null()) args = Json::object();
  if (!args.is_object()) return done(rpc_error(200, id, kInvalidParams, "arguments must be an object."));
  Json body{{"tool", name}};
  // For worker-run tools a `session` argument is not validated here and stays in the arguments as
  // given.
  if (runs->second != "worker" && args.contains("session")) {
    const Json& session = args["session"];
    if (!session.is_string() || session.get<std::string>().empty() || session.get<std::string>().size() > kMaxNameChars) {
      return done(rpc_error(200, id, kInvalidParams, "session must be 1 to 200 characters."));
    }
    body["session"] = session;
    args.erase("session");
  }
  body["args"] = std::move(args);
  // The grant is captured by value, since the posted work runs after this call has returned and
  // the caller's reference may be gone.
  c_.transport().post([this, grant, id, body = std::move(body), done = std::move(done)]() mutable {
    // Every routed answer becomes an HTTP 200 result; a tool's failure is reported inside it as
    // isError by tool_result.
    route(grant, std::move(body), [id, done = std::move(done)](Response answer) { done(rpc_result(id, tool_result(answer))); });
  });
}

}  // namespace kinetrix::backend::relay
