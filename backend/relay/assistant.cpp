/*
 * Carries out the assistant's commands over plain HTTP/1.1, opening one socket per request and
 * reading until the back-end closes it. The connect command registers an OAuth client, sends the
 * user to the authorize page with a PKCE challenge and a random state, waits for the browser's
 * redirect on a loopback Callback, trades the code for tokens and stores them with write_grant.
 * Every other command reads that grant and drives a Session, which initializes MCP on its first
 * call and renews the access token once when a request is refused with 401.
 */
#include "assistant.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "folder.hpp"
#include "relay.hpp"
#include "relay_internal.hpp"
#include "util.hpp"

extern char** environ;

namespace kinetrix::assistant {

namespace {

struct Target {
  std::string host;
  std::uint16_t port = 0;
};

std::optional<Target> parse_url(const std::string& url) {
  if (!url.starts_with("http://")) return std::nullopt;
  std::string rest = url.substr(7);
  rest = rest.substr(0, rest.find('/'));
  const auto colon = rest.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  Target t{rest.substr(0, colon), 0};
  try {
    const int port = std::stoi(rest.substr(colon + 1));
    if (port < 1 || port > 65535) return std::nullopt;
    t.port = static_cast<std::uint16_t>(port);
  } catch (...) {
    return std::nullopt;
  }
  // request parses the host as a numeric IPv4 address, which "localhost" is not.
  if (t.host == "localhost") t.host = "127.0.0.1";
  return t;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a peer that already closed into an error instead of SIGPIPE; partial
    // sends loop over the rest.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "a%2Fb+c" gives "a/b c"; a % not followed by two hex digits stays as it is.
std::string decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Each chunk is a hex size line, that many bytes and a CRLF: "5\r\nhello\r\n0\r\n\r\n" gives
// "hello", and the zero-size chunk ends the body.
std::string dechunk(const std::string& raw) {
  std::string body;
  std::size_t at = 0;
  while (at < raw.size()) {
    const auto eol = raw.find("\r\n", at);
    if (eol == std::string::npos) break;
    const std::size_t size = std::stoul(raw.substr(at, eol - at), nullptr, 16);
    if (size == 0) break;
    body += raw.substr(eol + 2, size);
    at = eol + 2 + size + 2;
  }
  return body;
}

// Runs xdg-open and reaps it; it may not end before the browser does.
void open_in_browser(const std::string& address) {
  pid_t pid = 0;
  const char* argv[] = {"xdg-open", address.c_str(), nullptr};
  if (posix_spawnp(&pid, "xdg-open", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}

}  // namespace

std::string Answer::header(std::string_view name) const {
  // Each line after the status line: "Name: value".
  std::size_t at = head.find("\r\n");
  // head ends in a CRLF (request keeps it), so the loop stops at that last line break.
  while (at != std::string::npos && at + 2 < head.size()) {
    const std::size_t start = at + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line(head.data() + start, (end == std::string::npos ? head.size() : end) - start);
    const auto colon = line.find(':');
    // The colon must sit right after the name, so "Content-Type" does not match a
    // "Content-Type-Extra" line; the first matching line wins.
    if (colon == name.size() && std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        })) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    at = end;
  }
  return "";
}

Answer request(const std::string& base_url, const std::string& method, const std::string& path,
               const std::string& body, const std::string& bearer, const Headers& headers) {
  Answer a;
  const auto target = parse_url(base_url);
  if (!target) {
    a.error = "the back-end address " + base_url + " is not an http://host:port address";
    return a;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(target->port);
  if (fd < 0 || ::inet_pton(AF_INET, target->host.c_str(), &addr.sin_addr) != 1 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    if (fd >= 0) ::close(fd);
    a.error = "could not reach the back-end at " + base_url;
    return a;
  }
  // Connection: close lets the answer be read to the end of the stream, with no need to parse its
  // length.
  std::string head = method + " " + path + " HTTP/1.1\r\nHost: " + target->host + ":" + std::to_string(target->port) +
                     "\r\nConnection: close\r\n";
  if (!bearer.empty()) head += "Authorization: Bearer " + bearer + "\r\n";
  bool typed = false;
  for (const auto& [name, value] : headers) {
    head += name + ": " + value + "\r\n";
    typed = typed || name == "Content-Type";
  }
  // A POST always carries a Content-Length, 0 when its body is empty.
  if (!body.empty() || method == "POST") {
    if (!typed) head += "Content-Type: application/json\r\n";
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  head += "\r\n";
  std::string raw;
  if (send_all(fd, head) && send_all(fd, body)) {
    char buf[65536];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof(buf), 0)) > 0) raw.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const auto end = raw.find("\r\n\r\n");
  // Twelve bytes cover "HTTP/1.1 200", so the status read at offset 9 lies inside the answer.
  if (end == std::string::npos || raw.size() < 12) {
    a.error = "the back-end closed the connection without an answer";
    return a;
  }
  // Offset 9 is just past "HTTP/1.1 ": "HTTP/1.1 404 Not Found" gives 404.
  a.status = std::atoi(raw.c_str() + 9);
  // The head keeps its last CRLF, which header relies on to end its last line.
  a.head = raw.substr(0, end + 2);
  a.body = a.header("transfer-encoding").starts_with("chunked") ? dechunk(raw.substr(end + 4)) : raw.substr(end + 4);
  return a;
}

Callback::Callback() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Port 0 from the zeroed address lets the system pick a free port, which getsockname then reads
  // back.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::listen(fd_, 4) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot listen on a loopback port for the approval");
  }
  port_ = ntohs(addr.sin_port);
}

Callback::~Callback() {
  if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> Callback::wait(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  // Each connection is answered and closed; one without a query, such as a favicon fetch, gets 404
  // and the waiting goes on.
  while (::poll(&p, 1, timeout_ms) > 0) {
    const int conn = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    std::string raw;
    char buf[4096];
    pollfd c{conn, POLLIN, 0};
    // Reads only the request head, up to 16,384 bytes, giving up after 5 s without data.
    while (raw.find("\r\n\r\n") == std::string::npos && raw.size() < 16384 && ::poll(&c, 1, 5000) > 0) {
      const ssize_t n = ::recv(conn, buf, sizeof(buf), 0);
      if (n <= 0) break;
      raw.append(buf, static_cast<std::size_t>(n));
    }
    const bool get = raw.starts_with("GET /");
    // "GET /callback?code=c&state=s HTTP/1.1" gives target "/callback?code=c&state=s" and the
    // query "code=c&state=s"; the path itself is not checked.
    const std::string target = get ? raw.substr(4, raw.find(' ', 4) - 4) : "";
    const auto q = target.find('?');
    const std::string page = "<!doctype html><meta charset=utf-8><title>kinetrix-assistant</title>"
                             "<p>The assistant has its answer. You can close this page.</p>";
    const std::string answer = (q != std::string::npos ? "HTTP/1.1 200 OK\r\n" : "HTTP/1.1 404 Not Found\r\n") +
                               std::string("Content-Type: text/html; charset=utf-8\r\nConnection: close\r\n"
                                           "Content-Length: ") +
                               std::to_string(page.size()) + "\r\n\r\n" + page;
    send_all(conn, answer);
    ::close(conn);
    if (q != std::string::npos) return target.substr(q + 1);
  }
  return std::nullopt;
}

std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    // The first pair whose decoded key matches wins; a bare key answers "", so "state=s&error"
    // holds an error.
    if (decode(pair.substr(0, eq)) == key) return eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

std::filesystem::path default_grant_file() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  const std::filesystem::path base =
      config && *config ? std::filesystem::path(config) : std::filesystem::path(home ? home : ".") / ".config";
  return base / "kinetrix" / "assistant-grant.json";
}

void write_grant(const std::filesystem::path& file, const Json& grant) {
  std::filesystem::create_directories(file.parent_path());
  const auto temp = file.string() + ".new";
  ::unlink(temp.c_str());
  // O_EXCL and O_NOFOLLOW refuse anything already at the temporary path, and mode 0600 leaves the
  // tokens readable by the owner alone.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  const std::string text = grant.dump() + "\n";
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) || ::fsync(fd) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot write the grant file " + file.string() + ": " + std::strerror(errno));
  }
  ::close(fd);
  // Renaming after fsync replaces the grant file whole, so a reader sees either the old grant or
  // the new one, never half of one.
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    throw std::runtime_error("cannot write the grant file " + file.string() + ": " + std::strerror(errno));
  }
}

std::optional<Json> read_grant(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  // Unparsable text becomes null, which fails the object test below.
  const Json grant = read_json(text.str()).value_or(Json());
  for (const char* key : {"clientId", "accessToken", "refreshToken"}) {
    if (!grant.is_object() || !grant[key].is_string()) return std::nullopt;
  }
  return grant;
}

namespace {

// Token requests send form-encoded bodies instead of request's JSON default.
const Headers kFormType{{"Content-Type", "application/x-www-form-urlencoded"}};

// The grant's tokens from a token answer.
Json grant_of(const std::string& client_id, const Answer& traded) {
  const Json t = traded.json();
  // A token missing from the answer is stored as "", so the file still reads back with all three
  // strings.
  return Json{{"clientId", client_id}, {"accessToken", t.value("access_token", "")}, {"refreshToken", t.value("refresh_token", "")}};
}

// One MCP session with the back-end: initialize, then requests, with the
// access token renewed once through the refresh token when it is refused.
class Session {
 public:
  Session(std::string base, Json grant, std::filesystem::path file)
      : base_(std::move(base)), grant_(std::move(grant)), file_(std::move(file)) {}

  // The result of one request; nothing after `err` was told why.
  std::optional<Json> call(const std::string& method, const Json& params, const std::function<void(const std::string&)>& err) {
    // Initialize runs only while no session id is known; if the back-end sends no Mcp-Session-Id,
    // the next call initializes again.
    if (session_.empty()) {
      const auto init = send(Json{{"jsonrpc", "2.0"}, {"id", 0}, {"method", "initialize"},
                                  {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", Json::object()},
                                              {"clientInfo", {{"name", "kinetrix-assistant"}, {"version", "1"}}}}}});
      if (!answered(init, err)) return std::nullopt;
      session_ = init.header("mcp-session-id");
      // The initialized notification has no id, and its answer is not checked.
      send(Json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
    }
    // Request ids run 1, 2, … after initialize's 0.
    const Answer a = send(Json{{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", params}});
    if (!answered(a, err)) return std::nullopt;
    return a.json()["result"];
  }

 private:
  Answer send(const Json& message) {
    // The MCP HTTP transport has the client accept both JSON and an event stream.
    Headers h{{"Accept", "application/json, text/event-stream"}};
    if (!session_.empty()) h.emplace_back("Mcp-Session-Id", session_);
    Answer a = request(base_, "POST", "/", message.dump(), grant_["accessToken"], h);
    // Renewal happens at most once per Session; after that a 401 is returned as it is, and
    // answered reports the access as revoked.
    if (a.status == 401 && !refreshed_) {
      refreshed_ = true;
      const Answer traded = request(base_, "POST", "/oauth/token",
                                    backend::relay::internal::form_encode({{"grant_type", "refresh_token"},
                                          {"refresh_token", grant_["refreshToken"]},
                                          {"client_id", grant_["clientId"]}}),
                                    "", kFormType);
      if (traded.status == 200) {
        grant_ = grant_of(grant_["clientId"], traded);
        // The renewed grant is saved before the retry, so a later run starts from the new tokens.
        write_grant(file_, grant_);
        // The same message is sent again with the new access token; a failed trade leaves the
        // first 401 answer in place.
        a = request(base_, "POST", "/", message.dump(), grant_["accessToken"], h);
      }
    }
    return a;
  }

  static bool answered(const Answer& a, const std::function<void(const std::string&)>& err) {
    // The order of the checks sets the message: no answer, then 401, then a JSON-RPC error
    // object's message (which wins even over a non-200 status), then anything without a result.
    if (!a.status) {
      err(a.error);
      return false;
    }
    if (a.status == 401) {
      err("This assistant's access was revoked or never granted; connect it again with the user's approval.");
      return false;
    }
    const Json body = a.json();
    if (body.is_object() && body.contains("error") && body.at("error").is_object()) {
      err(body.at("error").value("message", "the back-end refused the request"));
      return false;
    }
    if (a.status != 200 || !body.is_object() || !body.contains("result")) {
      err("the back-end answered " + std::to_string(a.status));
      return false;
    }
    return true;
  }

  std::string base_;
  Json grant_;
  std::filesystem::path file_;
  std::string session_;
  int id_ = 0;
  bool refreshed_ = false;
};

}  // namespace

int run(const Options& o, const std::function<void(const std::string&)>& out,
        const std::function<void(const std::string&)>& err) {
  std::string base = o.backend;
  if (base.empty()) {
    const char* data = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    // The folder is --data-dir, else XDG_DATA_HOME/kinetrix/backend when that is set and
    // non-empty, else HOME (or .)/.local/share/kinetrix/backend.
    const std::filesystem::path dir =
        !o.data_dir.empty() ? o.data_dir
        : data && *data     ? std::filesystem::path(data) / "kinetrix" / "backend"
                            : std::filesystem::path(home ? home : ".") / ".local" / "share" / "kinetrix" / "backend";
    base = backend::running_backend_url(dir, 0).value_or("");
    if (base.empty()) {
      err("No back-end runs on " + dir.string() + ": start the application first.");
      return 2;
    }
  }
  // The server's address as the settings show it: an origin, maybe written with a trailing slash.
  while (base.ends_with('/')) base.pop_back();
  const auto grant_file = o.grant_file.empty() ? default_grant_file() : o.grant_file;
  // Reports a failed OAuth answer by its "message", else its "error_description", else its status,
  // and gives exit code 2.
  const auto failed = [&](const Answer& a) {
    if (!a.status) {
      err(a.error);
    } else {
      const Json body = a.json();
      const auto text = [&](const char* key) { return body.is_object() && body.contains(key) && body.at(key).is_string(); };
      const char* key = text("message") ? "message" : "error_description";
      err(text(key) ? body.at(key).get<std::string>() : "the back-end answered " + std::to_string(a.status));
    }
    return 2;
  };

  if (o.command == "connect") {
    // The callback listens first, because its port is part of the redirect URI that is registered
    // here and repeated in the token request.
    Callback callback;
    const std::string redirect = "http://127.0.0.1:" + std::to_string(callback.port()) + "/callback";
    const Answer registered =
        request(base, "POST", "/oauth/register", Json{{"client_name", o.name}, {"redirect_uris", {redirect}}}.dump());
    if (registered.status != 201) return failed(registered);
    const std::string client_id = registered.json().value("client_id", "");
    // The verifier stays here; only its S256 hash goes to the browser, and the token request
    // proves possession by sending the verifier itself.
    const std::string verifier = backend::random_token(48);
    // The state ties the redirect to this attempt and is checked before anything else in the
    // answer is used.
    const std::string state = backend::random_token(16);
    const std::string address = base + "/oauth/authorize?" +
                                backend::relay::internal::form_encode({{"response_type", "code"},
                                      {"client_id", client_id},
                                      {"redirect_uri", redirect},
                                      {"code_challenge", backend::relay::s256(verifier)},
                                      {"code_challenge_method", "S256"},
                                      {"state", state},
                                      {"resource", base}});
    out("Open this address in your browser and approve the assistant: " + address);
    if (!o.no_browser) {
      std::function<void(const std::string&)> launcher = o.open_browser;
      if (!launcher) launcher = open_in_browser;
      try {
        // The thread is detached because the launcher may not return before the redirect;
        // std::thread throws std::system_error when no thread can start.
        std::thread([launcher = std::move(launcher), address] { launcher(address); }).detach();
      } catch (const std::system_error&) {
        err("Could not start the browser; open the address above yourself.");
      }
    }
    const auto query = callback.wait(static_cast<int>(backend::relay::kRequestLifetimeMs));
    if (!query) {
      err("No approval arrived within 10 minutes.");
      return 2;
    }
    // A redirect without a state gives nullopt, which never equals the string, so it is refused
    // too.
    if (query_value(*query, "state") != state) {
      err("The approval's answer did not belong to this request; nothing was saved.");
      return 2;
    }
    // Any error key counts, even one with no value; a refusal exits with 1, other failures with 2.
    if (query_value(*query, "error")) {
      err("The user did not approve the assistant.");
      return 1;
    }
    // The code, the same redirect URI and the verifier are traded for tokens; a missing code is
    // sent as "".
    const Answer traded = request(base, "POST", "/oauth/token",
                                  backend::relay::internal::form_encode({{"grant_type", "authorization_code"},
                                        {"code", query_value(*query, "code").value_or("")},
                                        {"code_verifier", verifier},
                                        {"client_id", client_id},
                                        {"redirect_uri", redirect}}),
                                  "", kFormType);
    if (traded.status != 200) {
      const Json body = traded.json();
      // Status 0 means there was no answer, so the transport error is reported instead of a body.
      err(traded.status ? body.value("error_description", "the back-end answered " + std::to_string(traded.status)) : traded.error);
      return 2;
    }
    write_grant(grant_file, grant_of(client_id, traded));
    out("Connected. The grant is kept in " + grant_file.string() + ".");
    return 0;
  }

  // Every command but connect needs a stored grant.
  const auto grant = read_grant(grant_file);
  if (!grant) {
    err("This assistant is not connected: run kinetrix-assistant connect first.");
    return 2;
  }
  Session session(base, *grant, grant_file);
  if (o.command == "tools") {
    const std::optional<Json> listed = session.call("tools/list", Json::object(), err);
    if (!listed) return 2;
    // The list is read from the kept answer itself; an answer without a list
    // of tools is said to be one, not read as an empty list.
    const Json& result = *listed;
    if (!result.is_object() || !result.contains("tools") || !result.at("tools").is_array()) {
      err("The back-end's answer holds no list of tools.");
      return 2;
    }
    for (const Json& tool : result.at("tools")) {
      // Entries without a string name are skipped, and a tool is marked read-only only when
      // annotations.readOnlyHint is true.
      if (!tool.is_object() || !tool.contains("name") || !tool.at("name").is_string()) continue;
      const bool read_only = tool.contains("annotations") && tool.at("annotations").is_object() &&
                             tool.at("annotations").value("readOnlyHint", false);
      out(tool.at("name").get<std::string>() + (read_only ? " (read-only)" : ""));
    }
    return 0;
  }
  Json call;
  if (o.command == "sessions") {
    // sessions is the tool list_sessions called with no arguments.
    call = {{"name", "list_sessions"}, {"arguments", Json::object()}};
  } else if (o.command == "call" && !o.args.empty()) {
    Json args = Json::object();
    // The second argument, when given, must be a JSON object; the error echoes at most 200
    // characters of it.
    if (o.args.size() > 1) {
      auto read = read_json(o.args[1]);
      if (!read || !read->is_object()) {
        err("The arguments are not a JSON object: " + o.args[1].substr(0, 200));
        return 2;
      }
      args = std::move(*read);
    }
    // --session overrides any "session" in the JSON arguments.
    if (!o.session.empty()) args["session"] = o.session;
    call = {{"name", o.args[0]}, {"arguments", args}};
  } else {
    err(kUsage);
    // 64 is the usage exit code, apart from 0, 1 for a refusal or a tool error, and 2 for other
    // failures.
    return 64;
  }
  const auto result = session.call("tools/call", call, err);
  if (!result) return 2;
  const Json content = result->value("structuredContent", Json());
  // A tool error prints ok false with the error from structuredContent, or {} when that object has
  // no error, and exits with 1.
  if (result->value("isError", false)) {
    out(Json{{"ok", false}, {"error", content.value("error", Json::object())}}.dump(2));
    return 1;
  }
  Json value = content;
  if (!result->contains("structuredContent")) {
    // A result that is not an object comes as text only.
    const auto& text = (*result)["content"];
    // The first content item's text is parsed as JSON; text that does not parse, or no content at
    // all, prints as null.
    value = text.is_array() && !text.empty() ? read_json(text[0].value("text", "null")).value_or(Json()) : Json();
  }
  out(Json{{"ok", true}, {"result", value}}.dump(2));
  return 0;
}

}  // namespace kinetrix::assistant
