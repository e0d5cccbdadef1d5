/*
 * Supplies known bicycle frames for the geometry tests, the numbers a product page would print for
 * them, and HTML pages that lay those numbers out in several layouts, units and variant splits.
 * printed() and stack() are the only source of printed values: trail_bike gives the frames, the
 * Cell helpers format printed() values, across and the page builders put them into tables, and
 * each Page keeps the unrounded frames as the truth. score compares a fitted variant's inputs with
 * those frames. screenshot renders any page with headless Chromium in a temporary directory of its
 * own, which it removes afterwards.
 */
#include "frames.hpp"

#include <cmath>
#include <functional>
#include <numbers>
#include <sstream>

namespace kinetrix::backend::geometry::fixtures {

namespace {

// Converts degrees to radians. Every trigonometric call here passes hta or sta_e through it.
constexpr double kDeg = std::numbers::pi / 180.0;

// Formats with printf's "%.*f", so the value is rounded to the given number of decimals. With
// comma set, the decimal point becomes a comma, e.g. fmt(46.5, 1, true) gives "46,5".
std::string fmt(double v, int decimals, bool comma = false) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  std::string s = buf;
  if (comma) {
    for (char& c : s) {
      if (c == '.') c = ',';
    }
  }
  return s;
}

struct Row {
  std::string label;
  std::string measurement;
};

// Shared by every page through page_head, so all layouts render with the same font, borders and 16
// px cells.
const char* const kStyle =
    "<style>body{font-family:'DejaVu Sans',Arial,sans-serif;margin:24px;color:#222;background:#fff}"
    "table{border-collapse:collapse;margin:12px 0 28px}th,td{border:1px solid #bbb;padding:6px 14px;"
    "text-align:center;font-size:16px}td:first-child,th:first-child{text-align:left}"
    "thead th{background:#eef1f4}tr:nth-child(even) td{background:#fafafa}h1{font-size:24px}"
    "h2{font-size:19px}</style>";

// The title and the site-name meta tag are added here to every page, along with the shared style.
std::string page_head(const std::string& title) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title +
         "</title><meta property=\"og:site_name\" content=\"Ridgeline\">" + kStyle + "</head><body>";
}

using Cell = std::function<std::string(const Frame&)>;

// Cells without a unit, rounded by fmt. Size M's stack of about 627.7 prints as "628".
Cell mm(const std::string& m, int decimals = 0) {
  return [m, decimals](const Frame& f) { return fmt(printed(f, m), decimals); };
}
// Angles always get one decimal; symbol chooses whether the degree sign follows.
Cell deg(const std::string& m, bool symbol) {
  return [m, symbol](const Frame& f) { return fmt(printed(f, m), 1) + (symbol ? "\xC2\xB0" : ""); };
}

// A table with the sizes as columns.
std::string across(const std::vector<Frame>& frames, const std::vector<std::pair<std::string, Cell>>& rows,
                   const std::string& corner = "Size") {
  // The header holds the corner cell, then one column per frame's size label. Each row then emits
  // cell(f) for the frames in the same order, so each value sits under its own size.
  std::string h = "<table><thead><tr><th>" + corner + "</th>";
  for (const auto& f : frames) h += "<th>" + f.size + "</th>";
  h += "</tr></thead><tbody>";
  for (const auto& [label, cell] : rows) {
    h += "<tr><td>" + label + "</td>";
    for (const auto& f : frames) h += "<td>" + cell(f) + "</td>";
    h += "</tr>";
  }
  return h + "</tbody></table>";
}

// Equal rims print once, as 29"; mixed rims print front then rear, as 29" / 27.5".
std::string wheel_text(const Frame& f) {
  return f.front_rim == f.rear_rim ? f.front_rim + "\"" : f.front_rim + "\" / " + f.rear_rim + "\"";
}

// Eighteen rows. Index 1 is Reach, which the misprint page overwrites by position. The last two
// rows are computed from reach alone, not through printed(), so no measurement name links them to
// the frame. For M, seat tube length is 380 + 20·25/25 = 400 and standover is 720 + 465/50 ≈ 729.
std::vector<std::pair<std::string, Cell>> full_rows() {
  return {{"Wheel size", [](const Frame& f) { return wheel_text(f); }},
          {"Reach (mm)", mm("reach")},
          {"Stack (mm)", mm("stack")},
          {"Head tube angle", deg("headTubeAngle", true)},
          {"Seat tube angle (effective)", deg("seatTubeAngleEffective", true)},
          {"Seat tube angle (actual)", deg("seatTubeAngleActual", true)},
          {"Head tube length (mm)", mm("headTubeLength")},
          {"Chainstay length (mm)", mm("chainstay")},
          {"BB drop (mm)", mm("bbDrop")},
          {"BB height (mm)", mm("bbHeight")},
          {"Wheelbase (mm)", mm("wheelbase")},
          {"Front centre (mm)", mm("frontCenter")},
          {"Effective top tube (mm)", mm("topTubeHorizontal")},
          {"Fork offset (mm)", mm("forkOffset")},
          {"Axle to crown (mm)", mm("forkLength")},
          {"Trail (mm)", mm("trail")},
          {"Seat tube length (mm)", [](const Frame& f) { return fmt(380 + 20 * (f.reach - 440) / 25, 0); }},
          {"Standover (mm)", [](const Frame& f) { return fmt(720 + f.reach / 50, 0); }}};
}

// The frame is taken by value, so the caller's frame is left unchanged.
Frame with(Frame f, const std::function<void(Frame&)>& change) {
  change(f);
  return f;
}

// The vector is taken by value: the change applies to a copy of every frame, and the original list
// stays as it was.
std::vector<Frame> changed(std::vector<Frame> frames, const std::function<void(Frame&)>& change) {
  for (auto& f : frames) change(f);
  return frames;
}

}  // namespace

// Adds the rf − rr difference, the vertical part of a2c + lower + htl along the head angle less
// the offset's share, and bb_drop. For M: L = 571 + 5 + 105 = 681. That gives 681·sin 64.5° ≈
// 614.66, minus 44·cos 64.5° ≈ 18.94, plus 32, for a stack of about 627.7.
double stack(const Frame& f) {
  const double h = f.hta * kDeg;
  const double L = f.a2c + f.lower + f.htl;
  return (f.rf - f.rr) + L * std::sin(h) - f.offset * std::cos(h) + f.bb_drop;
}

// Returns unrounded values in mm or degrees, and 0 for any name it does not know. Worked for M:
// front centre = 465 + 44·sin 64.5° + 681·cos 64.5° ≈ 797.9, and wheelbase adds rc 437 for ≈
// 1234.9. Chainstay = hypot(437, 32) ≈ 438.2, bbHeight = 376 − 32 = 344, and trail = (376·cos h −
// 44)/sin h ≈ 130.6.
double printed(const Frame& f, const std::string& m) {
  const double h = f.hta * kDeg;
  const double L = f.a2c + f.lower + f.htl;
  const double fc = f.reach + f.offset * std::sin(h) + L * std::cos(h);
  if (m == "reach") return f.reach;
  if (m == "stack") return stack(f);
  if (m == "headTubeAngle") return f.hta;
  if (m == "seatTubeAngleEffective") return f.sta_e;
  if (m == "seatTubeAngleActual") return f.sta_a;
  if (m == "headTubeLength") return f.htl;
  if (m == "forkOffset") return f.offset;
  if (m == "forkLength") return f.a2c;
  if (m == "bbDrop") return f.bb_drop;
  if (m == "bbHeight") return f.rr - f.bb_drop;
  if (m == "chainstay") return std::hypot(f.rc, f.bb_drop);
  if (m == "rearCenter") return f.rc;
  if (m == "frontCenter") return fc;
  if (m == "wheelbase") return fc + f.rc;
  if (m == "trail") return (f.rf * std::cos(h) - f.offset) / std::sin(h);
  // With a 77.5° effective seat angle for M, this gives 465 + 627.7/tan 77.5° ≈ 604.2.
  if (m == "topTubeHorizontal") return f.reach + stack(f) / std::tan(f.sta_e * kDeg);
  return 0;
}

// Four sizes, S to XL, share the head angle, offset, fork, drop and both rr and rf of 376. With
// each size step, reach grows 25 mm, head tube 10 mm, rc 2 mm and both seat angles 0.5°. M is
// index 1, with reach 465, htl 105 and rc 437.
std::vector<Frame> trail_bike() {
  std::vector<Frame> frames;
  const char* names[] = {"S", "M", "L", "XL"};
  for (int i = 0; i < 4; ++i) {
    Frame f{};
    f.size = names[i];
    f.reach = 440 + 25 * i;
    f.hta = 64.5;
    f.rc = 435 + 2 * i;
    f.bb_drop = 32;
    f.offset = 44;
    f.a2c = 571;
    f.lower = 5;
    f.htl = 95 + 10 * i;
    f.sta_e = 77.0 + 0.5 * i;
    f.sta_a = 72.5 + 0.5 * i;
    f.rr = 376;
    f.rf = 376;
    frames.push_back(f);
  }
  return frames;
}

std::vector<Page> generated_pages() {
  std::vector<Page> pages;
  const auto bike = trail_bike();
  const std::string head = page_head("Ridgeline Tallus 2025 Geometry | Ridgeline Bicycles");
  const std::string h1 = "<h1>Ridgeline Tallus 2025</h1><h2>Geometry</h2>";

  {  // Sizes across, every row in mm, angles with a degree sign.
    // The page's variants hold the unrounded frames, so rounding in the cells counts against the
    // fit's tolerance.
    Page p{"across-mm", head + h1 + across(bike, full_rows()) + "</body></html>", {{"Geometry", bike}}};
    pages.push_back(p);
  }
  {  // Sizes down, abbreviated headings, the unit in a note above.
    // The unit appears only in this note, since no heading carries "(mm)".
    std::string h = head + h1 + "<p>All measurements in mm</p><table><thead><tr><th>Size</th>";
    const std::vector<std::pair<std::string, std::string>> cols = {
        {"Reach", "reach"},    {"Stack", "stack"},        {"HTA", "headTubeAngle"}, {"STA eff.", "seatTubeAngleEffective"},
        {"HT", "headTubeLength"}, {"CS", "chainstay"},     {"BB Drop", "bbDrop"},    {"WB", "wheelbase"},
        {"Offset", "forkOffset"}, {"A2C", "forkLength"}, {"Trail", "trail"}};
    for (const auto& [label, m] : cols) h += "<th>" + label + "</th>";
    h += "</tr></thead><tbody>";
    for (const auto& f : bike) {
      h += "<tr><td>" + f.size + "</td>";
      for (const auto& [label, m] : cols) {
        // Only the two angle columns get a decimal; all lengths are whole millimetres.
        const bool angle = m == "headTubeAngle" || m == "seatTubeAngleEffective";
        h += "<td>" + fmt(printed(f, m), angle ? 1 : 0) + "</td>";
      }
      h += "</tr>";
    }
    h += "</tbody></table></body></html>";
    pages.push_back(Page{"down-abbreviated", h, {{"Geometry", bike}}});
  }
  {  // Centimetres with decimal commas, the unit written in each cell.
    // Lengths are divided by ten, e.g. M's reach 465 prints as "46,5 cm".
    auto cm = [](const std::string& m) {
      return Cell([m](const Frame& f) { return fmt(printed(f, m) / 10, 1, true) + " cm"; });
    };
    auto degc = [](const std::string& m) {
      return Cell([m](const Frame& f) { return fmt(printed(f, m), 1, true) + "\xC2\xB0"; });
    };
    const std::vector<std::pair<std::string, Cell>> rows = {
        {"Reach", cm("reach")},          {"Stack", cm("stack")},         {"Lenkwinkel / Head angle", degc("headTubeAngle")},
        {"Seat angle", degc("seatTubeAngleEffective")},                  {"Head tube", cm("headTubeLength")},
        {"Chainstay", cm("chainstay")},  {"BB drop", cm("bbDrop")},      {"Wheelbase", cm("wheelbase")},
        {"Fork offset", cm("forkOffset")}, {"Fork length", cm("forkLength")}};
    pages.push_back(Page{"across-cm-comma", head + h1 + across(bike, rows) + "</body></html>", {{"Geometry", bike}}});
  }
  {  // Inches, two decimals.
    // Lengths are divided by 25.4, e.g. M's reach prints as 18.31. rearCenter and frontCenter take
    // the place of chainstay and top tube on this layout.
    auto in = [](const std::string& m) {
      return Cell([m](const Frame& f) { return fmt(printed(f, m) / 25.4, 2); });
    };
    const std::vector<std::pair<std::string, Cell>> rows = {
        {"Reach (in)", in("reach")},           {"Stack (in)", in("stack")},
        {"Head Angle", deg("headTubeAngle", false)}, {"Effective Seat Angle", deg("seatTubeAngleEffective", false)},
        {"Head Tube Length (in)", in("headTubeLength")}, {"Rear Center (in)", in("rearCenter")},
        {"BB Height (in)", in("bbHeight")},    {"BB Drop (in)", in("bbDrop")},
        {"Wheelbase (in)", in("wheelbase")},   {"Front Center (in)", in("frontCenter")},
        {"Fork Rake (in)", in("forkOffset")},  {"Fork Length (in)", in("forkLength")}};
    pages.push_back(Page{"across-inches", head + h1 + across(bike, rows) + "</body></html>", {{"Geometry", bike}}});
  }
  // The high flip-chip setting: half a degree steeper, the BB 7 mm higher.
  const auto high = changed(bike, [](Frame& f) {
    // The frames are copies, so bike stays at the low setting. Reach also grows 5 mm. bb_drop
    // falls from 32 to 25, so bbHeight rises from 344 to 351.
    f.hta += 0.5;
    f.sta_e += 0.5;
    f.sta_a += 0.5;
    f.bb_drop -= 7;
    f.reach += 5;
  });
  {  // Flip chip: one table, merged header cells over each setting's sizes.
    // The colspan of 4 matches trail_bike's four sizes. A different size count would misalign the
    // header.
    std::string h = head + h1 + "<table><thead><tr><th rowspan=\"2\">Frame size</th>"
                                 "<th colspan=\"4\">Low</th><th colspan=\"4\">High</th></tr><tr>";
    for (int k = 0; k < 2; ++k) {
      for (const auto& f : bike) h += "<th>" + f.size + "</th>";
    }
    h += "</tr></thead><tbody>";
    // Each row emits the low cells and then the high cells, in the order of the second header row.
    for (const auto& [label, cell] : full_rows()) {
      h += "<tr><td>" + label + "</td>";
      for (const auto& f : bike) h += "<td>" + cell(f) + "</td>";
      for (const auto& f : high) h += "<td>" + cell(f) + "</td>";
      h += "</tr>";
    }
    h += "</tbody></table></body></html>";
    pages.push_back(Page{"flip-chip-merged", h, {{"Low", bike}, {"High", high}}});
  }
  // Mullet: a 27.5" rear wheel drops the rear axle and raises the BB drop's reference.
  const auto mullet = changed(bike, [](Frame& f) {
    // rf stays 376, so stack gains the 14 mm rf − rr difference. BB height becomes 362 − 20 = 342.
    f.rear_rim = "27.5";
    f.rr = 362;
    f.bb_drop = 20;
    f.hta = 64.0;
  });
  {  // Two tables, one per wheel setting, each under its own heading.
    std::string h = head + h1 + "<h3>29\" wheels</h3>" + across(bike, full_rows()) + "<h3>Mullet (29\" / 27.5\")</h3>" +
                    across(mullet, full_rows()) + "</body></html>";
    pages.push_back(Page{"two-tables-wheels", h, {{"29\" wheels", bike}, {"Mullet (29\" / 27.5\")", mullet}}});
  }
  {  // Mixed wheels by size: the smallest size rolls on 27.5" wheels.
    auto mixed = bike;
    // XS is inserted in front, so on this page index 1 is S rather than M. Its 27.5 rims and 561
    // a2c give it a second fork beside the 29" sizes.
    mixed.insert(mixed.begin(), with(bike[0], [](Frame& f) {
                   f.size = "XS";
                   f.reach = 415;
                   f.htl = 90;
                   f.front_rim = f.rear_rim = "27.5";
                   f.rr = f.rf = 362;
                   f.a2c = 561;
                 }));
    pages.push_back(Page{"mixed-wheels-by-size", head + h1 + across(mixed, full_rows()) + "</body></html>",
                         {{"Geometry", mixed}}});
  }
  {  // A misprint: M's reach printed 10 mm long.
    auto rows = full_rows();
    // Only the printed cell changes. The page's truth keeps M's real reach, so the fit should mark
    // this cell as the outlier.
    rows[1].second = [](const Frame& f) { return fmt(printed(f, "reach") + (f.size == "M" ? 10 : 0), 0); };
    Page p{"typo", head + h1 + across(bike, rows) + "</body></html>", {{"Geometry", bike}}};
    p.typo_variant = "Geometry";
    p.typo_size = "M";
    p.typo_measurement = "reach";
    pages.push_back(p);
  }
  return pages;
}

// Walks sizes in order up to the shorter of the truth frames and the fitted sizes. Extra sizes on
// either side are ignored.
Score score(const Json& fitted, const Variant& truth) {
  Score s;
  const auto& sizes = fitted["sizes"];
  for (std::size_t i = 0; i < truth.frames.size() && i < sizes.size(); ++i) {
    const Frame& f = truth.frames[i];
    const Json& in = sizes[i]["inputs"];
    // These seven inputs count for every size. totalForkLength is checked against a2c + lower +
    // htl, e.g. 681 for M.
    const std::vector<std::tuple<const char*, double, double>> checks = {
        {"reach", f.reach, 0.5},     {"stack", stack(f), 0.5},    {"hta", f.hta, 0.1},
        {"rc", f.rc, 0.5},           {"bbDrop", f.bb_drop, 0.5},  {"offset", f.offset, 0.5},
        {"totalForkLength", f.a2c + f.lower + f.htl, 0.5}};
    for (const auto& [key, want, tolerance] : checks) {
      ++s.total;
      // An absent key yields NaN, and any comparison with NaN is false, so a missing input is
      // counted as a miss.
      const double got = in.value(key, std::nan(""));
      if (std::fabs(got - want) <= tolerance) {
        ++s.within;
      } else {
        s.misses.push_back(truth.label + " " + f.size + " " + key + ": " + std::to_string(got) + " vs " +
                           std::to_string(want));
      }
    }
    for (const auto& [key, want] : {std::pair{"staEffective", f.sta_e}, std::pair{"staActual", f.sta_a},
                                    std::pair{"headTubeLength", f.htl}, std::pair{"forkLength", f.a2c}}) {
      // These four count only when the fit returns a value for them, so a layout that does not
      // print them is not penalised.
      if (!in.contains(key) || in[key].is_null()) continue;  // not printed by this layout
      ++s.total;
      // The two seat angle keys use the 0.1° tolerance; head tube and fork length use 0.5 mm.
      const bool angle = std::string(key).starts_with("sta");
      const double got = in[key].get<double>();
      if (std::fabs(got - want) <= (angle ? 0.1 : 0.5)) {
        ++s.within;
      } else {
        s.misses.push_back(truth.label + " " + f.size + " " + key + ": " + std::to_string(got) + " vs " +
                           std::to_string(want));
      }
    }
  }
  return s;
}

}  // namespace kinetrix::backend::geometry::fixtures

#include <leptonica/allheaders.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kinetrix::backend::geometry::fixtures {

// Returns empty when the browser binary is absent, the temporary directory cannot be made, the
// browser fails, or JPEG encoding fails. Callers treat empty as a skip.
std::string screenshot(const std::string& html, double zoom, bool jpeg, int height) {
  namespace fs = std::filesystem;
  if (!fs::exists("/usr/bin/chromium")) return "";
  // mkdtemp replaces the X characters in place, so the pattern must be a writable array; the
  // result names the new directory.
  char pattern[] = "/tmp/geometry-shot-XXXXXX";
  if (!mkdtemp(pattern)) return "";
  const fs::path dir = pattern;
  {
    // The stream closes at the end of this block, so the file is complete before the browser opens
    // it.
    std::ofstream out(dir / "page.html");
    out << html;
  }
  // The browser profile and the screenshot are placed inside the temporary directory, so
  // remove_all clears them too. The window is 1100 px wide and height px tall, scaled by zoom, and
  // all browser output is discarded.
  const std::string command = "/usr/bin/chromium --headless --no-sandbox --disable-gpu --hide-scrollbars "
                              "--no-first-run --disable-extensions --user-data-dir=" + (dir / "profile").string() +
                              " --window-size=1100," + std::to_string(height) +
                              " --force-device-scale-factor=" + std::to_string(zoom) +
                              " --screenshot=" + (dir / "shot.png").string() + " file://" +
                              (dir / "page.html").string() + " >/dev/null 2>&1";
  std::string bytes;
  if (std::system(command.c_str()) == 0 && fs::exists(dir / "shot.png")) {
    std::ifstream in(dir / "shot.png", std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
    // Leptonica decodes the PNG, converts it to 32-bit colour, and writes it as a JPEG at quality
    // 85. The encoder's buffer is copied into bytes and then freed with lept_free.
    if (jpeg) {
      Pix* pix = pixReadMem(reinterpret_cast<const l_uint8*>(bytes.data()), bytes.size());
      l_uint8* data = nullptr;
      size_t size = 0;
      Pix* rgb = pix ? pixConvertTo32(pix) : nullptr;
      if (rgb && pixWriteMemJpeg(&data, &size, rgb, 85, 0) == 0) {
        bytes.assign(reinterpret_cast<const char*>(data), size);
        lept_free(data);
      } else {
        bytes.clear();
      }
      pixDestroy(&rgb);
      pixDestroy(&pix);
    }
  }
  // Runs on every path after the directory exists, including browser failure.
  fs::remove_all(dir);
  return bytes;
}

}  // namespace kinetrix::backend::geometry::fixtures
