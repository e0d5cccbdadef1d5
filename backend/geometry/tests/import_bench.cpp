// Figures of the geometry import on the generated pages: how many fitted
// inputs lie within 0.5 mm / 0.1° of the frames the pages print, whether the
// misprint comes back as its outlier, and how long an import takes: a page
// by its address (fetched over https from the loopback page server of the
// route's tests, then read and fitted), and its screenshots (Chromium, PNG
// and JPEG, at three zooms) read and fitted.
#include <chrono>
#include <cstdio>

#include "frames.hpp"
#include "page_server.hpp"
#include "rest/geometry_import.hpp"
#include "temp_dir.hpp"

using namespace kinetrix::backend;
using namespace kinetrix::backend::geometry;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  testing::TempDir dir;
  testing::PageServer server(dir.path());
  rest::FetchSettings settings;
  settings.test_port = server.port();
  settings.test_ca = server.ca();

  int within = 0, total = 0, shot_within = 0, shot_total = 0;
  double page_worst = 0, fetch_worst = 0, shot_worst = 0;
  for (const auto& page : fixtures::generated_pages()) {
    const std::string url = "https://bikes.example.com/" + page.name;
    auto start = std::chrono::steady_clock::now();
    const auto fetched = rest::fetch_page(url, settings);
    const double fetch_took = seconds_since(start);
    start = std::chrono::steady_clock::now();
    const Json answer = rest::import_page(url, settings);
    const double took = seconds_since(start);
    fetch_worst = std::max(fetch_worst, fetch_took);
    page_worst = std::max(page_worst, took);
    int w = 0, t = 0;
    for (std::size_t v = 0; v < page.variants.size() && v < answer["fit"]["variants"].size(); ++v) {
      const auto s = fixtures::score(answer["fit"]["variants"][v], page.variants[v]);
      w += s.within;
      t += s.total;
    }
    within += w;
    total += t;
    std::printf("page %-22s %3d/%3d within  import %6.1f ms (fetch %5.1f ms, %zu bytes)\n", page.name.c_str(), w, t,
                took * 1000, fetch_took * 1000, fetched.body.size());
    if (!page.typo_size.empty()) {
      for (const auto& o : answer["fit"]["variants"][0]["sizes"][1]["observations"]) {
        if (o["outlier"].get<bool>()) {
          std::printf("  misprint: %s flagged, residual %.1f\n", o["measurement"].get<std::string>().c_str(),
                      o["residual"].get<double>());
        }
      }
    }
    if (page.name == "two-tables-wheels") continue;  // taller than the shot's window
    for (const double zoom : {1.0, 1.5, 2.0}) {
      for (const bool jpeg : {false, true}) {
        const std::string image = fixtures::screenshot(page.html, zoom, jpeg);
        if (image.empty()) continue;
        start = std::chrono::steady_clock::now();
        const auto read = read_image(image);
        const Json shot = build_response(read_tables(read.grids), {}, std::nullopt, {});
        const double shot_took = seconds_since(start);
        shot_worst = std::max(shot_worst, shot_took);
        int sw = 0, st = 0;
        for (std::size_t v = 0; v < page.variants.size(); ++v) {
          st += static_cast<int>(page.variants[v].frames.size()) * 7;
          if (v < shot["fit"]["variants"].size()) {
            const auto s = fixtures::score(shot["fit"]["variants"][v], page.variants[v]);
            sw += s.within;
            st += s.total - static_cast<int>(page.variants[v].frames.size()) * 7;
          }
        }
        shot_within += sw;
        shot_total += st;
        std::printf("  shot x%.1f %-4s %3d/%3d within  %6.2f s\n", zoom, jpeg ? "jpeg" : "png", sw, st, shot_took);
      }
    }
  }
  std::printf("pages:       %d/%d inputs within 0.5 mm / 0.1 deg (%.1f %%), slowest address import %.1f ms "
              "(slowest fetch %.1f ms)\n",
              within, total, 100.0 * within / std::max(total, 1), page_worst * 1000, fetch_worst * 1000);
  std::printf("screenshots: %d/%d inputs within 0.5 mm / 0.1 deg (%.1f %%), slowest %.2f s\n", shot_within,
              shot_total, 100.0 * shot_within / std::max(shot_total, 1), shot_worst);
  return 0;
}
