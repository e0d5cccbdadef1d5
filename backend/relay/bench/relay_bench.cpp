// A list_bikes round trip through the MCP server and the relay, as an AI app
// sees it: a tools/call with an OAuth access token, the command over the
// page's relay socket, the page's reply (a list of five bikes), the answer.
// The back-end runs in this process; the page answers from a thread of its own.
// Then the back-end's half of the measuring tools on the example bike:
// evaluate_chip_batch (16 candidates, scored against a leverage target) and
// fit (one study, and four variants, against a target a point move away).
//
//   backend_relay_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "harness.hpp"
#include "mcp_client.hpp"
#include "pivrax.hpp"
#include "relay/evaluation.hpp"
#include "relay/relay.hpp"

using namespace kinetrix::backend;
using namespace kinetrix::backend::testing;
using Steady = std::chrono::steady_clock;
namespace evaluation = kinetrix::backend::relay::evaluation;

namespace {

// The bike's leverage every `step` mm of wheel travel as target points.
Json leverage_points(const Json& bike, double step) {
  const Json r = Json::parse(pivrax::solve_bike(bike.dump()));
  Json points = Json::array();
  double next = 0;
  for (std::size_t i = 0; i < r["d_wheel_vert"].size(); ++i) {
    const double x = r["d_wheel_vert"][i];
    if (x + 1e-9 < next) continue;
    points.push_back(Json::array({x, r["leverage_h"][i]}));
    next = x + step;
  }
  return points;
}

// Milliseconds of each of `n` runs of the tool's back-end half.
std::vector<double> time_tool(const char* tool, const Json& args, const Json& app, int n) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    const auto start = Steady::now();
    const Json result = evaluation::finish(tool, args, app);
    out.push_back(std::chrono::duration<double, std::milli>(Steady::now() - start).count());
    if (i > 0) continue;
    for (const auto& s : result.value("studies", Json::array())) {
      if (s["feasible"] != true) std::fprintf(stderr, "a fit study was infeasible: %s\n", s.dump().c_str());
    }
    for (const auto& c : result.value("candidates", Json::array())) {
      if (c["solved"] != true || c["score"].is_null()) std::fprintf(stderr, "a candidate was not solved and scored\n");
    }
  }
  return out;
}

}  // namespace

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

  std::ifstream in(std::string(KINETRIX_SOURCE_DIR) + "/examples/bike.json");
  std::stringstream text;
  text << in.rdbuf();
  const Json bike = Json::parse(text.str());
  Json moved = bike;
  moved["points"][4][0] = bike["points"][4][0].get<double>() + 4;
  const Json target{{"target", "leverage"}, {"points", leverage_points(moved, 3)}};

  // Sixteen chip settings: the page previews each, the back-end solves and scores them.
  Json candidates = Json::array();
  for (int i = 0; i < 16; ++i) {
    Json c = bike;
    c["solverInfo"]["selectedChip"] = 1;
    c["solverInfo"]["chipConfigs"][1]["rearWheel"] = 715 + i;
    Json ops = Json::array();
    for (int k = 0; k < 4; ++k) ops.push_back({{"op", "setChipParameter"}, {"outcome", "changed"}, {"stored", 715 + i}});
    candidates.push_back({{"ops", ops}, {"solverPayload", c.dump()}, {"geometry", {{"hta", 64.5}}}});
  }
  const Json chip_app{{"basis", "ground"}, {"candidates", candidates}, {"reference", target}};
  auto chips = time_tool("evaluate_chip_batch", {{"tables", {0, 1}}}, chip_app, 30);
  report(chips, "evaluate_chip_batch, 16 candidates x 4 ops", 300);

  const Json fit_app{{"solverPayload", bike.dump()}, {"basis", "ground"}, {"reference", target},
                     {"links", {{{"link", 9}, {"points", {4, 11}}}}}};
  const Json box{{"min", -10}, {"max", 10}};
  const Json free = Json::array({Json{{"point", 4}, {"x", box}, {"y", box}}, Json{{"point", 6}, {"x", box}, {"y", box}}});
  auto one = time_tool("fit", {{"free", free}}, fit_app, 5);
  report(one, "fit, one study of 2 points", 5000);
  Json variants = Json::array();
  for (int i = 0; i < 4; ++i) variants.push_back({{"limits", {{"linkSpans", {{{"link", 9}, {"max", 64 - i}}}}}}});
  auto four = time_tool("fit", {{"free", free}, {"variants", variants}}, fit_app, 5);
  report(four, "fit, 4 variants with span limits", 5000);
  return 0;
}
