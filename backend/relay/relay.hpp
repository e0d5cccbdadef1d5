// Assistant access on this machine: outside AI assistants reach the pages
// ("app sessions") the user has open, after the user approved them.
//
//   page   ──WebSocket /relay (subprotocols "tarvo-agent-relay", ID token)──▶ relay
//   AI app ──POST /oauth/register──▶ client id ──browser──▶ /oauth/authorize ──▶ /auth/agent?request=… (approve)
//          ◀── redirect with a one-use code ── POST /oauth/token {code, verifier} → access + refresh token
//   AI app ──POST / tools/call (access token)──▶ relay ──command──▶ page ──reply──▶ relay ──▶ answer
//
// Grants, codes, requests and the agent custom tokens live in the database,
// every secret only as a hash; app sessions and the calls waiting for a reply
// live in memory on the server's loop thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "accounts.hpp"
#include "http.hpp"
#include "rate_limit.hpp"
#include "workers.hpp"

namespace kinetrix::backend {

class Context;
namespace guide {
class Guide;
}

namespace relay {

inline constexpr const char* kRelayPath = "/relay";
inline constexpr const char* kSubprotocol = "tarvo-agent-relay";
inline constexpr int kProtocolVersion = 1;
inline constexpr std::int64_t kRequestLifetimeMs = 10 * 60'000;
inline constexpr std::int64_t kCodeLifetimeMs = 60'000;
inline constexpr std::int64_t kAgentTokenLifetimeMs = 10 * 60'000;
inline constexpr std::size_t kMaxCommandBytes = 1024 * 1024;
inline constexpr std::size_t kMaxReplyBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxPendingPerSession = 32;
inline constexpr int kCallTimeoutMs = 120'000;
inline constexpr std::size_t kMaxNameChars = 200;
inline constexpr const char* kRequestCookie = "kinetrix_agent_request";

// The Model Context Protocol endpoint is the origin itself (POST / and
// DELETE /); its OAuth tokens:
inline constexpr std::int64_t kAccessTokenLifetimeMs = 60 * 60'000;
inline constexpr std::int64_t kRefreshTokenLifetimeMs = 30LL * 24 * 60 * 60'000;
inline constexpr std::size_t kMaxMcpSessionsPerGrant = 16;
inline constexpr std::int64_t kMcpSessionIdleMs = 24LL * 60 * 60'000;

// Close codes of the relay socket (4000-4999 are the application's).
inline constexpr int kCloseUnsupported = 4000;  // reason "unsupported-protocol"
inline constexpr int kClosePolicy = 1008;       // a frame out of order, another user's token
inline constexpr int kCloseExpired = 4001;      // the ID token ran out without a new one

// The upgrade's subprotocol header split at commas: the ID token when the
// first is ours and a second is given.
std::optional<std::string> token_from_subprotocols(std::string_view header);

// True for a redirect URI an OAuth client may register: https anywhere, or
// http on a loopback host (any port), with no fragment or user info.
bool registrable_redirect(std::string_view uri);

// base64url(SHA-256(verifier)), the S256 challenge of a verifier.
std::string s256(std::string_view verifier);

class Relay {
 public:
  Relay(Context& context, const guide::Guide& guide);
  ~Relay();
  void add(Router& router);
  static void wipe(Db& db);

  // The upgrade to /relay, before the handshake: an answer refusing it, or
  // nothing (the Origin is an application's, the token is valid).
  std::optional<Response> check_upgrade(const Request& request) const;
  // On the loop thread, after the handshake; `token` is the second subprotocol.
  void opened(std::uint64_t socket, const std::string& token);
  void frame(std::uint64_t socket, std::string text);
  void closed(std::uint64_t socket);

 private:
  struct Waiting {
    std::uint64_t socket;
    Reply reply;
    std::string tool;
    Json args;  // kept for the tools the back-end finishes
  };
  struct Session {
    std::string uid;
    std::string name;  // empty until hello
    std::string app;
    std::string system;
    std::int64_t token_expires_ms = 0;
    std::int64_t connected_at = 0;
    std::int64_t last_active = 0;
    std::set<std::string> pending;  // command ids
  };
  struct Grant {
    std::string id;
    std::string uid;
  };


  struct McpSession {
    std::string grant;
    std::string version;
    std::int64_t last_used = 0;
  };

  void add_approval(Router& router);
  void add_oauth(Router& router);
  void add_mcp(Router& router);

  // The grant behind an MCP access token for this server, or nothing.
  std::optional<Grant> access_grant(Db& db, const Request& request) const;
  // The protected resource: this server's origin.
  std::string resource() const;
  // True for the origin, with or without one trailing slash (as clients send it).
  bool is_resource(std::string_view target) const;
  // One JSON-RPC message to the endpoint, answered through `done`.
  void mcp_message(const Grant& grant, const Request& request, Reply& done);
  void mcp_call(const Grant& grant, const Json& id, const Json& params, Reply done);

  bool allowed(const Request& request, Reply& reply, RateLimiter& limiter);
  std::int64_t now() const;

  // Loop thread: the call routed to a session of the user.
  void route(const Grant& grant, Json body, Reply reply);
  void answer_sessions(const std::string& uid, Reply reply);
  void answer_search(const Json& args, Reply reply);
  // The account an in-chat view's connection acts for.
  void answer_view_info(const std::string& uid, Reply reply);
  void finish(const std::string& id, Response response);
  // The page answered an "app-then-worker" tool: its back-end half runs on a
  // worker pool and answers the call.
  void finish_on_worker(const std::string& id, Json app_result);
  void close(std::uint64_t socket, int code, const char* reason);
  std::string fresh_name(const std::string& uid) const;
  void check_expiry(std::uint64_t socket);

  Context& c_;
  const guide::Guide& guide_;
  Json registry_;
  Json mcp_tools_;  // the registry as tools/list gives it
  std::map<std::string, std::string> runs_;  // tool name → "app", "worker", "app-then-worker"
  RateLimiter connects_{30, 2000};  // authorisation requests
  RateLimiter trades_{30, 2000};
  RateLimiter decisions_{30, 2000};
  RateLimiter registrations_{30, 2000};

  std::mutex mcp_mutex_;
  std::map<std::string, McpSession> mcp_sessions_;  // Mcp-Session-Id → session

  // Loop thread only.
  std::map<std::uint64_t, Session> sessions_;
  std::map<std::string, Waiting> waiting_;                  // command id → the call
  std::map<std::string, std::set<std::string>> given_names_;  // uid → names given this run
};

}  // namespace relay
}  // namespace kinetrix::backend
