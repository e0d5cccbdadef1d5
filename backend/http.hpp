// The back-end's HTTP layer without the server library: requests and
// answers as plain values, a small router, and the checks every request
// passes (Host names the bound address, Origin is one of the application's,
// CORS answers for those origins only).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util.hpp"

namespace kinetrix::backend {

// A request body written to a file as it arrived (a large upload), so it is
// never held in memory. The file is removed with the last holder, unless a
// route moved it away.
struct BodyFile {
  std::string path;
  std::uint64_t size = 0;
  int fd = -1;         // open while the body arrives
  bool failed = false;  // a write failed (the disk is full)
  BodyFile() = default;
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;
  ~BodyFile();
};

struct Request {
  std::string method;
  std::string path;  // percent-decoded path without the query
  std::string query;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::shared_ptr<BodyFile> body_file;  // set instead of `body` for bodies kept on disk
  std::string remote;  // the client's address
  std::map<std::string, std::string> params;  // from the route pattern

  std::string_view header(std::string_view name) const;
};

// A body sent piece by piece (chunked), for a large download. The server asks
// for the next piece on its loop thread once the previous one is written;
// `deliver` may run on any thread with a piece, "" for the end, or nothing
// when the body cannot be finished (the connection is then closed, so the
// client sees a cut download rather than a complete-looking one).
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual void next(std::function<void(std::optional<std::string> piece)> deliver) = 0;
};

struct Response {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  bool drop_connection = false;  // close without an answer (simulated outage)
  std::shared_ptr<BodySource> source;  // set: the body comes from it, not from `body`

  static Response json(int status, const Json& body);
  static Response error(const ApiError& e);
};

// Answers a request exactly once, from any thread.
using Reply = std::function<void(Response)>;
using Handler = std::function<void(Request&, Reply)>;

// Patterns are paths whose "{name}" segments match one segment each.
class Router {
 public:
  void add(std::string method, std::string pattern, Handler handler);
  // The handler of the first route that matches, with its parameters filled.
  const Handler* match(Request& request) const;
  // True when the path matches some route under another method.
  bool knows_path(const Request& request) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  static bool fits(const Route& route, const std::vector<std::string_view>& parts,
                   std::map<std::string, std::string>* params);
  std::vector<Route> routes_;
};

// Who may talk to the back-end.
struct AccessPolicy {
  std::vector<std::string> hosts;    // accepted Host header values (host:port, lower case)
  std::vector<std::string> origins;  // accepted Origin values, exact

  bool host_allowed(std::string_view host) const;
  // An absent Origin (not a browser) passes; a present one must be listed.
  bool origin_allowed(std::string_view origin) const;
  // Headers of a CORS answer to a listed origin.
  std::vector<std::pair<std::string, std::string>> cors_headers(std::string_view origin) const;
};

// True for 127.0.0.1, ::1 and localhost.
bool is_loopback_address(std::string_view address);

// The policy of a back-end bound to `bind`:`port`, answering at `own_origin`
// and `public_origin` (may be empty), plus the application's page origin and
// the extra origins.
AccessPolicy make_policy(std::string_view bind, std::uint16_t port, std::string_view public_origin,
                         const std::vector<std::string>& extra_origins);

inline constexpr std::string_view kAppPageOrigin = "kinetrix://localhost";

// "scheme://host[:port]" of a URL, lower-cased, with the default port
// dropped; nothing when it is not an http(s) origin.
std::optional<std::string> origin_of(std::string_view url);

}  // namespace kinetrix::backend
