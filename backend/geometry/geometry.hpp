// Reading bicycle geometry tables and fitting their numbers into one frame.
//
// A table arrives as a grid of cell texts (from an HTML page or from the
// words of a screenshot). `read_tables` finds the measurement rows, the size
// labels, units and the settings (flip chip, wheels) the columns or tables
// stand for, and answers one published variant per setting. `fit_variant`
// then fits, size by size, a frame model to the published numbers by
// weighted least squares and says how well they agree.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kinetrix::backend::geometry {

using Json = nlohmann::json;

// One table as text: rows of cells, merged cells repeated in every slot
// they cover. `context` is the text around it (caption, nearby headings).
struct Grid {
  std::vector<std::vector<std::string>> cells;
  std::string context;
  // A table read from a picture can read one cell again on its own, as a
  // number or as a label; empty for HTML.
  enum class Want { number, label };
  std::function<std::string(std::size_t row, std::size_t column, Want)> reread;
};

// What a page or picture says beyond its tables.
struct PageText {
  std::string title;
  std::vector<std::string> headings;
  std::string site_name;
};

// One printed number of one size.
struct Printed {
  std::string measurement;  // reach, stack, headTubeAngle, …
  std::string raw;          // the cell's text
  double value = 0;         // in mm or degrees
  // For a picture: the cell read again on its own, when that gives a number
  // the table allows.
  std::function<std::optional<Printed>()> reread;
};

struct PublishedSize {
  std::string label;
  std::vector<Printed> numbers;
  std::string front_rim;  // "29", "27.5", … or empty when not printed
  std::string rear_rim;
};

struct PublishedVariant {
  std::string label;
  Json setting = Json::object();  // {flipChip?, wheels?, forkTravel?, headset?}
  std::vector<PublishedSize> sizes;
};

struct Published {
  std::vector<PublishedVariant> variants;
  std::vector<std::string> page_issues;
  std::vector<std::string> extraction_doubts;
};

// The measurement key a row label names ("HTA", "Head angle" → headTubeAngle),
// "" when it names none of them.
std::string measurement_of(const std::string& label);

// Reads every geometry table of the grids into variants.
Published read_tables(const std::vector<Grid>& grids);

// A printed number of the text, with a decimal point or comma, and the unit
// written beside it ("mm", "cm", "in", "\"", "°") or "".
struct Number {
  double value;
  std::string unit;
};
std::optional<Number> parse_number(const std::string& text);

// Brand, model and model year from a page's title and headings.
struct Naming {
  std::string brand;
  std::string model;
  std::optional<int> year;
};
Naming name_from(const PageText& page);

// The fitted frame of one variant, as the import answers it.
Json fit_variant(const PublishedVariant& variant);

// The whole answer: naming, the published variants and their fit.
Json build_response(const Published& published, const PageText& page, const std::optional<std::string>& source_url,
                    const std::vector<std::string>& notes);

// Tables of an HTML document (libxml2's forgiving parser).
struct HtmlPage {
  std::vector<Grid> grids;
  PageText text;
};
HtmlPage read_html(const std::string& html);

// Tables of a screenshot (Tesseract). Throws ImportFailure when the picture
// cannot be decoded.
struct ImageText {
  std::vector<Grid> grids;
  std::vector<std::string> doubts;
};
ImageText read_image(const std::string& bytes);

// A failure with one of the import's error codes.
struct ImportFailure : std::runtime_error {
  ImportFailure(int status_, std::string code_, const std::string& message)
      : std::runtime_error(message), status(status_), code(std::move(code_)) {}
  int status;
  std::string code;
};

}  // namespace kinetrix::backend::geometry
