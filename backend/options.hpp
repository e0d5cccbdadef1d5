// How a back-end runs: its data folder, address, web root and switches.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue.hpp"

namespace kinetrix::backend {

// How many connections may be open and how long a client may take to send
// a request (listener.hpp).
struct ConnectionLimits {
  std::size_t max_connections = 0;  // 0: from the descriptor limit
  int header_ms = 10'000;           // a connection's request headers, from its opening
  int body_grace_ms = 30'000;       // a body: this long, plus one second per body_bytes_per_s
  int socket_auth_ms = 10'000;      // a listening socket's first good "auth" frame
  std::size_t body_bytes_per_s = 64 * 1024;
  int sweep_ms = 500;               // how often deadlines are looked at
};

struct Options {
  std::filesystem::path data_dir;
  std::string bind = "127.0.0.1";
  std::uint16_t port = 0;  // 0: the system chooses
  // With port 0: this port first when it is free, else one the system chooses.
  std::uint16_t preferred_port = 0;
  std::optional<std::filesystem::path> web_root;  // serve this folder instead of the built-in site
  std::optional<config::Catalogue> site;          // the built-in site (the web build)
  std::string public_origin;                      // the origin clients use when bound off loopback
  std::vector<std::string> allow_origins;         // more origins that pass CORS (tests)
  bool test_control = false;
  bool local_mail = false;
  // Sign-in calls one client address may make at once (then one a second).
  // A browser test suite signing in hundreds of times from one address raises it.
  unsigned sign_in_limit = 60;
  ConnectionLimits connections;
  // Geometry import, for its tests only (with test_control): every page is
  // fetched from 127.0.0.1 at this port, whatever its host name, and its
  // certificate must come from this authority.
  std::uint16_t import_test_port = 0;
  std::filesystem::path import_test_ca;
  int import_deadline_ms = 100'000;  // a page fetch and its reading
  // Geometry imports per signed-in user: this many at once, refilled over a
  // minute (then 429 import-rate-limited), and this many in any 24 hours
  // (then 429 import-quota-exceeded). Kept in memory.
  unsigned import_per_minute = 10;
  unsigned import_per_day = 200;
  bool log_requests = true;  // one line per request; failures are always logged
  // Where log lines go (never a token, password or code); standard error when empty.
  std::function<void(std::string_view)> log;
};

// Reads the command line of kinetrix-backend. Nothing, with `error` set to one
// line, when it is wrong; `help` is set for --help.
std::optional<Options> parse_options(int argc, const char* const* argv, std::string& error, bool& help);

inline constexpr const char* kUsage =
    "usage: kinetrix-backend --data-dir DIR [--bind ADDR] [--port N] [--web-root DIR]\n"
    "                        [--public-origin URL] [--allow-origin ORIGIN]... [--local-mail] [--test-control]\n"
    "                        [--sign-in-limit N] [--import-limits PER-MINUTE:PER-DAY]\n"
    "                        [--import-test-server PORT:CA-FILE]\n";

}  // namespace kinetrix::backend
