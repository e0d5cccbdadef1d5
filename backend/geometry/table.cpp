// Geometry tables as text → published variants: row names, units, sizes and
// the settings that columns or whole tables stand for.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <regex>
#include <set>

#include "geometry/geometry.hpp"

namespace kinetrix::backend::geometry {

namespace {

// Lowercases ASCII bytes only; the bytes of multi-byte UTF-8 characters are passed through
// unchanged.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

// Collapses white space (also non-breaking and thin spaces) and trims.
std::string clean(const std::string& text) {
  // The first pass turns non-breaking spaces, the typographic spaces of the U+2000–U+200A block
  // and ASCII white space into plain spaces. The second pass collapses runs and drops leading
  // spaces, and the trailing ones are then cut, so "  64.5 ° " gives "64.5 °".
  std::string s;
  s.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = text[i];
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xA0) {
      s += ' ';
      ++i;
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) >= 0x80 && static_cast<unsigned char>(text[i + 2]) <= 0x8A)) {
      s += ' ';
      i += 2;
    } else if (std::isspace(c)) {
      s += ' ';
    } else {
      s += static_cast<char>(c);
    }
  }
  std::string out;
  for (const char c : s) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Letters and digits only, words separated by one space.
std::string words_of(const std::string& text) {
  // Every byte that is not an ASCII letter or digit, including each byte of a non-ASCII character,
  // works as a separator: "Reach (mm)" gives "reach mm" and "27.5\"" gives "27 5".
  std::string out;
  for (const unsigned char c : lower(text)) {
    if (std::isalnum(c)) {
      out += static_cast<char>(c);
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Matches whole words of a words_of string; has below matches any substring.
bool has_word(const std::string& words, const std::string& w) {
  return (" " + words + " ").find(" " + w + " ") != std::string::npos;
}
bool has(const std::string& words, const std::string& part) { return words.find(part) != std::string::npos; }

// The unit a label or caption names, "" when none.
std::string unit_named(const std::string& text) {
  // Checked in this order, so a label naming both mm and inches gives "mm". The degree sign is
  // looked for in the raw text because words_of drops it.
  const std::string w = words_of(text);
  if (has_word(w, "mm") || has_word(w, "millimeters") || has_word(w, "millimetres")) return "mm";
  if (has_word(w, "cm") || has_word(w, "centimeters") || has_word(w, "centimetres")) return "cm";
  if (has_word(w, "in") || has_word(w, "inch") || has_word(w, "inches")) return "in";
  if (text.find("\xC2\xB0") != std::string::npos || has_word(w, "deg") || has_word(w, "degrees")) return "deg";
  return "";
}

bool is_angle(const std::string& m) {
  return m == "headTubeAngle" || m == "seatTubeAngleEffective" || m == "seatTubeAngleActual";
}

// Where a printed value of the measurement plausibly lies, in mm or degrees.
std::pair<double, double> plausible(const std::string& m) {
  // A measurement missing from the table gets an unbounded range, so in_range accepts any value
  // for it.
  static const std::map<std::string, std::pair<double, double>> ranges = {
      {"reach", {300, 620}},          {"stack", {450, 780}},          {"headTubeAngle", {55, 80}},
      {"headTubeLength", {50, 260}},  {"forkOffset", {0, 80}},        {"forkLength", {350, 680}},
      {"bbDrop", {-40, 110}},         {"bbDropFront", {-40, 110}},    {"bbDropRear", {-40, 110}},
      {"bbHeight", {240, 420}},       {"chainstay", {370, 520}},      {"rearCenter", {370, 520}},
      {"wheelbase", {900, 1450}},     {"frontCenter", {520, 1000}},   {"trail", {40, 180}},
      {"topTubeHorizontal", {450, 800}}, {"seatTubeAngleEffective", {65, 85}}, {"seatTubeAngleActual", {55, 85}},
      {"seatTubeLength", {280, 640}}, {"standover", {550, 950}}};
  const auto it = ranges.find(m);
  return it == ranges.end() ? std::pair{-1e9, 1e9} : it->second;
}

bool in_range(const std::string& m, double v) {
  const auto [lo, hi] = plausible(m);
  return v >= lo && v <= hi;
}

// Rows that are not measurements but describe the columns.
std::string column_row_kind(const std::string& label) {
  // Tested in this order: wheels, fork travel, flip chip, size. Apart from the substring tests, a
  // label must be exactly one of the listed phrases, so "travel" counts but "travel mm" does not.
  const std::string w = words_of(label);
  if (w.empty()) return "";
  if (has(w, "wheel size") || w == "wheels" || w == "wheel" || has(w, "wheel diameter") || has(w, "rim size"))
    return "wheels";
  if (has(w, "fork travel") || w == "travel front" || w == "front travel" || w == "travel") return "forkTravel";
  if (has(w, "flip chip") || w == "setting" || w == "settings" || w == "position" || has(w, "geometry setting") ||
      has(w, "chip position") || w == "mode")
    return "flipChip";
  if (w == "size" || w == "sizes" || w == "frame size" || w == "frame" || w == "size name" || w == "frame sizes")
    return "size";
  return "";
}

// A label's measurement key; leading letters used as drawing keys ("A", "B.") are passed over.
std::string measurement_of_words(std::string w) {
  // Built once. The order matters: the actual seat-angle rule must come before the effective one,
  // whose "^seat tube angle.*" also matches "seat tube angle actual". Likewise front and rear drop
  // come before the plain bb drop. regex_match needs the whole string to match.
  static const std::vector<std::pair<std::regex, std::string>> rules = [] {
    std::vector<std::pair<std::regex, std::string>> r;
    auto add = [&](const char* re, const char* key) { r.emplace_back(std::regex(re), key); };
    add(R"(^(effective |eff )?(seat tube|seat|st) angle (act|actual|real)\b.*|^(actual|real|act) (seat tube|seat|st) angle.*|^sta (act|actual|real)\b.*|^(actual|act) sta$)",
        "seatTubeAngleActual");
    add(R"(^(effective |eff )?(seat tube|seat|st) angle.*|^sta( eff| effective)?$|^(effective|eff) (sta|seat angle).*)",
        "seatTubeAngleEffective");
    add(R"(^(head tube|head|ht) angle.*|^hta$|^ha$)", "headTubeAngle");
    add(R"(^(head tube|ht)( length)?$|^head tube length.*|^htl$)", "headTubeLength");
    add(R"(^(seat tube|st)( length)?$|^seat tube length.*|^stl$)", "seatTubeLength");
    add(R"(^reach\b.*)", "reach");
    add(R"(^stack\b.*)", "stack");
    add(R"(^(fork )?(offset|rake)\b.*)", "forkOffset");
    add(R"(^(fork length|axle to crown|a2c|fork length axle to crown|fork axle to crown)\b.*)", "forkLength");
    add(R"(^(bb|bottom bracket) drop (front|frt)\b.*)", "bbDropFront");
    add(R"(^(bb|bottom bracket) drop (rear)\b.*)", "bbDropRear");
    add(R"(^(bb|bottom bracket) (drop|offset)\b.*|^bbd$)", "bbDrop");
    add(R"(^(bb|bottom bracket) height\b.*|^bbh$)", "bbHeight");
    add(R"(^(chainstay|chain stay|cs)( length)?\b.*)", "chainstay");
    add(R"(^(rear centre|rear center|rc)( length)?\b.*)", "rearCenter");
    add(R"(^(wheelbase|wheel base|wb)\b.*)", "wheelbase");
    add(R"(^(front centre|front center|fc)\b.*)", "frontCenter");
    add(R"(^trail\b.*)", "trail");
    add(R"(^(effective |horizontal |horz |eff )(top tube|tt)\b.*|^(top tube|tt)( length)?( horizontal| horz| effective| eff)?$|^(ett|htt)$)",
        "topTubeHorizontal");
    add(R"(^standover\b.*|^stand over\b.*)", "standover");
    return r;
  }();
  // Two passes at most. When the first fails and the first word is at most two characters long,
  // that word is dropped and the rules are tried once more: "b head tube angle" gives "head tube
  // angle" and then headTubeAngle.
  for (int pass = 0; pass < 2; ++pass) {
    // Units and remarks in brackets are no part of the name.
    for (const auto& [re, key] : rules) {
      if (std::regex_match(w, re)) return key;
    }
    // "A Reach", "1 Stack", "B. Head tube angle"
    const auto space = w.find(' ');
    if (space == std::string::npos || space > 2) break;
    w = w.substr(space + 1);
  }
  return "";
}

}  // namespace

// Removes unit brackets, then tries the text as it is and the text with every bracket removed, so
// remarks the rules know still count on the first try.
std::string measurement_of(const std::string& label) {
  // Units in brackets are no part of the name ("Reach (mm)", "Stack [in]"),
  // but words are: "Seat tube angle (actual)". A remark the rules do not
  // know ("Head tube (approx.)") is dropped on a second try.
  static const std::regex unit_bracket(R"([(\[]\s*(mm|cm|in|inch|inches|deg|degrees|°|")\s*[)\]])",
                                       std::regex::icase);
  static const std::regex any_bracket(R"(\([^)]*\)|\[[^\]]*\])");
  const std::string text = std::regex_replace(label, unit_bracket, " ");
  for (const std::string& candidate : {text, std::regex_replace(text, any_bracket, " ")}) {
    std::string w = words_of(candidate);
    // Trailing unit words.
    for (const char* unit : {" mm", " cm", " in", " inches", " deg", " degrees"}) {
      const std::string u = unit;
      if (w.size() > u.size() && w.ends_with(u)) w = w.substr(0, w.size() - u.size());
    }
    // A label that was nothing but a unit leaves an empty candidate, which names nothing.
    if (w.empty()) continue;
    if (std::string key = measurement_of_words(w); !key.empty()) return key;
  }
  return "";
}

// Finds every signed integer or decimal in the cleaned text and looks right after each for its
// unit.
std::optional<Number> parse_number(const std::string& raw) {
  const std::string text = clean(raw);
  static const std::regex number(R"(([-+\u2212]?)\s*(\d+)(?:([.,])(\d+))?)");
  std::vector<Number> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), number); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    std::string whole = m[2].str();
    double value;
    if (m[3].matched) {
      const std::string frac = m[4].str();
      // "1,234" is a thousands separator; "64,5" a decimal comma.
      if (m[3].str() == "," && frac.size() == 3 && whole.size() <= 2 && whole != "0") {
        value = std::stod(whole + frac);
      } else {
        value = std::stod(whole + "." + frac);
      }
    } else {
      value = std::stod(whole);
    }
    if (!m[1].str().empty()) value = -value;
    // The unit right after the number.
    const std::size_t end = m.position(0) + m.length(0);
    // Looks at the next 8 bytes with leading spaces skipped. "mm" and "cm" are matched first, then
    // the inch marks, then several degree-like marks.
    std::string after = lower(text.substr(end, 8));
    while (!after.empty() && after.front() == ' ') after.erase(0, 1);
    std::string unit;
    if (after.starts_with("mm")) unit = "mm";
    else if (after.starts_with("cm")) unit = "cm";
    else if (after.starts_with("\"") || after.starts_with("in") || after.starts_with("\xE2\x80\xB3") ||
             after.starts_with("\xE2\x80\x9D") || after.starts_with("''"))
      unit = "in";
    else if (after.starts_with("\xC2\xB0") || after.starts_with("\xC2\xBA") || after.starts_with("deg") ||
             after.starts_with("\xCB\x9A"))
      unit = "deg";
    // A minus sign written as U+2212 comes through the regex as its bytes.
    found.push_back(Number{value, unit});
  }
  // A number in mm or degrees is preferred over others. Otherwise the first number is taken, so
  // "3.7 in / 94 mm" gives 94 mm, while "17.5 in" gives 17.5 with unit "in".
  if (found.empty()) return std::nullopt;
  for (const auto& n : found) {
    if (n.unit == "mm" || n.unit == "deg") return n;
  }
  return found.front();
}

namespace {

// What one data column contributes: its size label, the text of each non-size header row in order,
// and its wheel, travel and chip cells.
struct Column {
  std::string size;
  std::vector<std::string> variant_parts;
  std::string wheels;
  std::string fork_travel;
  std::string flip_chip;
};

// Splits a wheel cell into front and rear rims: "29", "27.5\"", "29/27.5", "MX", "mullet".
std::pair<std::string, std::string> rims_of(const std::string& cell) {
  // Mullet words give 29 front and 27.5 rear. Otherwise the first two rim numbers found are taken
  // as front and rear, and a single one serves for both. Example: "29/27.5" gives {"29","27.5"},
  // "27,5\"" gives {"27.5","27.5"}, and a cell with no rim gives two empty strings.
  const std::string w = words_of(cell);
  if (has_word(w, "mx") || has(w, "mullet") || has(w, "mixed")) return {"29", "27.5"};
  static const std::regex rim(R"((29|27[.,]5|650b|26|24|20|700c?)\b)", std::regex::icase);
  std::vector<std::string> rims;
  for (auto it = std::sregex_iterator(cell.begin(), cell.end(), rim); it != std::sregex_iterator(); ++it) {
    std::string r = lower((*it)[1].str());
    if (r == "27,5" || r == "650b") r = "27.5";
    if (r == "700" || r == "700c") r = "700c";
    rims.push_back(r);
  }
  if (rims.empty()) return {"", ""};
  return {rims.front(), rims.size() > 1 ? rims[1] : rims.front()};
}

// Empty parts are skipped, so no doubled separators appear.
std::string join(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (!out.empty()) out += sep;
    out += p;
  }
  return out;
}

bool is_unit_cell(const std::string& cell) {
  const std::string w = words_of(cell);
  return w == "mm" || w == "cm" || w == "in" || w == "inch" || w == "deg" || cell == "\xC2\xB0" || cell == "\"" ||
         w == "degrees";
}

// Rows shorter than the widest become columns padded with empty strings.
std::vector<std::vector<std::string>> transpose(const std::vector<std::vector<std::string>>& rows) {
  std::size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.size());
  std::vector<std::vector<std::string>> out(width, std::vector<std::string>(rows.size()));
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t c = 0; c < rows[r].size(); ++c) out[c][r] = rows[r][c];
  }
  return out;
}

// Tries each of the first three columns as the label column and counts the distinct measurements
// it names. The count is returned and the column is written to label_col; on a tie the earlier
// column stays.
std::size_t fitted_rows(const std::vector<std::vector<std::string>>& rows, std::size_t& label_col) {
  std::size_t best = 0;
  label_col = 0;
  for (std::size_t c = 0; c < 3; ++c) {
    std::set<std::string> seen;
    for (const auto& r : rows) {
      if (c < r.size()) {
        const std::string m = measurement_of(r[c]);
        if (!m.empty()) seen.insert(m);
      }
    }
    if (seen.size() > best) {
      best = seen.size();
      label_col = c;
    }
  }
  return best;
}

// Whether any of a row's data cells holds something.
bool row_filled(const std::vector<std::string>& row, const std::vector<std::size_t>& data_cols) {
  // Expects the row to be padded to the table's width, which read_grid does before calling it.
  return std::any_of(data_cols.begin(), data_cols.end(), [&](std::size_t c) { return !row[c].empty(); });
}

// A number cell with the letters OCR takes for digits ("AAO" for 440, "4A"
// for 44) written as those digits; a unit at the end stays.
std::string as_digits(const std::string& text) {
  // Look-alike letters are replaced only before a trailing unit, so "AAOmm" gives "440mm" and the
  // unit's letters survive.
  static const std::map<char, char> look_alike = {{'A', '4'}, {'O', '0'}, {'o', '0'}, {'D', '0'}, {'Q', '0'},
                                                  {'l', '1'}, {'I', '1'}, {'|', '1'}, {'S', '5'}, {'s', '5'},
                                                  {'B', '8'}, {'Z', '2'}, {'z', '2'}, {'G', '6'}, {'b', '6'},
                                                  {'g', '9'}, {'q', '9'}, {'T', '7'}};
  static const std::regex unit(R"(\s*(mm|cm|in|inch|deg|"|\xC2\xB0)\s*$)");
  std::smatch m;
  std::string body = text, tail;
  if (std::regex_search(text, m, unit)) {
    body = m.prefix().str();
    tail = m.str();
  }
  for (char& c : body) {
    if (const auto it = look_alike.find(c); it != look_alike.end()) c = it->second;
  }
  return body + tail;
}

// The cell's number written with the decimal mark and places most of the
// row's numbers have, when it has none; nullopt when the row has no decimals.
std::optional<std::string> with_row_decimals(const std::string& cell, const std::vector<std::string>& row,
                                             const std::vector<std::size_t>& data_cols) {
  // Counts each pair of decimal mark and number of places among the row's data cells and takes the
  // most common pair; on a tie, max_element keeps the first in the map's order. Example: a row
  // with "9.5" and "10.0" and the cell "95cm" gives {".",1} and then "9.5cm". A cell that already
  // has decimals, or whose digits are no longer than the places, gives nullopt.
  static const std::regex decimal(R"(\d+([.,])(\d+))");
  static const std::regex whole(R"(\d+)");
  std::map<std::pair<std::string, std::size_t>, int> forms;
  for (const auto c : data_cols) {
    std::smatch m;
    if (std::regex_search(row[c], m, decimal)) forms[{m[1].str(), m[2].length()}]++;
  }
  if (forms.empty() || std::regex_search(cell, decimal)) return std::nullopt;
  const auto usual = std::max_element(forms.begin(), forms.end(), [](auto& a, auto& b) { return a.second < b.second; });
  const auto& [mark, places] = usual->first;
  std::smatch m;
  if (!std::regex_search(cell, m, whole) || static_cast<std::size_t>(m.length()) <= places) return std::nullopt;
  const std::size_t cut = m.position() + m.length() - places;
  return cell.substr(0, cut) + mark + cell.substr(cut);
}

struct TableRead {
  std::vector<PublishedVariant> variants;
  std::vector<std::string> doubts;
};

// Whether a header cell text reads as a setting rather than a frame size.
bool looks_like_setting(const std::string& text) {
  // Works on words_of text, so "27.5" is matched as "27 5".
  const std::string w = words_of(text);
  static const std::regex re(
      R"(\b(low|high|mid|middle|neutral|steep|slack|flip|chip|position|setting|mode|mullet|mx|mixed|29er|29|27 5|650b|travel)\b)");
  return std::regex_search(w, re);
}

TableRead read_grid(const Grid& grid, std::size_t table_index) {
  TableRead out;
  std::vector<std::vector<std::string>> rows;
  std::vector<std::size_t> kept;  // the grid's row of each row
  // Cells are cleaned and empty rows dropped; kept holds each remaining row's index in the grid,
  // so a cell can be read again at its place in the picture.
  for (std::size_t k = 0; k < grid.cells.size(); ++k) {
    std::vector<std::string> row;
    for (const auto& c : grid.cells[k]) row.push_back(clean(c));
    if (std::any_of(row.begin(), row.end(), [](const std::string& c) { return !c.empty(); })) {
      rows.push_back(row);
      kept.push_back(k);
    }
  }
  if (rows.empty()) return out;
  std::size_t across_col = 0, down_col = 0;
  // Measurements may run down the rows (across) or along the columns (down), and the direction
  // naming more distinct measurements wins. On a tie the table stays as it is, and under three in
  // both directions it is no geometry table.
  const std::size_t across = fitted_rows(rows, across_col);
  auto flipped = transpose(rows);
  const std::size_t down = fitted_rows(flipped, down_col);
  if (std::max(across, down) < 3) return out;
  std::size_t label_col = across_col;
  const bool sizes_down = down > across;
  if (sizes_down) {
    rows = std::move(flipped);
    label_col = down_col;
  }
  // A cell of a picture's table read again on its own ("" when it cannot be).
  using Reread = std::function<std::string(Grid::Want)>;
  // Maps a position in the possibly transposed rows back to the grid's row and column. When sizes
  // run down the table, the transposed row is the grid's column and the column indexes kept. With
  // no reread, as for HTML, it gives an empty function, which callers test before use.
  auto reread_of = [&](std::size_t i, std::size_t c) -> Reread {
    if (!grid.reread) return {};
    const std::size_t row = sizes_down ? (c < kept.size() ? kept[c] : grid.cells.size()) : kept[i];
    const std::size_t column = sizes_down ? i : c;
    return [fetch = grid.reread, row, column](Grid::Want want) { return clean(fetch(row, column, want)); };
  };
  std::size_t width = 0;
  for (auto& r : rows) width = std::max(width, r.size());
  // Every row is padded to one width, so the column indexing below stays in bounds.
  for (auto& r : rows) r.resize(width);

  // A unit column right after the labels.
  std::size_t first_data = label_col + 1;
  std::vector<std::string> unit_of_row(rows.size());
  if (first_data < width) {
    std::size_t units = 0, filled = 0;
    for (const auto& r : rows) {
      if (!r[first_data].empty()) ++filled;
      if (is_unit_cell(r[first_data])) ++units;
    }
    // The column after the labels is taken as a unit column when at least two of its cells are
    // unit cells and they make up at least half of its filled cells. Example: 12 unit cells among
    // 20 filled ones qualify.
    if (units >= 2 && units * 2 >= filled) {
      for (std::size_t i = 0; i < rows.size(); ++i) unit_of_row[i] = unit_named(rows[i][first_data]);
      ++first_data;
    }
  }
  // A table with nothing to the right of its labels and units gives no variants.
  if (first_data >= width) return out;
  // Columns that carry nothing at all are dropped.
  std::vector<std::size_t> data_cols;
  for (std::size_t c = first_data; c < width; ++c) {
    if (std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return !r[c].empty(); })) data_cols.push_back(c);
  }

  // Rows: measurements, column descriptions and header rows above the first measurement.
  std::vector<std::string> kind(rows.size());
  std::size_t first_measure = rows.size();
  // kind is "m:<key>" for a measurement row or one of "wheels", "forkTravel", "flipChip", "size";
  // first_measure is the index of the first measurement row.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string m = measurement_of(rows[i][label_col]);
    if (!m.empty()) {
      kind[i] = "m:" + m;
      first_measure = std::min(first_measure, i);
    } else {
      const std::string k = column_row_kind(rows[i][label_col]);
      if (!k.empty()) kind[i] = k;
    }
  }
  std::vector<Column> columns(data_cols.size());
  std::vector<std::size_t> header_rows;
  for (std::size_t i = 0; i < first_measure; ++i) {
    // Rows above the first measurement with no kind, or labelled as sizes, are header rows. Wheel,
    // travel and chip rows are read per column below instead.
    if (kind[i].empty() || kind[i] == "size") header_rows.push_back(i);
  }
  // A header over several columns read from a picture covers only the
  // columns under its words: the empty ones take the nearest header.
  for (const auto i : header_rows) {
    std::set<std::string> distinct;
    bool settings = true;
    for (const auto c : data_cols) {
      if (rows[i][c].empty()) continue;
      distinct.insert(rows[i][c]);
      settings = settings && looks_like_setting(rows[i][c]);
    }
    // Only rows with at least two distinct texts, all of them setting-like, are spread. Each empty
    // column takes the nearest filled one, looking outwards and to the left first at equal
    // distance: "Low", "", "", "High" gives Low, Low, High, High.
    if (distinct.size() < 2 || !settings) continue;
    std::vector<std::string> filled;
    for (std::size_t j = 0; j < data_cols.size(); ++j) {
      std::string best;
      for (std::size_t d = 0; d < data_cols.size() && best.empty(); ++d) {
        if (j >= d && !rows[i][data_cols[j - d]].empty()) best = rows[i][data_cols[j - d]];
        else if (j + d < data_cols.size() && !rows[i][data_cols[j + d]].empty()) best = rows[i][data_cols[j + d]];
      }
      filled.push_back(best);
    }
    for (std::size_t j = 0; j < data_cols.size(); ++j) rows[i][data_cols[j]] = filled[j];
  }
  std::optional<std::size_t> size_row;
  // A row labelled as sizes wins, and the lowest such row if there are several.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (kind[i] == "size") size_row = i;
  }
  if (!size_row && !header_rows.empty()) {
    // The lowest header row whose cells are not settings names the sizes.
    for (auto it = header_rows.rbegin(); it != header_rows.rend(); ++it) {
      std::size_t settings = 0, filled = 0;
      for (const auto c : data_cols) {
        if (!rows[*it][c].empty()) ++filled;
        if (looks_like_setting(rows[*it][c])) ++settings;
      }
      // A row qualifies when fewer than half of its filled cells look like settings. When none
      // does, the lowest header row is used.
      if (filled > 0 && settings * 2 < filled) {
        size_row = *it;
        break;
      }
    }
    if (!size_row) size_row = header_rows.back();
  }
  for (std::size_t j = 0; j < data_cols.size(); ++j) {
    const std::size_t c = data_cols[j];
    Column& col = columns[j];
    // A short size name ("S") is easily missed among the words of a picture.
    if (size_row && rows[*size_row][c].empty()) {
      // A missing size name is read again as a label.
      if (const auto again = reread_of(*size_row, c)) rows[*size_row][c] = again(Grid::Want::label);
    }
    col.size = size_row ? rows[*size_row][c] : "";
    // Every column gets one part per non-size header row, empty ones included, so the parts line
    // up by index across columns.
    for (const auto i : header_rows) {
      if (size_row && i == *size_row) continue;
      col.variant_parts.push_back(rows[i][c]);
    }
    // When several rows of one kind exist, the lowest one wins.
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (kind[i] == "wheels") {
        // A picture's wheel cell that names no rim is read again.
        if (rims_of(rows[i][c]).first.empty() && !rows[i][c].empty()) {
          if (const auto again = reread_of(i, c)) {
            // The second reading is kept only when it names a rim.
            if (std::string second = again(Grid::Want::label); !rims_of(second).first.empty()) rows[i][c] = second;
          }
        }
        col.wheels = rows[i][c];
      }
      if (kind[i] == "forkTravel") col.fork_travel = rows[i][c];
      if (kind[i] == "flipChip") col.flip_chip = rows[i][c];
    }
    if (col.size.empty()) {
      // Sizes without a name are numbered by data column: "Size 1", "Size 2", and so on.
      col.size = "Size " + std::to_string(j + 1);
    }
  }
  if (!size_row) out.doubts.push_back("A geometry table names no sizes, so they are numbered");
  // Header cells that repeat in every column say nothing about the columns.
  std::set<std::size_t> constant_parts;
  // Marks the part positions where every column has the same text; this relies on all columns
  // having the same number of parts.
  if (!columns.empty()) {
    for (std::size_t p = 0; p < columns[0].variant_parts.size(); ++p) {
      bool same = true;
      for (const auto& col : columns) same = same && col.variant_parts[p] == columns[0].variant_parts[p];
      if (same) constant_parts.insert(p);
    }
  }
  // The header cells, chip and travel that set a column's variant apart.
  const auto setting_parts = [&](const Column& col) {
    std::vector<std::string> parts;
    for (std::size_t p = 0; p < col.variant_parts.size(); ++p) {
      if (!constant_parts.count(p)) parts.push_back(col.variant_parts[p]);
    }
    parts.push_back(col.flip_chip);
    return parts;
  };
  // Wheels compare by their rims: "29"" and "29”" are one wheel.
  const auto wheel_key = [](const std::string& cell) {
    const auto [front, rear] = rims_of(cell);
    // Without a rim, the lowercased text is the key, so two unknown wheel texts still compare.
    return front.empty() ? lower(cell) : front + "/" + rear;
  };
  // Wheels split the columns into variants only when a size appears once per
  // wheel among the columns of one setting.
  std::map<std::pair<std::string, std::string>, int> size_count;
  // Example: sizes S, M, L on 29" and again S, M, L on 27.5" count twice per size, so wheels
  // become part of the variant key. If each size has its own wheel (S on 27.5, M and L on 29), no
  // size repeats, so it stays one variant with rims per size.
  for (const auto& col : columns) size_count[{join(setting_parts(col), " | ") + " | " + col.fork_travel, lower(col.size)}]++;
  const bool wheels_vary = std::any_of(columns.begin(), columns.end(), [&](const Column& c) {
    return wheel_key(c.wheels) != wheel_key(columns.front().wheels);
  });
  const bool sizes_repeat =
      wheels_vary && std::any_of(size_count.begin(), size_count.end(), [](auto& p) { return p.second > 1; });

  // Units of the table: named by the caption or labels; else what puts most rows in range.
  const std::string table_unit = unit_named(grid.context) == "deg" ? "" : unit_named(grid.context);
  // Per row: the factor to mm.
  auto row_factor = [&](std::size_t i, const std::string& m) -> double {
    if (is_angle(m)) return 1;
    std::string unit = unit_named(rows[i][label_col]);
    if (unit.empty()) unit = unit_of_row[i];
    if (unit.empty()) {
      for (const auto c : data_cols) {
        if (const auto n = parse_number(rows[i][c]); n && !n->unit.empty()) {
          unit = n->unit;
          break;
        }
      }
    }
    if (unit.empty()) unit = table_unit;
    if (unit == "mm") return 1;
    if (unit == "cm") return 10;
    if (unit == "in") return 25.4;
    // No unit: the factor that puts most of the row's values in range.
    double best = 1;
    std::size_t best_hits = 0;
    for (const double f : {1.0, 10.0, 25.4}) {
      std::size_t hits = 0;
      for (const auto c : data_cols) {
        if (const auto n = parse_number(rows[i][c]); n && in_range(m, n->value * f)) ++hits;
      }
      if (hits > best_hits) {
        best_hits = hits;
        best = f;
      }
    }
    return best;
  };
  // Rows with small values (drops, offsets, trail) take the unit most other rows have.
  std::map<double, int> factor_votes;
  std::vector<double> factors(rows.size(), 1);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!kind[i].starts_with("m:")) continue;
    const std::string m = kind[i].substr(2);
    factors[i] = row_factor(i, m);
    // Small measurements stay out of the vote because their guess is unreliable: an offset of
    // "4.4" is in range both as mm and as cm, and the tie keeps mm.
    if (!is_angle(m) && m != "bbDrop" && m != "forkOffset" && m != "trail" && m != "bbDropFront" &&
        m != "bbDropRear")
      factor_votes[factors[i]]++;
  }
  double usual = 1;
  int usual_votes = 0;
  // The factor with the most votes; on a tie the smaller factor stays, and with no votes it is 1.
  for (const auto& [f, n] : factor_votes) {
    if (n > usual_votes) usual = f, usual_votes = n;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!kind[i].starts_with("m:")) continue;
    const std::string m = kind[i].substr(2);
    const bool small = m == "bbDrop" || m == "forkOffset" || m == "trail" || m == "bbDropFront" || m == "bbDropRear";
    // The usual factor replaces a small row's own only when nothing names a unit for it: not its
    // label, a unit column, the caption or any of its cells. So "4.4" in a table that is mostly cm
    // becomes 44 mm.
    if (small && unit_named(rows[i][label_col]).empty() && unit_of_row[i].empty() && table_unit.empty()) {
      bool cell_unit = false;
      for (const auto c : data_cols) {
        if (const auto n = parse_number(rows[i][c]); n && !n->unit.empty()) cell_unit = true;
      }
      if (!cell_unit) factors[i] = usual;
    }
  }

  // Group the columns into variants.
  std::vector<std::string> order;
  // by_key groups the columns, while order keeps each variant at the place of its first column.
  std::map<std::string, PublishedVariant> by_key;
  for (std::size_t j = 0; j < columns.size(); ++j) {
    const Column& col = columns[j];
    const std::vector<std::string> parts = setting_parts(col);
    // Columns share a variant when their setting parts, their fork travel and, if sizes repeat per
    // wheel, their wheel key are all equal.
    std::vector<std::string> key_parts = parts;
    key_parts.push_back(col.fork_travel);
    if (sizes_repeat) key_parts.push_back(wheel_key(col.wheels));
    const std::string key = join(key_parts, " | ");
    if (!by_key.count(key)) {
      order.push_back(key);
      PublishedVariant v;
      std::vector<std::string> label_parts = parts;
      if (sizes_repeat && !col.wheels.empty()) label_parts.push_back(col.wheels);
      // Travel is named in the label and setting only when the columns differ in it.
      bool travel_differs = false;
      for (const auto& other : columns) travel_differs = travel_differs || other.fork_travel != col.fork_travel;
      if (travel_differs && !col.fork_travel.empty()) label_parts.push_back(col.fork_travel + " fork");
      v.label = join(label_parts, ", ");
      // The flipChip setting holds every differing header text as well as the chip cell, joined by
      // commas.
      const std::string chip = join(parts, ", ");
      if (!chip.empty()) v.setting["flipChip"] = chip;
      if (sizes_repeat && !col.wheels.empty()) v.setting["wheels"] = col.wheels;
      if (travel_differs && !col.fork_travel.empty()) v.setting["forkTravel"] = col.fork_travel;
      by_key[key] = std::move(v);
    }
    PublishedVariant& v = by_key[key];
    PublishedSize size;
    size.label = col.size;
    std::tie(size.front_rim, size.rear_rim) = rims_of(col.wheels);
    const std::size_t c = data_cols[j];
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!kind[i].starts_with("m:")) continue;
      const std::string m = kind[i].substr(2);
      // If a measurement has several rows, the first one gives the value and later ones are
      // skipped.
      if (std::any_of(size.numbers.begin(), size.numbers.end(), [&](const Printed& p) { return p.measurement == m; }))
        continue;
      // The number a cell's text gives in mm or degrees, when it is one a frame can have.
      const double row_factor = factors[i];
      // A unit written in the cell overrides the row's factor; angles are never scaled. A value
      // outside the plausible range gives nullopt, which the callers below use as the test for a
      // usable number.
      const auto value_of = [m, row_factor](const std::string& text) -> std::optional<Printed> {
        const auto n = parse_number(text);
        if (!n) return std::nullopt;
        double value = n->value;
        if (!is_angle(m)) {
          double f = row_factor;
          if (n->unit == "mm") f = 1;
          else if (n->unit == "cm") f = 10;
          else if (n->unit == "in") f = 25.4;
          value *= f;
        }
        if (!in_range(m, value)) return std::nullopt;
        return Printed{m, text, value, {}};
      };
      const Reread again = reread_of(i, c);
      std::string cell = rows[i][c];
      // A picture's cell that came out empty in a row of numbers, or that is
      // no number a frame can have, is read again on its own.
      if (again && (cell.empty() ? row_filled(rows[i], data_cols) : !value_of(cell))) {
        const std::string second = again(Grid::Want::number);
        // The second reading is kept when it gives a usable value, or when the first was empty and
        // the second is not, so a failed second reading is still reported below.
        if (value_of(second) || (cell.empty() && !second.empty())) cell = second;
        // OCR drops a small decimal mark now and then ("9,5 cm" → "95cm"):
        // written with the row's decimals, the number may be one a frame has.
        if (!value_of(cell) && !cell.empty()) {
          // Look-alike letters turned into digits; this is recorded among the doubts.
          if (const std::string digits = as_digits(cell); value_of(digits)) {
            out.doubts.push_back(rows[i][label_col] + " '" + cell + "' of size " + col.size + " was read as '" +
                                 digits + "'");
            cell = digits;
          }
        }
        if (!value_of(cell)) {
          // Tried only when the letter fix fails: the row's decimal mark is put back into the
          // digit form, and this is recorded among the doubts as well.
          if (const auto mended = with_row_decimals(as_digits(cell), rows[i], data_cols); mended && value_of(*mended)) {
            out.doubts.push_back(rows[i][label_col] + " '" + cell + "' of size " + col.size + " was read as '" +
                                 *mended + "', with the decimals of its row");
            cell = *mended;
          }
        }
      }
      const std::string w = words_of(cell);
      // Placeholder cells are passed over without a doubt: empty, "na", "n/a", a lone dash, and
      // any cell with no letter or digit.
      if (cell.empty() || w.empty() || w == "na" || w == "n a" || cell == "-" || cell == "\xE2\x80\x93") continue;
      const auto n = parse_number(cell);
      if (!n) {
        // A cell that holds no number at all is reported and left out.
        out.doubts.push_back("Could not read '" + cell + "' as " + rows[i][label_col] + " of size " + col.size);
        continue;
      }
      auto printed = value_of(cell);
      if (!printed) {
        // Out-of-range values are reported and left out rather than clamped.
        out.doubts.push_back(rows[i][label_col] + " '" + cell + "' of size " + col.size +
                             " is outside what a frame has, so it was left out");
        continue;
      }
      if (again) {
        // Lets later steps read the cell once more and check the value; the closure keeps its own
        // copies of the reader and of the conversion.
        printed->reread = [again, value_of]() -> std::optional<Printed> { return value_of(again(Grid::Want::number)); };
      }
      size.numbers.push_back(std::move(*printed));
    }
    v.sizes.push_back(std::move(size));
  }
  for (const auto& key : order) {
    auto& v = by_key[key];
    // Variants without any setting text take the caption, or else "Table N", numbered from 1.
    if (v.label.empty()) v.label = grid.context.empty() ? "Table " + std::to_string(table_index + 1) : grid.context;
    out.variants.push_back(std::move(v));
  }
  return out;
}

// Sizes and numbers must match in order, labels and exact values included. read_tables uses this
// to drop a table printed twice.
bool same_numbers(const PublishedVariant& a, const PublishedVariant& b) {
  if (a.sizes.size() != b.sizes.size()) return false;
  for (std::size_t i = 0; i < a.sizes.size(); ++i) {
    const auto& x = a.sizes[i];
    const auto& y = b.sizes[i];
    if (x.label != y.label || x.numbers.size() != y.numbers.size()) return false;
    for (std::size_t k = 0; k < x.numbers.size(); ++k) {
      if (x.numbers[k].measurement != y.numbers[k].measurement || x.numbers[k].value != y.numbers[k].value)
        return false;
    }
  }
  return true;
}

// The setting a table's caption or heading names.
Json setting_of(const std::string& context) {
  // Wheels count only when the text also mentions wheels or rim numbers. flipChip takes the whole
  // context, and travel takes the number of "160 mm fork" or "fork 150".
  Json s = Json::object();
  const std::string w = words_of(context);
  const auto [front, rear] = rims_of(context);
  if (!front.empty() && (has(w, "wheel") || has_word(w, "mx") || has(w, "mullet") || has(w, "29") ||
                         has(w, "27 5") || has(w, "650b") || has_word(w, "26")))
    s["wheels"] = front == rear ? front : front + "/" + rear;
  static const std::regex chip(R"(\b(low|high|mid|middle|neutral|steep|slack|flip|chip|position|setting|mode)\b)");
  if (std::regex_search(w, chip)) s["flipChip"] = context;
  static const std::regex travel(R"(\b(\d{2,3}) ?mm (fork|travel)\b|\bfork (\d{2,3})\b)");
  std::smatch m;
  if (std::regex_search(w, m, travel)) s["forkTravel"] = m[1].matched ? m[1].str() : m[3].str();
  return s;
}

}  // namespace

Published read_tables(const std::vector<Grid>& grids) {
  Published out;
  std::vector<std::pair<std::size_t, PublishedVariant>> found;
  std::size_t tables = 0;
  // All grids are read before any naming, because captions name settings only when more than one
  // table yields variants.
  for (std::size_t t = 0; t < grids.size(); ++t) {
    auto read = read_grid(grids[t], t);
    out.extraction_doubts.insert(out.extraction_doubts.end(), read.doubts.begin(), read.doubts.end());
    if (read.variants.empty()) continue;
    ++tables;
    for (auto& v : read.variants) found.emplace_back(t, std::move(v));
  }
  for (auto& entry : found) {
    const auto t = entry.first;
    auto& v = entry.second;
    if (std::any_of(out.variants.begin(), out.variants.end(), [&](const auto& w) { return same_numbers(v, w); })) {
      continue;  // the same table again (a page's mobile copy)
    }
    if (tables > 1) {
      // Several tables: each one a setting, named by its caption or heading.
      const std::string context = clean(grids[t].context);
      if (!context.empty()) {
        Json s = setting_of(context);
        for (auto& [k, val] : s.items()) {
          // Settings read from the columns win over those the caption names.
          if (!v.setting.contains(k)) v.setting[k] = val;
        }
        // A caption that names no known setting still becomes the flipChip setting, so the tables
        // stay apart.
        if (!v.setting.contains("flipChip") && !v.setting.contains("wheels") && !v.setting.contains("forkTravel"))
          v.setting["flipChip"] = context;
        // The context replaces a "Table N" label or a label equal to it; otherwise it is put in
        // front of the label.
        v.label = v.label.starts_with("Table ") || v.label == context ? context : context + ", " + v.label;
      }
    }
    // Wheels named by the setting apply to sizes that print none.
    if (v.setting.contains("wheels") && v.setting["wheels"].is_string()) {
      const auto [front, rear] = rims_of(v.setting["wheels"].get<std::string>());
      for (auto& s : v.sizes) {
        // Only sizes with no rim of their own take the setting's.
        if (s.front_rim.empty()) s.front_rim = front, s.rear_rim = rear;
      }
    }
    out.variants.push_back(std::move(v));
  }
  // Labels must tell variants apart.
  for (std::size_t i = 0; i < out.variants.size(); ++i) {
    int same = 0;
    for (std::size_t j = 0; j < i; ++j) same += out.variants[j].label == out.variants[i].label;
    // A label already used by an earlier variant gets a number: a second "Low" becomes "Low (2)".
    if (same) out.variants[i].label += " (" + std::to_string(same + 1) + ")";
  }
  for (const auto& v : out.variants) {
    for (const auto& s : v.sizes) {
      // A size that kept no number is reported as a page issue, not as a read doubt.
      if (s.numbers.empty()) out.page_issues.push_back("Size " + s.label + " of " + v.label + " prints no numbers");
    }
  }
  return out;
}

Naming name_from(const PageText& page) {
  Naming n;
  // The first heading, which is the h1 when there is one, names the bike; the title is used when
  // there are no headings or the first one is empty.
  std::string source = page.headings.empty() ? page.title : page.headings.front();
  if (source.empty()) source = page.title;
  source = clean(source);
  // Four-digit years from 1950 to 2999; the name text is searched first, then the title.
  static const std::regex year(R"(\b(19[5-9]\d|20[0-9]\d|2[1-9]\d\d)\b)");
  std::smatch m;
  for (const std::string& text : {source, clean(page.title)}) {
    if (std::regex_search(text, m, year)) {
      n.year = std::stoi(m[1].str());
      break;
    }
  }
  // Title parts after a separator are usually the shop's name or "Geometry".
  std::string name = source;
  // Each separator in turn cuts off what follows its first occurrence; a separator at the very
  // start is left alone.
  for (const char* sep : {" | ", " - ", " \xE2\x80\x93 ", " \xE2\x80\x94 ", ": "}) {
    const auto p = name.find(sep);
    if (p != std::string::npos && p > 0) name = name.substr(0, p);
  }
  // Years and generic table words are removed, without regard to case.
  name = std::regex_replace(name, year, "");
  name = std::regex_replace(name, std::regex(R"(\b(geometry|geo|chart|table|specs|specifications|frame)\b)",
                                             std::regex::icase),
                            "");
  name = clean(name);
  std::string site = clean(page.site_name);
  // When the name starts with the site's name, that many characters become the brand and the rest
  // the model. Otherwise the first word is the brand: "Brand Model" gives brand "Brand", model
  // "Model". A single word is the model when a site name exists, which is then the brand.
  if (!site.empty() && lower(name).starts_with(lower(site))) {
    n.brand = name.substr(0, site.size());
    n.model = clean(name.substr(site.size()));
  } else {
    const auto space = name.find(' ');
    if (space == std::string::npos) {
      n.brand = site.empty() ? name : site;
      n.model = site.empty() ? "" : name;
    } else {
      n.brand = name.substr(0, space);
      n.model = clean(name.substr(space + 1));
    }
  }
  return n;
}

}  // namespace kinetrix::backend::geometry
