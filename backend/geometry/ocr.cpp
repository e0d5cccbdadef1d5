// Tables of a screenshot. The picture is scaled so that its capitals are
// about 26 px tall and made black and white (Otsu; dark boxes with light
// text turned over); Tesseract reads the words and their boxes; words close
// together on a line form a cell, cells line up into columns by their
// horizontal extent (a cell over several columns, a merged header, counts
// for each), and lines with a single title cell start a new table. Each
// grid can read one of its cells again on its own, as a single line with
// only the characters of numbers allowed when a number is wanted.
#include <leptonica/allheaders.h>
#include <omp.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <regex>

#include "geometry/geometry.hpp"

namespace kinetrix::backend::geometry {

namespace {

struct Box {
  std::string text;
  double l, t, r, b;
  float confidence;
  double cy() const { return (t + b) / 2; }
  double h() const { return b - t; }
};

struct Line {
  std::vector<Box> words;
  std::vector<Box> cells;
  double t = 1e9, b = -1e9;
};

struct PixDeleter {
  void operator()(Pix* p) const { pixDestroy(&p); }
};
using PixPtr = std::unique_ptr<Pix, PixDeleter>;

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<Line> lines_of(std::vector<Box> words) {
  std::sort(words.begin(), words.end(), [](const Box& a, const Box& b) { return a.cy() < b.cy(); });
  std::vector<Line> lines;
  for (auto& w : words) {
    Line* home = nullptr;
    for (auto it = lines.rbegin(); it != lines.rend() && it - lines.rbegin() < 3; ++it) {
      const double overlap = std::min(it->b, w.b) - std::max(it->t, w.t);
      if (overlap > 0.5 * std::min(w.h(), it->b - it->t)) {
        home = &*it;
        break;
      }
    }
    if (!home) {
      lines.emplace_back();
      home = &lines.back();
    }
    home->t = std::min(home->t, w.t);
    home->b = std::max(home->b, w.b);
    home->words.push_back(std::move(w));
  }
  std::vector<double> heights;
  for (const auto& l : lines) {
    for (const auto& w : l.words) heights.push_back(w.h());
  }
  const double gap = std::max(4.0, 0.9 * median(heights));
  for (auto& l : lines) {
    std::sort(l.words.begin(), l.words.end(), [](const Box& a, const Box& b) { return a.l < b.l; });
    for (const auto& w : l.words) {
      if (!l.cells.empty() && w.l - l.cells.back().r < gap) {
        Box& c = l.cells.back();
        c.text += " " + w.text;
        c.r = std::max(c.r, w.r);
        c.t = std::min(c.t, w.t);
        c.b = std::max(c.b, w.b);
        c.confidence = std::min(c.confidence, w.confidence);
      } else {
        l.cells.push_back(w);
      }
    }
  }
  std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.t < b.t; });
  return lines;
}

// Where a grid's rows and columns lie in the picture, to read a cell again.
struct Layout {
  std::vector<std::pair<double, double>> rows;     // top, bottom
  std::vector<std::pair<double, double>> columns;  // left, right
};

// One block of lines as a grid.
Grid grid_of(const std::vector<const Line*>& block, const std::string& context, Layout& layout) {
  Grid g;
  g.context = context;
  std::map<std::size_t, int> counts;
  for (const Line* l : block) {
    if (l->cells.size() >= 3) counts[l->cells.size()]++;
  }
  std::size_t mode = 0;
  int seen = 0;
  for (const auto& [n, k] : counts) {
    if (k >= seen) mode = n, seen = k;  // the widest of the most common
  }
  if (mode == 0) return g;
  std::vector<std::pair<double, double>> columns(mode, {1e9, -1e9});
  for (const Line* l : block) {
    if (l->cells.size() != mode) continue;
    for (std::size_t k = 0; k < mode; ++k) {
      columns[k].first = std::min(columns[k].first, l->cells[k].l);
      columns[k].second = std::max(columns[k].second, l->cells[k].r);
    }
  }
  layout.columns = columns;
  for (const Line* l : block) {
    layout.rows.emplace_back(l->t, l->b);
    std::vector<std::string> row(mode);
    for (const auto& c : l->cells) {
      std::vector<std::size_t> hit;
      for (std::size_t k = 0; k < mode; ++k) {
        if (std::min(c.r, columns[k].second) - std::max(c.l, columns[k].first) > 0) hit.push_back(k);
      }
      if (hit.empty()) {
        std::size_t nearest = 0;
        double best = 1e18;
        for (std::size_t k = 0; k < mode; ++k) {
          const double d = std::fabs((c.l + c.r) / 2 - (columns[k].first + columns[k].second) / 2);
          if (d < best) best = d, nearest = k;
        }
        hit.push_back(nearest);
      }
      for (const auto k : hit) row[k] += (row[k].empty() ? "" : " ") + c.text;
    }
    g.cells.push_back(std::move(row));
  }
  return g;
}

// A thread's Tesseract, loaded once.
tesseract::TessBaseAPI& engine() {
  thread_local std::unique_ptr<tesseract::TessBaseAPI> api;
  if (!api) {
    auto fresh = std::make_unique<tesseract::TessBaseAPI>();
    if (fresh->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) {
      throw ImportFailure(503, "import-not-configured", "The OCR engine has no English data.");
    }
    fresh->SetVariable("debug_file", "/dev/null");
    fresh->SetVariable("preserve_interword_spaces", "1");
    api = std::move(fresh);
  }
  return *api;
}

// OCR reads "°" now and then as a trailing "o" or "9" after a decimal: "64.5o", "64.59°".
std::string tidy(std::string word) {
  static const std::regex degree_o(R"(^(\d{2}[.,]\d)[oO]$)");
  word = std::regex_replace(word, degree_o, "$1\xC2\xB0");
  return word;
}

// The characters a printed number is written with: digits, decimal point or
// comma, sign, degree and inch marks, the units' letters and a slash between
// two units.
constexpr const char* kNumberCharacters = "0123456789.,-+\xC2\xB0\"cmin/";

// Reads one box of the page on its own, as a single line of text.
std::string read_box(Pix* page, double l, double t, double r, double b, Grid::Want want) {
  const l_int32 width = pixGetWidth(page), height = pixGetHeight(page);
  const l_int32 x = std::clamp(static_cast<l_int32>(std::floor(l)), 0, width - 1);
  const l_int32 y = std::clamp(static_cast<l_int32>(std::floor(t)), 0, height - 1);
  const l_int32 w = std::min(static_cast<l_int32>(std::ceil(r)), width) - x;
  const l_int32 h = std::min(static_cast<l_int32>(std::ceil(b)), height) - y;
  if (w < 4 || h < 4) return "";
  BOX* box = boxCreate(x, y, w, h);
  PixPtr crop(pixClipRectangle(page, box, nullptr));
  boxDestroy(&box);
  if (!crop) return "";
  // Tesseract wants a margin of background around a line.
  PixPtr framed(pixAddBorder(crop.get(), std::max<l_int32>(8, h / 3), pixGetDepth(page) == 1 ? 0 : 255));
  if (!framed) return "";
  auto& api = engine();
  api.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
  api.SetVariable("tessedit_char_whitelist", want == Grid::Want::number ? kNumberCharacters : "");
  api.SetImage(framed.get());
  std::unique_ptr<char[]> text(api.GetUTF8Text());
  api.SetVariable("tessedit_char_whitelist", "");
  api.Clear();
  if (!text) return "";
  std::string out;
  for (const char* c = text.get(); *c; ++c) {
    const bool space = *c == ' ' || *c == '\n' || *c == '\t' || *c == '\r';
    if (space) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += *c;
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return tidy(out);
}

// The words of a band across the page that holds letters (blobs about as
// tall as a line of text, not rules), read as one line; none when it holds none.
std::vector<Box> read_band(Pix* page, double scale, double top, double bottom, double line_height) {
  const l_int32 width = pixGetWidth(page), height = pixGetHeight(page);
  const l_int32 y = std::clamp(static_cast<l_int32>(top * scale), 0, height - 1);
  const l_int32 h = std::min(static_cast<l_int32>(bottom * scale), height) - y;
  if (h < 4) return {};
  BOX* box = boxCreate(0, y, width, h);
  PixPtr band(pixClipRectangle(page, box, nullptr));
  boxDestroy(&box);
  if (!band) return {};
  PixPtr binary(pixConvertTo1(band.get(), 128));
  if (!binary) return {};
  BOXA* blobs = pixConnCompBB(binary.get(), 8);
  if (!blobs) return {};
  bool letters = false;
  const double lh = line_height * scale;
  for (l_int32 i = 0; i < boxaGetCount(blobs) && !letters; ++i) {
    l_int32 bx, by, bw, bh;
    if (boxaGetBoxGeometry(blobs, i, &bx, &by, &bw, &bh) != 0) continue;
    letters = bh >= 0.5 * lh && bh <= 2 * lh && bw <= 2 * lh && bw * 8 >= bh;
  }
  boxaDestroy(&blobs);
  if (!letters) return {};
  const l_int32 margin = std::max<l_int32>(8, h / 3);
  PixPtr framed(pixAddBorder(band.get(), margin, 255));
  if (!framed) return {};
  auto& api = engine();
  api.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
  api.SetVariable("tessedit_char_whitelist", "");
  api.SetImage(framed.get());
  std::vector<Box> words;
  if (api.Recognize(nullptr) == 0) {
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it) {
      do {
        std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
        int l, t, r, b;
        if (!text || !*text.get() || !it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b)) continue;
        const float confidence = it->Confidence(tesseract::RIL_WORD);
        if (confidence < 30) continue;
        words.push_back(Box{tidy(text.get()), (l - margin) / scale, (t - margin + y) / scale, (r - margin) / scale,
                            (b - margin + y) / scale, confidence});
      } while (it->Next(tesseract::RIL_WORD));
    }
  }
  api.Clear();
  return words;
}

// A cell of a grid read again: the box between its column's neighbours and
// its row's, in the prepared page's pixels.
std::string reread_cell(Pix* page, double scale, const Layout& layout, std::size_t row, std::size_t column,
                        Grid::Want want) {
  if (row >= layout.rows.size() || column >= layout.columns.size()) return "";
  const auto [top, bottom] = layout.rows[row];
  const double h = bottom - top;
  double t = top - 0.35 * h, b = bottom + 0.35 * h;
  if (row > 0) t = std::max(t, (layout.rows[row - 1].second + top) / 2);
  if (row + 1 < layout.rows.size()) b = std::min(b, (bottom + layout.rows[row + 1].first) / 2);
  const auto [left, right] = layout.columns[column];
  double l = left - 1.5 * h, r = right + 1.5 * h;
  if (column > 0) l = std::max(l, (layout.columns[column - 1].second + left) / 2);
  if (column + 1 < layout.columns.size()) r = std::min(r, (right + layout.columns[column + 1].first) / 2);
  return read_box(page, l * scale, t * scale, r * scale, b * scale, want);
}

// Light text on a dark ground (a header row, a highlighted column) comes
// out of the threshold as holes in a black box: boxes taller and wider than
// a line of text and mostly black are turned over.
void invert_dark_regions(Pix* binary, double letters) {
  if (letters <= 0) return;
  BOXA* boxes = pixConnCompBB(binary, 8);
  if (!boxes) return;
  for (l_int32 i = 0; i < boxaGetCount(boxes); ++i) {
    l_int32 x, y, w, h;
    if (boxaGetBoxGeometry(boxes, i, &x, &y, &w, &h) != 0) continue;
    if (h < 1.5 * letters || w < 1.5 * letters) continue;
    BOX* box = boxCreate(x, y, w, h);
    PixPtr part(pixClipRectangle(binary, box, nullptr));
    boxDestroy(&box);
    l_int32 black = 0;
    if (!part || pixCountPixels(part.get(), &black, nullptr) != 0) continue;
    if (black > 0.6 * w * h) pixRasterop(binary, x, y, w, h, PIX_NOT(PIX_DST), nullptr, 0, 0);
  }
  boxaDestroy(&boxes);
}

// The height of the picture's capitals and digits: the upper quartile of the
// heights of its dark blobs shaped like characters (the lower ones are small
// letters and marks); 0 when it has none.
double letter_height(Pix* gray) {
  Pix* binary = nullptr;
  if (pixOtsuAdaptiveThreshold(gray, 4000, 4000, 0, 0, 0.1, nullptr, &binary) != 0 || !binary) return 0;
  BOXA* boxes = pixConnCompBB(binary, 8);
  pixDestroy(&binary);
  if (!boxes) return 0;
  std::vector<double> heights;
  for (l_int32 i = 0; i < boxaGetCount(boxes); ++i) {
    l_int32 x, y, w, h;
    if (boxaGetBoxGeometry(boxes, i, &x, &y, &w, &h) != 0) continue;
    if (h >= 5 && h <= 300 && w * 8 >= h && w <= 2 * h) heights.push_back(h);
  }
  boxaDestroy(&boxes);
  if (heights.size() < 3) return 0;
  std::sort(heights.begin(), heights.end());
  return heights[heights.size() * 3 / 4];
}

}  // namespace

ImageText read_image(const std::string& bytes) {
  PixPtr pix(pixReadMem(reinterpret_cast<const l_uint8*>(bytes.data()), bytes.size()));
  if (!pix) throw ImportFailure(422, "import-extract-failed", "The picture could not be decoded.");
  const l_int32 width = pixGetWidth(pix.get()), height = pixGetHeight(pix.get());
  if (width < 8 || height < 8 || static_cast<double>(width) * height > 40e6) {
    throw ImportFailure(422, "import-extract-failed", "The picture is too small or too large to read.");
  }
  PixPtr gray(pixConvertTo8(pix.get(), 0));
  if (!gray) throw ImportFailure(422, "import-extract-failed", "The picture could not be decoded.");
  // Screen text is small; Tesseract reads best with capitals and digits about 26 px tall.
  const double letters = letter_height(gray.get());
  // The scaled page stays under 24 megapixels.
  const double room = std::max(1.0, std::sqrt(24e6 / (static_cast<double>(width) * height)));
  const double scale = letters > 0 ? std::clamp(26.0 / letters, 1.0, std::min(4.0, room)) : 1.0;
  PixPtr scaled(scale > 1.05 ? pixScaleGrayLI(gray.get(), static_cast<float>(scale), static_cast<float>(scale))
                             : pixClone(gray.get()));
  if (!scaled) throw ImportFailure(422, "import-extract-failed", "The picture could not be prepared for reading.");
  // Black and white by Otsu's threshold, taken after the scaling so that the
  // letters' edges are smooth: light table rules, striped rows and the halos
  // of JPEG around digits all become background.
  Pix* binary = nullptr;
  if (pixOtsuAdaptiveThreshold(scaled.get(), 4000, 4000, 0, 0, 0.1, nullptr, &binary) != 0 || !binary) {
    throw ImportFailure(422, "import-extract-failed", "The picture could not be prepared for reading.");
  }
  invert_dark_regions(binary, scale * letters);
  std::shared_ptr<Pix> page(pixConvertTo8(binary, 0), PixDeleter());
  pixDestroy(&binary);
  if (!page) throw ImportFailure(422, "import-extract-failed", "The picture could not be prepared for reading.");

  // Tesseract's OpenMP threads only slow it down on a busy machine (each
  // import has its own worker); one thread per reading.
  omp_set_num_threads(1);
  auto& api = engine();
  api.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
  api.SetVariable("tessedit_char_whitelist", "");
  api.SetImage(page.get());
  if (api.Recognize(nullptr) != 0) {
    api.Clear();
    throw ImportFailure(422, "import-extract-failed", "The picture's text could not be read.");
  }
  std::vector<Box> words;
  ImageText out;
  std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
  if (it) {
    do {
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_WORD));
      if (!text || !*text.get()) continue;
      int l, t, r, b;
      if (!it->BoundingBox(tesseract::RIL_WORD, &l, &t, &r, &b)) continue;
      const float confidence = it->Confidence(tesseract::RIL_WORD);
      std::string word = tidy(text.get());
      // Short words (a size "S", "M") come with low confidence even when right.
      if (confidence < (word.size() <= 2 ? 5 : 20)) continue;
      words.push_back(Box{word, l / scale, t / scale, r / scale, b / scale, confidence});
    } while (it->Next(tesseract::RIL_WORD));
  }
  api.Clear();
  // Tesseract passes over a line of lone short words (a row of size names
  // "S", "M", "L"): where a gap between two lines holds letters, it is read
  // as one line of its own.
  {
    std::vector<std::pair<double, double>> spans;
    for (const auto& w : words) spans.emplace_back(w.t, w.b);
    std::sort(spans.begin(), spans.end());
    std::vector<double> heights;
    for (const auto& [t, b] : spans) heights.push_back(b - t);
    const double h = median(heights);
    double reached = spans.empty() ? 0 : spans.front().second;
    std::vector<Box> found;
    for (std::size_t i = 1; i < spans.size() && h > 0; ++i) {
      const double top = reached, bottom = spans[i].first;
      reached = std::max(reached, spans[i].second);
      if (bottom - top < 0.8 * h) continue;
      for (auto& w : read_band(page.get(), scale, top + 0.1 * h, bottom - 0.1 * h, h)) found.push_back(std::move(w));
    }
    words.insert(words.end(), found.begin(), found.end());
  }
  auto lines = lines_of(std::move(words));
  // A cell spanning two table rows (a header over a two-line heading) sits
  // between them on a line of its own: it joins the row below.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    Line& l = lines[i];
    const Line& above = lines[i - 1];
    Line& below = lines[i + 1];
    if (l.cells.size() != 1 || above.cells.size() < 2 || below.cells.size() < 2) continue;
    const double h = l.b - l.t;
    if (l.t - above.b > 1.5 * h || below.t - l.b > 1.5 * h) continue;
    if (l.cells[0].r >= below.cells[0].l) continue;
    below.cells.insert(below.cells.begin(), l.cells[0]);
    l.cells.clear();
  }
  std::erase_if(lines, [](const Line& l) { return l.cells.empty(); });
  std::vector<double> heights;
  for (const auto& l : lines) heights.push_back(l.b - l.t);
  const double line_height = std::max(4.0, median(heights));

  // Blocks: a one-cell line that names no measurement is a title; a wide gap ends a table.
  std::vector<const Line*> block;
  std::string context, next_context;
  double last_bottom = -1e9;
  auto flush = [&] {
    if (block.size() >= 3) {
      auto layout = std::make_shared<Layout>();
      Grid grid = grid_of(block, context, *layout);
      grid.reread = [page, scale, layout](std::size_t row, std::size_t column, Grid::Want want) {
        return reread_cell(page.get(), scale, *layout, row, column, want);
      };
      out.grids.push_back(std::move(grid));
    }
    block.clear();
  };
  for (const auto& l : lines) {
    const bool title = l.cells.size() == 1 && measurement_of(l.cells[0].text).empty();
    if (title || l.t - last_bottom > 3 * line_height) {
      flush();
      if (title) {
        context = l.cells[0].text;
        last_bottom = l.b;
        continue;
      }
    }
    block.push_back(&l);
    last_bottom = l.b;
    for (const auto& c : l.cells) {
      if (c.confidence < 50) out.doubts.push_back("The screenshot's '" + c.text + "' was hard to read");
    }
  }
  flush();
  return out;
}

}  // namespace kinetrix::backend::geometry
