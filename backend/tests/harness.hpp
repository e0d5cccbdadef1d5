// A back-end running inside the test process on a port of its own, with its
// log kept for inspection and helpers for the test control.
#pragma once

#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "client.hpp"
#include "server.hpp"
#include "temp_dir.hpp"

namespace kinetrix::config {
// The catalogue every Running uses as its site.
Catalogue fixture_catalogue();  // built from config/tests/fixture-dist
}

namespace kinetrix::backend::testing {

// The server's log callback appends here, possibly from other threads, so `all` and the appends
// share the mutex.
struct LogSink {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::string all() {
    std::lock_guard lock(mutex);
    std::string out;
    for (const auto& l : lines) out += l + "\n";
    return out;
  }
};

class Running {
 public:
  // Starts a Server in this process; its port is read back after start. The options enable local
  // mail and, unless turned off, test control.
  explicit Running(const std::filesystem::path& dir, bool test_control = true,
                   std::vector<std::string> allow_origins = {}, ConnectionLimits connections = {},
                   const std::function<void(Options&)>& adjust = {}) {
    Options o;
    o.connections = connections;
    o.data_dir = dir;
    o.test_control = test_control;
    o.site = config::fixture_catalogue();
    o.allow_origins = std::move(allow_origins);
    o.local_mail = true;
    // The lambda holds its own shared_ptr to the sink, so the sink lives as long as the callback
    // does. `log` is already built here, because member initialisers run before the constructor
    // body.
    o.log = [sink = log](std::string_view line) {
      std::lock_guard lock(sink->mutex);
      sink->lines.emplace_back(line);
    };
    // `adjust` runs last, so it can override any option set above.
    if (adjust) adjust(o);
    server = Server::start(std::move(o));
    port = server->port();
    // The control token comes from a file the server writes into the data directory; without test
    // control it stays empty.
    if (test_control) {
      std::ifstream in(dir / kTestTokenFile);
      std::stringstream text;
      text << in.rdbuf();
      control_token = text.str();
    }
  }

  HttpResponse control(const std::string& method, const std::string& path, const Json& body = nullptr) {
    // A null body is sent as an empty body.
    return http(port, method, path, body.is_null() ? "" : body.dump(), {{"X-Test-Control", control_token}});
  }

  // Seeds an account (test control) and answers its uid.
  std::string seed(const Json& user) {
    const auto r = control("POST", "/__test/users", Json{{"users", Json::array({user})}});
    if (r.status != 200) throw std::runtime_error("seeding failed: " + r.body);
    return r.json()["users"][0]["uid"].get<std::string>();
  }

  // Signs the account in through a custom token; answers the sign-in answer.
  Json sign_in(const std::string& uid) {
    const auto minted = control("POST", "/__test/custom-tokens", Json{{"uid", uid}});
    const auto r = post_json(port, "/identity/sign-in-custom", Json{{"token", minted.json()["token"]}});
    if (r.status != 200) throw std::runtime_error("sign-in failed: " + r.body);
    return r.json();
  }
  // The ID token from a full custom-token sign-in.
  std::string id_token(const std::string& uid) { return sign_in(uid)["idToken"].get<std::string>(); }

  HttpResponse commit(const std::string& token, const Json& writes) {
    return post_json(port, "/db/commit", Json{{"writes", writes}}, token);
  }

  std::shared_ptr<LogSink> log = std::make_shared<LogSink>();
  std::unique_ptr<Server> server;
  std::uint16_t port = 0;
  std::string control_token;
};

inline Json set_op(const std::string& path, const Json& data) {
  return Json{{"op", "set"}, {"path", path}, {"data", data}};
}

// A listening socket that has sent its auth frame.
inline WsClient listen_as(std::uint16_t port, const std::string& token) {
  // Returned by value through WsClient's move constructor.
  WsClient ws;
  if (ws.connect(port) != 101) throw std::runtime_error("the socket did not open");
  ws.send_text(Json{{"type", "auth"}, {"token", token}}.dump());
  const auto ack = ws.recv_json();
  // Throws unless the first frame back is of type "authenticated".
  if (!ack || (*ack)["type"] != "authenticated") throw std::runtime_error("the socket was not authenticated");
  return ws;
}

}  // namespace kinetrix::backend::testing
