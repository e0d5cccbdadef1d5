// Generated product pages, read as HTML and as screenshots, against the
// frames they print.
#include <gtest/gtest.h>

#include <leptonica/allheaders.h>

#include <cmath>

#include "frames.hpp"

namespace kinetrix::backend::geometry {
namespace {

// Passes the page's tables and text, together with a fixed address, to build_response, as an
// import by address would.
Json import_html(const std::string& html) {
  const auto page = read_html(html);
  return build_response(read_tables(page.grids), page.text, "https://bikes.example.com/tallus", {});
}

// Adds the page's inputs within tolerance to `within` of `total`; expects at least `share` of its own.
void expect_matches(const Json& answer, const fixtures::Page& page, double share, int* sum_within = nullptr,
                    int* sum_total = nullptr) {
  // ASSERT in a void helper ends only this helper, not the calling test.
  ASSERT_EQ(answer["fit"]["variants"].size(), page.variants.size()) << page.name << answer["published"].dump(1);
  int within = 0, total = 0;
  std::vector<std::string> misses;
  for (std::size_t v = 0; v < page.variants.size(); ++v) {
    // Labels are checked only when totals are not being accumulated. The screenshot test passes
    // totals and so skips this check.
    if (!sum_total) EXPECT_EQ(answer["published"]["variants"][v]["label"], page.variants[v].label) << page.name;
    const auto s = fixtures::score(answer["fit"]["variants"][v], page.variants[v]);
    within += s.within;
    total += s.total;
    misses.insert(misses.end(), s.misses.begin(), s.misses.end());
  }
  // Both totals are updated when sum_within is given, so sum_total must then be given too.
  if (sum_within) *sum_within += within, *sum_total += total;
  std::string all;
  for (const auto& m : misses) all += m + "; ";
  // share applies to this page's own inputs, e.g. with 40 inputs at 0.95, within must reach 38.
  EXPECT_GE(within, share * total) << page.name << " " << within << "/" << total << ": " << all;
}

// Every generated layout must yield the brand, model and year and at least 95 % of its inputs. Per
// layout, it must also yield the setting names, the mixed rear rim, the two forks, or the single
// flagged misprint.
TEST(Pages, EveryLayoutReadsBackItsFrames) {
  for (const auto& page : fixtures::generated_pages()) {
    const Json answer = import_html(page.html);
    EXPECT_EQ(answer["brand"], "Ridgeline") << page.name;
    EXPECT_EQ(answer["model"], "Tallus") << page.name;
    EXPECT_EQ(answer["modelYear"], 2025) << page.name;
    expect_matches(answer, page, 0.95);
    if (page.name == "flip-chip-merged") {
      EXPECT_EQ(answer["published"]["variants"][1]["setting"]["flipChip"], "High");
    }
    if (page.name == "two-tables-wheels") {
      EXPECT_EQ(answer["published"]["variants"][1]["setting"]["wheels"], "29/27.5");
      EXPECT_EQ(answer["fit"]["variants"][1]["rearRim"], "27.5");
    }
    if (page.name == "mixed-wheels-by-size") {
      EXPECT_EQ(answer["fit"]["variants"][0]["forks"].size(), 2u);
    }
    // On the misprint page, size index 1 is M. Exactly the misprinted measurement must be an
    // outlier, and every other observation must not be.
    if (!page.typo_size.empty()) {
      const Json& size = answer["fit"]["variants"][0]["sizes"][1];
      ASSERT_EQ(size["size"], page.typo_size);
      for (const auto& o : size["observations"]) {
        EXPECT_EQ(o["outlier"].get<bool>(), o["measurement"] == page.typo_measurement) << o.dump();
      }
    }
  }
}

// A price table, a nested table and unclosed markup must give no variants, while the title is
// still read.
TEST(Pages, APageWithoutGeometryHasNoVariants) {
  const auto page = read_html("<html><head><title>Shop</title></head><body><table><tr><td>Price</td><td>2999</td>"
                              "</tr></table><table><tr><td><table><tr><td>nested</td></tr></table></td></tr></table>"
                              "<p>Unclosed <b>markup");
  EXPECT_TRUE(read_tables(page.grids).variants.empty());
  EXPECT_EQ(page.text.title, "Shop");
}

// Two layouts at two zooms give four shots: JPEG at 1.0 and PNG at 1.5. One failed render skips
// the whole test. Each shot must reach 90 % of its inputs, and all four together must reach 95 %.
TEST(Screenshots, ReadBackTheirFramesAtTwoZoomsAsPngAndJpeg) {
  const auto pages = fixtures::generated_pages();
  int shots = 0, within = 0, total = 0;
  for (const auto& page : pages) {
    if (page.name != "across-mm" && page.name != "down-abbreviated") continue;
    for (const double zoom : {1.0, 1.5}) {
      const bool jpeg = zoom < 1.2;
      const std::string image = fixtures::screenshot(page.html, zoom, jpeg);
      if (image.empty()) GTEST_SKIP() << "Chromium could not render the page";
      ++shots;
      const auto read = read_image(image);
      const Json answer = build_response(read_tables(read.grids), {}, std::nullopt, {});
      SCOPED_TRACE(page.name + " at " + std::to_string(zoom));
      expect_matches(answer, page, 0.9, &within, &total);
    }
  }
  EXPECT_EQ(shots, 4);
  EXPECT_GE(within, 0.95 * total);
}

// pop_back leaves S, M and L under both Low and High. High lengths are 5 mm longer and the head
// angle is the same in all six cells. Both settings must be found with M in the middle, and High
// L's reach must read 490 + 5 = 495.
TEST(Screenshots, ARowOfOneLetterSizesUnderTwoSettingsIsFound) {
  // OCR passes over a line of lone letters; the gap that holds them is read on its own.
  auto frames = fixtures::trail_bike();
  frames.pop_back();
  std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><style>body{font-family:'DejaVu Sans';"
                     "margin:24px}table{border-collapse:collapse}th,td{border:1px solid #bbb;padding:6px 14px;"
                     "font-size:16px}</style></head><body><table><thead><tr><th rowspan=\"2\">Frame size</th>"
                     "<th colspan=\"3\">Low</th><th colspan=\"3\">High</th></tr><tr>";
  for (int k = 0; k < 2; ++k) {
    for (const auto& f : frames) html += "<th>" + f.size + "</th>";
  }
  html += "</tr></thead><tbody>";
  for (const auto& [label, m] : std::vector<std::pair<std::string, std::string>>{
           {"Reach (mm)", "reach"}, {"Stack (mm)", "stack"}, {"Head tube length (mm)", "headTubeLength"},
           {"Chainstay (mm)", "chainstay"}, {"BB drop (mm)", "bbDrop"}, {"Wheelbase (mm)", "wheelbase"}}) {
    html += "<tr><td>" + label + "</td>";
    for (int k = 0; k < 2; ++k) {
      for (const auto& f : frames) html += "<td>" + std::to_string(std::lround(fixtures::printed(f, m) + 5 * k)) + "</td>";
    }
    html += "</tr>";
  }
  html += "<tr><td>Head tube angle</td>";
  for (int k = 0; k < 6; ++k) html += "<td>64.5°</td>";
  html += "</tr></tbody></table></body></html>";
  // 500 px is tall enough for this small table.
  const std::string image = fixtures::screenshot(html, 1.0, false, 500);
  if (image.empty()) GTEST_SKIP() << "Chromium could not render the page";
  const auto published = read_tables(read_image(image).grids);
  ASSERT_EQ(published.variants.size(), 2u) << published.extraction_doubts.size();
  EXPECT_EQ(published.variants[1].label, "High");
  for (const auto& v : published.variants) {
    ASSERT_EQ(v.sizes.size(), 3u);
    EXPECT_EQ(v.sizes[1].label, "M");
  }
  EXPECT_EQ(published.variants[1].sizes[2].numbers[0].value, frames[2].reach + 5);
}

// Draws two small circles and one large one on a plain background, with no text anywhere. Reading
// the image must give no variants. Bytes that are not a picture must raise ImportFailure with the
// extract-failed code.
TEST(Screenshots, APictureWithoutATableOrUnreadableBytes) {
  // A drawn picture with no text at all, made here.
  Json answer;
  Pix* pix = pixCreate(400, 300, 32);
  for (int y = 0; y < 300; ++y) {
    for (int x = 0; x < 400; ++x) {
      const bool ear = (x - 140) * (x - 140) + (y - 90) * (y - 90) < 900 || (x - 260) * (x - 260) + (y - 90) * (y - 90) < 900;
      const bool head = (x - 200) * (x - 200) + (y - 170) * (y - 170) < 8000;
      pixSetRGBPixel(pix, x, y, head || ear ? 200 : 90, head || ear ? 120 : 150, head || ear ? 40 : 60);
    }
  }
  l_uint8* data = nullptr;
  size_t size = 0;
  // Leptonica allocates the PNG buffer, which is copied into a string before lept_free releases
  // it.
  ASSERT_EQ(pixWriteMemPng(&data, &size, pix, 0), 0);
  const std::string png(reinterpret_cast<const char*>(data), size);
  lept_free(data);
  pixDestroy(&pix);
  EXPECT_TRUE(read_tables(read_image(png).grids).variants.empty());
  try {
    read_image("\x89PNG not really");
    FAIL() << "bytes that are no picture were read";
  } catch (const ImportFailure& failure) {
    EXPECT_EQ(failure.code, "import-extract-failed");
  }
}

}  // namespace
}  // namespace kinetrix::backend::geometry
