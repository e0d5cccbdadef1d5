// A list_bikes round trip through the MCP server and the relay, as an AI app
// sees it: a tools/call with an OAuth access token, the command over the
// page's relay socket, the page's reply (a list of five bikes), the answer.
// The back-end runs in this process; the page answers from a thread of its own.
//
//   backend_relay_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "mcp_client.hpp"
#include "relay/relay.hpp"

using namespace kinetrix::backend;
using namespace kinetrix::backend::testing;
using Steady = std::chrono::steady_clock;

int main() {
  TempDir dir;
  Running backend(dir.path());
  const std::string uid = backend.seed(Json{{"email", "bench@example.org"}, {"emailVerified", true}});
  const std::string id_token = backend.id_token(uid);

  WsClient page;
  page.connect(backend.port, {{"Origin", "kinetrix://localhost"}, {"Sec-WebSocket-Protocol", "tarvo-agent-relay, " + id_token}},
               relay::kRelayPath);
  page.send_text(R"({"type":"hello","protocol":1,"app":"Desktop","system":"Linux"})");
  page.recv_json();
  Json bikes = Json::array();
  for (int i = 0; i < 5; ++i) {
    bikes.push_back({{"bike", "b" + std::to_string(i)}, {"name", "Bench bike " + std::to_string(i)}, {"selected", i == 0}});
  }
  std::thread answering([&] {
    while (auto command = page.recv_json(10'000)) {
      page.send_text(Json{{"type", "reply"}, {"id", (*command)["id"]}, {"ok", true}, {"result", {{"bikes", bikes}}}}.dump());
    }
  });

  // An OAuth client of the user, and its MCP session.
  const auto tokens = mcp::connect(backend.port, id_token);
  const std::string session = mcp::open_session(backend.port, tokens.access);
  const std::string message = mcp::request("tools/call", {{"name", "list_bikes"}, {"arguments", Json::object()}}).dump();
  std::vector<double> protocol;
  for (int i = 0; i < 220; ++i) {
    const auto start = Steady::now();
    const auto r = mcp::post(backend.port, tokens.access, session, message);
    const double ms = std::chrono::duration<double, std::milli>(Steady::now() - start).count();
    if (r.status != 200 || r.json()["result"]["isError"] != false) {
      std::fprintf(stderr, "the MCP call failed: %d %s\n", r.status, r.body.c_str());
      return 1;
    }
    if (i >= 20) protocol.push_back(ms);
  }
  backend.server->stop();
  answering.join();
  const auto report = [](std::vector<double>& v, const char* what, int budget) {
    std::sort(v.begin(), v.end());
    const auto at = [&](double q) { return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))]; };
    std::printf("%-44s n=%-5zu p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms  (budget: < %d ms)\n", what, v.size(), at(0.5),
                at(0.99), v.back(), budget);
  };
  report(protocol, "MCP tools/call list_bikes through the relay", 20);
  return 0;
}
