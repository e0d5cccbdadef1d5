// An OAuth client of the back-end's assistant server as the tests and the
// benchmark drive it: registration, the authorisation request the browser
// opens, the user's approval, the code traded for tokens, and MCP messages.
#pragma once

#include <string>

#include "client.hpp"
#include "relay/relay.hpp"
#include "relay/relay_internal.hpp"
#include "rest/rest.hpp"

namespace kinetrix::backend::testing::mcp {

// The loopback return address used at every step: register_client registers it as the only
// redirect URI, authorize_raw sends it by default, and trade repeats it. A code is therefore
// traded with the same address it was issued for, and the approval page reports this address's
// host and port as the client's host.
inline constexpr const char* kRedirect = "http://127.0.0.1:45679/callback";
// The PKCE verifier. authorize_raw sends its S256 challenge, and trade sends the verifier itself
// by default. A code from authorize therefore trades only with this exact string, and passing any
// other verifier to trade is how a mismatch is provoked.
inline constexpr const char* kVerifier = "an-mcp-verifier-of-at-least-forty-three-characters-0123456789";

using relay::internal::form_encode;

// Sends the fields form-encoded, which is the body the token endpoint reads; every token request
// in this client goes through here.
inline HttpResponse post_form(std::uint16_t port, const std::string& path,
                              const std::vector<std::pair<std::string, std::string>>& fields) {
  return http(port, "POST", path, form_encode(fields), {{"Content-Type", "application/x-www-form-urlencoded"}});
}

// Dynamic registration with kRedirect as the single redirect URI. Any status but 201 throws with
// the server's body; otherwise the issued client_id is returned. The name is what the approval
// page and the grant list show later.
inline std::string register_client(std::uint16_t port, const std::string& name = "Test MCP app") {
  const auto r = post_json(port, "/oauth/register", Json{{"client_name", name}, {"redirect_uris", {kRedirect}}});
  if (r.status != 201) throw std::runtime_error("registration failed: " + r.body);
  return r.json()["client_id"];
}

// What the browser keeps from the authorisation request: the pending request's id and its cookie.
// Approval needs both.
struct Authorization {
  std::string request;
  std::string cookie;  // "name=value"
};

// Builds the authorisation query with kVerifier's S256 challenge and state "st-2", which the
// server echoes in its redirect. `extra` is appended unencoded after the fields, so it must begin
// with "&". `redirect` can name an address other than the registered one.
inline HttpResponse authorize_raw(std::uint16_t port, const std::string& client_id, const std::string& extra = "",
                                  const std::string& redirect = kRedirect) {
  return http(port, "GET",
              "/oauth/authorize?" + form_encode({{"response_type", "code"},
                                                 {"client_id", client_id},
                                                 {"redirect_uri", redirect},
                                                 {"code_challenge", relay::s256(kVerifier)},
                                                 {"code_challenge_method", "S256"},
                                                 {"state", "st-2"}}) +
                  extra);
}

inline Authorization authorize(std::uint16_t port, const std::string& client_id) {
  const auto r = authorize_raw(port, client_id);
  const std::string location = r.header("location");
  if (r.status != 302 || !location.starts_with("/auth/agent?request=")) throw std::runtime_error("authorize: " + r.body + location);
  const std::string cookie = r.header("set-cookie");
  // The request id is everything after the first '=' of the Location, so "/auth/agent?request=r7"
  // gives "r7". The cookie keeps only the text before the first ';' of Set-Cookie, dropping
  // attributes such as Path, so it can be sent back as a Cookie header.
  return {location.substr(location.find('=') + 1), cookie.substr(0, cookie.find(';'))};
}

// The user approves in the browser: a fresh agent custom token and the cookie.
inline std::string approve(std::uint16_t port, const Authorization& a, const std::string& id_token) {
  // Each approval gets a new agent custom token, since a single approval spends one. The status of
  // this request is not checked here.
  const std::string custom = post_json(port, "/core/auth/agent-token", Json::object(), id_token).json()["customToken"];
  const auto r = post_json(port, "/app/authorize/" + a.request + "/approve", Json{{"customToken", custom}}, id_token,
                           {{"Cookie", a.cookie}});
  if (r.status != 200) throw std::runtime_error("approve: " + r.body);
  // The approval redirects to kRedirect with the code and state in its query; the code is read
  // from the part after the first '?'.
  const std::string to = r.json()["redirectTo"];
  return *rest::query_value(to.substr(to.find('?') + 1), "code");
}

inline HttpResponse trade(std::uint16_t port, const std::string& client_id, const std::string& code,
                          const std::string& verifier = kVerifier) {
  return post_form(port, "/oauth/token",
                   {{"grant_type", "authorization_code"},
                    {"code", code},
                    {"code_verifier", verifier},
                    {"client_id", client_id},
                    {"redirect_uri", kRedirect}});
}

struct Tokens {
  std::string client_id;
  std::string access;
  std::string refresh;
};

// Runs the flow in its required order (register, authorise, approve, trade) with a new client each
// time; every step throws on failure.
inline Tokens connect(std::uint16_t port, const std::string& id_token) {
  const std::string client = register_client(port);
  const auto traded = trade(port, client, approve(port, authorize(port, client), id_token));
  if (traded.status != 200) throw std::runtime_error("token: " + traded.body);
  return {client, traded.json()["access_token"], traded.json()["refresh_token"]};
}

// Sends one MCP message, POSTed to the root path, with an Accept header naming both JSON and an
// event stream. An empty token or session leaves its header out, which is how callers provoke the
// 401 and 400 answers.
inline HttpResponse post(std::uint16_t port, const std::string& token, const std::string& session, const std::string& body) {
  Headers h{{"Content-Type", "application/json"}, {"Accept", "application/json, text/event-stream"}};
  if (!token.empty()) h.emplace_back("Authorization", "Bearer " + token);
  if (!session.empty()) h.emplace_back("Mcp-Session-Id", session);
  return http(port, "POST", "/", body, h);
}

inline Json request(const std::string& method, const Json& params = Json::object(), int id = 1) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
}

// initialize and initialized: the session's id.
inline std::string open_session(std::uint16_t port, const std::string& token) {
  const auto r = post(port, token, "", request("initialize", {{"protocolVersion", "2025-06-18"},
                                                              {"capabilities", Json::object()},
                                                              {"clientInfo", {{"name", "test"}, {"version", "1"}}}})
                                           .dump());
  if (r.status != 200) throw std::runtime_error("initialize: " + r.body);
  // The server issues the session id in this response header, and every later message of the
  // session must carry it.
  const std::string session = r.header("mcp-session-id");
  // The initialized notification has no id, and its answer is ignored; it follows initialize as
  // the MCP handshake requires.
  post(port, token, session, R"({"jsonrpc":"2.0","method":"notifications/initialized"})");
  return session;
}

}  // namespace kinetrix::backend::testing::mcp
