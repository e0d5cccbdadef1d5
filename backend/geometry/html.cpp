// Tables, title and headings of an HTML page, through libxml2's HTML parser
// (it reads broken markup as browsers do, and never touches the network).
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>

#include "geometry/geometry.hpp"

namespace kinetrix::backend::geometry {

namespace {

// Compares element names without regard to case; text, comment and other non-element nodes never
// match.
bool named(const xmlNode* n, const char* name) {
  return n->type == XML_ELEMENT_NODE && xmlStrcasecmp(n->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// Copies the value libxml2 allocates and frees it again; a missing attribute gives "".
std::string attribute(const xmlNode* n, const char* name) {
  xmlChar* v = xmlGetProp(n, reinterpret_cast<const xmlChar*>(name));
  if (!v) return "";
  std::string out(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return out;
}

// Bounds the recursion of text_of and walk, so deeply nested markup cannot exhaust the stack;
// anything deeper is quietly left out.
constexpr int kMaxDepth = 400;

// The text of an element; line breaks and cell boundaries become spaces.
void text_of(const xmlNode* n, std::string& out, int depth = 0) {
  if (depth > kMaxDepth) return;
  for (const xmlNode* c = n->children; c; c = c->next) {
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      if (c->content) out += reinterpret_cast<const char*>(c->content);
    } else if (c->type == XML_ELEMENT_NODE) {
      // A nested table's words stay out of its cell's text, because walk reads that table as a
      // grid of its own.
      if (named(c, "script") || named(c, "style") || named(c, "table")) continue;
      // Spaces before and after block-like and raised elements keep neighbouring words apart, so
      // "29<sup>er</sup>" reads "29 er". Repeated spaces are collapsed later by clean in
      // table.cpp.
      if (named(c, "br") || named(c, "p") || named(c, "div") || named(c, "sup") || named(c, "sub")) out += ' ';
      text_of(c, out, depth + 1);
      if (named(c, "p") || named(c, "div") || named(c, "span") || named(c, "li")) out += ' ';
    }
  }
}

std::string text(const xmlNode* n) {
  std::string out;
  text_of(n, out);
  return out;
}

// A missing or unreadable span counts as 1, and any number is held within 1..64, so colspan="0"
// gives 1 and colspan="999" gives 64.
int span_of(const xmlNode* cell, const char* name) {
  const std::string v = attribute(cell, name);
  if (v.empty()) return 1;
  try {
    return std::clamp(std::stoi(v), 1, 64);
  } catch (...) {
    return 1;
  }
}

// Collects tr elements that sit directly in the table or under thead, tbody or tfoot, in document
// order. No other element is entered, so rows of nested tables are never taken.
void rows_of(const xmlNode* n, std::vector<const xmlNode*>& rows, int depth = 0) {
  if (depth > 8) return;
  for (const xmlNode* c = n->children; c; c = c->next) {
    if (named(c, "tr")) rows.push_back(c);
    else if (named(c, "thead") || named(c, "tbody") || named(c, "tfoot")) rows_of(c, rows, depth + 1);
  }
}

// The table's cells with row and column spans spread out.
Grid grid_of(const xmlNode* table, const std::string& heading) {
  Grid g;
  std::vector<const xmlNode*> rows;
  rows_of(table, rows);
  // Pending row spans: column → (text, rows left).
  std::map<std::size_t, std::pair<std::string, int>> carried;
  for (const xmlNode* tr : rows) {
    // At most 500 rows are read from one table.
    if (g.cells.size() >= 500) break;
    std::vector<std::string> row;
    // Fills each slot whose column equals the row's current width from a pending row span, and
    // drops the span once its count reaches zero. It runs before every cell and once at the row's
    // end. Example: rowspan="3" in column 0 stores {text, 2}, and each of the next two rows gets
    // that text in column 0 before its own first cell.
    auto place_carried = [&] {
      while (true) {
        const auto it = carried.find(row.size());
        if (it == carried.end()) break;
        row.push_back(it->second.first);
        if (--it->second.second == 0) carried.erase(it);
      }
    };
    for (const xmlNode* cell = tr->children; cell; cell = cell->next) {
      if (!named(cell, "td") && !named(cell, "th")) continue;
      place_carried();
      const std::string t = text(cell);
      const int colspan = span_of(cell, "colspan"), rowspan = span_of(cell, "rowspan");
      // At most 200 columns are kept. Each column a colspan covers gets the text, and with rowspan
      // > 1 also its own pending span.
      for (int k = 0; k < colspan && row.size() < 200; ++k) {
        if (rowspan > 1) carried[row.size()] = {t, rowspan - 1};
        row.push_back(t);
      }
    }
    place_carried();
    g.cells.push_back(std::move(row));
  }
  // A caption directly under the table names it (the last one, if there are several); otherwise
  // the nearest heading before the table does.
  for (const xmlNode* c = table->children; c; c = c->next) {
    if (named(c, "caption")) g.context = text(c);
  }
  if (g.context.empty()) g.context = heading;
  return g;
}

// State of one pass over the document: the page being built and the text of the latest heading,
// which becomes the context of the tables after it.
struct Walk {
  HtmlPage page;
  std::string last_heading;
};

void walk(const xmlNode* n, Walk& w, int depth) {
  if (depth > kMaxDepth) return;
  // Walks a run of siblings starting at n, so callers pass a first child.
  for (const xmlNode* c = n; c; c = c->next) {
    if (c->type != XML_ELEMENT_NODE) continue;
    if (named(c, "script") || named(c, "style") || named(c, "noscript") || named(c, "template")) continue;
    if (named(c, "title") && w.page.text.title.empty()) {
      w.page.text.title = text(c);
      continue;
    }
    if (named(c, "meta")) {
      const std::string property = attribute(c, "property");
      if (property == "og:site_name") w.page.text.site_name = attribute(c, "content");
      continue;
    }
    if (named(c, "h1") || named(c, "h2") || named(c, "h3") || named(c, "h4") || named(c, "h5") || named(c, "h6")) {
      const std::string t = text(c);
      // An h1 is put in front because name_from takes the first heading as the page's name.
      if (named(c, "h1")) w.page.text.headings.insert(w.page.text.headings.begin(), t);
      else w.page.text.headings.push_back(t);
      w.last_heading = t;
      continue;
    }
    if (named(c, "table")) {
      // At most 100 tables are kept. Nested tables are still found by walking the children of each
      // of the table's children; they take the same last heading.
      if (w.page.grids.size() < 100) w.page.grids.push_back(grid_of(c, w.last_heading));
      // Tables inside cells are tables too.
      for (const xmlNode* inner = c->children; inner; inner = inner->next) walk(inner->children, w, depth + 2);
      continue;
    }
    walk(c->children, w, depth + 1);
  }
}

}  // namespace

HtmlPage read_html(const std::string& html) {
  // Recovers from broken markup as browsers do, reports no errors or warnings, never fetches
  // anything from the network, and drops blank text nodes.
  const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                      HTML_PARSE_NOBLANKS | HTML_PARSE_COMPACT;
  std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
      htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8", options), xmlFreeDoc);
  Walk w;
  // Input that yields no document gives an empty page instead of an error.
  if (!doc) return w.page;
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root) walk(root, w, 0);
  return w.page;
}

}  // namespace kinetrix::backend::geometry
