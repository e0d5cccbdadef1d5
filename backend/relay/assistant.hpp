// kinetrix-assistant: a command-line assistant client of this machine's
// back-end, speaking to its MCP server as any outside AI app does. It
// registers and connects through OAuth with the user's approval (a browser
// page), keeps its tokens in a private file, lists the app sessions and
// tools, and calls tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "util.hpp"

namespace kinetrix::assistant {

using Json = nlohmann::json;
using backend::read_json;

struct Answer {
  int status = 0;  // 0: no answer
  std::string head;  // the status line and headers
  std::string body;
  std::string error;  // why there was no answer
  Json json() const { return read_json(body).value_or(Json()); }
  // One header's value (the name in any case), or "".
  std::string header(std::string_view name) const;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// One HTTP/1.1 request to an http://host:port back-end; the body is JSON
// unless `headers` name another Content-Type.
Answer request(const std::string& base_url, const std::string& method, const std::string& path,
               const std::string& body = "", const std::string& bearer = "", const Headers& headers = {});

// Waits on a loopback port for the browser's redirect; answers its query text.
class Callback {
 public:
  Callback();  // listens on 127.0.0.1, a port the system picks; throws on failure
  ~Callback();
  std::uint16_t port() const { return port_; }
  // The query of the first GET that arrives within `timeout_ms`; nothing on timeout.
  std::optional<std::string> wait(int timeout_ms);

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// One value of a query text, percent-decoded.
std::optional<std::string> query_value(std::string_view query, std::string_view key);

// The grant file: one line of JSON {"clientId", "accessToken", "refreshToken"}, mode 0600.
std::filesystem::path default_grant_file();
void write_grant(const std::filesystem::path& file, const Json& grant);
std::optional<Json> read_grant(const std::filesystem::path& file);

struct Options {
  std::string command;  // connect, sessions, tools, call
  std::vector<std::string> args;
  std::string name = "kinetrix-assistant";
  std::string session;
  std::string backend;  // a URL; else found through the data folder's lock
  std::filesystem::path data_dir;
  std::filesystem::path grant_file;
  bool no_browser = false;
  // Opens the approval address in the user's browser; empty: xdg-open. It
  // runs on a thread of its own and is not waited for: a browser that the
  // launcher keeps in the foreground must still reach the approval's
  // redirect, which this program serves meanwhile.
  std::function<void(const std::string& address)> open_browser;
};

// Runs one command; lines go to `out` (answers) and `err` (problems). Exit code.
int run(const Options& options, const std::function<void(const std::string&)>& out,
        const std::function<void(const std::string&)>& err);

inline constexpr const char* kUsage =
    "usage: kinetrix-assistant [--backend URL | --data-dir DIR] [--grant-file FILE] COMMAND\n"
    "  connect [--name NAME] [--no-browser]   ask the user to approve this assistant\n"
    "  sessions                               list the open app sessions\n"
    "  tools                                  list the tools\n"
    "  call TOOL [JSON] [--session NAME]      call a tool with its arguments\n";

}  // namespace kinetrix::assistant
