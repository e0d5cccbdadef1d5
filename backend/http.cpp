/*
 * Parses URL paths into segments, dispatches requests to handlers by method and segment pattern,
 * and builds the access policy that decides which Host and Origin values a back-end accepts.
 * Router::add splits each pattern once, and match and knows_path split the request path the same
 * way, so both sides agree on how repeated or trailing slashes count. make_policy derives
 * host:port and origin strings from the bind address, and origin_of normalizes URLs into the exact
 * form the origin list is compared against.
 */
#include "http.hpp"

#include <unistd.h>

#include <algorithm>

namespace kinetrix::backend {

namespace {

// ASCII-only lower-casing: bytes outside 'A'..'Z', UTF-8 included, pass unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Empty segments are dropped: "/a//b/" gives {"a","b"}, and both "" and "/" give none. The views
// point into `path`, which must outlive them.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    if (start < path.size() && path[start] == '/') {
      ++start;
      continue;
    }
    const auto slash = path.find('/', start);
    if (start < path.size()) parts.push_back(path.substr(start, slash == path.npos ? path.npos : slash - start));
    if (slash == path.npos) break;
    start = slash;
  }
  return parts;
}

// A host containing a colon is taken for IPv6 and bracketed: ("::1", 8080) gives "[::1]:8080".
std::string host_port(std::string_view host, std::uint16_t port) {
  const bool v6 = host.find(':') != host.npos;
  return (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + std::to_string(port);
}

}  // namespace

std::string_view Request::header(std::string_view name) const {
  // Exact lookup: header names are stored lower case, so a mixed-case name finds nothing. An
  // absent header reads as an empty view.
  const auto it = headers.find(std::string(name));
  return it == headers.end() ? std::string_view() : std::string_view(it->second);
}

Response Response::json(int status, const Json& body) {
  Response r;
  r.status = status;
  r.body = body.dump();
  return r;
}

Response Response::error(const ApiError& e) { return json(e.status, error_body(e)); }

void Router::add(std::string method, std::string pattern, Handler handler) {
  Route r;
  r.method = std::move(method);
  for (auto part : split_path(pattern)) r.segments.emplace_back(part);
  r.handler = std::move(handler);
  routes_.push_back(std::move(r));
}

bool Router::fits(const Route& route, const std::vector<std::string_view>& parts,
                  std::map<std::string, std::string>* params) {
  if (route.segments.size() != parts.size()) return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& seg = route.segments[i];
    // Only segments longer than "{}" are parameters, so "{}" itself must match literally.
    if (seg.size() > 2 && seg.front() == '{' && seg.back() == '}') {
      if (params) (*params)[seg.substr(1, seg.size() - 2)] = std::string(parts[i]);
    } else if (seg != parts[i]) {
      return false;
    }
  }
  return true;
}

const Handler* Router::match(Request& request) const {
  const auto parts = split_path(request.path);
  for (const auto& route : routes_) {
    if (route.method != request.method) continue;
    // A fresh map per route, because fits writes parameters as it compares, and a route failing on
    // a later segment would otherwise leave some behind.
    std::map<std::string, std::string> params;
    if (fits(route, parts, &params)) {
      request.params = std::move(params);
      return &route.handler;
    }
  }
  return nullptr;
}

bool Router::knows_path(const Request& request) const {
  const auto parts = split_path(request.path);
  return std::any_of(routes_.begin(), routes_.end(), [&](const Route& r) { return fits(r, parts, nullptr); });
}

bool AccessPolicy::host_allowed(std::string_view host) const {
  // Case-insensitive only on the header side: the port must be present and equal, so
  // "LOCALHOST:8080" matches but "localhost" alone does not.
  const std::string h = lower(host);
  return std::find(hosts.begin(), hosts.end(), h) != hosts.end();
}

bool AccessPolicy::origin_allowed(std::string_view origin) const {
  if (origin.empty()) return true;
  return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

std::vector<std::pair<std::string, std::string>> AccessPolicy::cors_headers(std::string_view origin) const {
  // A request without Origin gets no CORS headers, even though origin_allowed lets it through.
  if (origin.empty() || !origin_allowed(origin)) return {};
  return {{"Access-Control-Allow-Origin", std::string(origin)},
          {"Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS"},
          {"Access-Control-Allow-Headers", "authorization, content-type, x-test-control"},
          {"Access-Control-Expose-Headers", "retry-after"},
          {"Access-Control-Max-Age", "600"},
          {"Vary", "Origin"}};
}

std::optional<std::string> origin_of(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == url.npos) return std::nullopt;
  const std::string scheme = lower(url.substr(0, sep));
  if (scheme != "http" && scheme != "https") return std::nullopt;
  std::string_view rest = url.substr(sep + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != authority.npos) return std::nullopt;
  std::string auth = lower(authority);
  const std::string_view default_port = scheme == "http" ? "80" : "443";
  const auto bracket = auth.rfind(']');
  const auto colon = auth.rfind(':');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket) &&
      std::string_view(auth).substr(colon + 1) == default_port) {
    auth.resize(colon);
  }
  return scheme + "://" + auth;
}

bool is_loopback_address(std::string_view a) { return a == "127.0.0.1" || a == "::1" || a == "localhost"; }

AccessPolicy make_policy(std::string_view bind, std::uint16_t port, std::string_view public_origin,
                         const std::vector<std::string>& extra_origins) {
  AccessPolicy p;
  if (is_loopback_address(bind)) {
    for (const char* host : {"127.0.0.1", "localhost"}) {
      p.hosts.push_back(host_port(host, port));
      p.origins.push_back("http://" + host_port(host, port));
    }
    if (bind == "::1") {
      p.hosts.push_back(host_port("::1", port));
      p.origins.push_back("http://" + host_port("::1", port));
    }
  } else {
    p.hosts.push_back(lower(host_port(bind, port)));
    p.origins.push_back("http://" + lower(host_port(bind, port)));
  }
  if (!public_origin.empty()) {
    if (const auto origin = origin_of(public_origin)) {
      p.origins.push_back(*origin);
      // The Host entry is the origin without its scheme. When the default port was dropped, only a
      // Host header without a port matches it.
      p.hosts.push_back(origin->substr(origin->find("://") + 3));
    }
  }
  p.origins.emplace_back(kAppPageOrigin);
  // Extra origins are appended as given, without origin_of's normalization.
  for (const auto& o : extra_origins) p.origins.push_back(o);
  return p;
}

BodyFile::~BodyFile() {
  if (fd >= 0) ::close(fd);
  if (!path.empty()) ::unlink(path.c_str());  // nothing left to do when a route moved it
}

}  // namespace kinetrix::backend
