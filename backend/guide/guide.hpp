// The user guide that ships with the back-end: Markdown pages compiled in,
// served at "/docs/<page>" as HTML and at "/docs/<page>.md" as they are
// written, and searched by section for assistants (`search_docs`) through
// SQLite's full-text index.
//
// A page is cut into sections at its "## " headings; the text before the
// first one is a section headed by the page's title. A hit names its page
// title, its heading, its address ("<origin>/docs/<page>#<anchor>") and its
// text as Markdown.
#pragma once

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http.hpp"

namespace kinetrix::backend::guide {

struct Page {
  std::string_view name;      // the address's last segment, e.g. "flip-chips"
  std::string_view markdown;  // begins with "# <title>"
};

// The pages compiled into this program, in reading order.
std::span<const Page> pages();

struct Section {
  std::string heading;  // the page's title for the text before the first heading
  std::string anchor;   // "" for that first section
  std::string markdown;
};

struct Hit {
  std::string title;
  std::string heading;
  std::string url;
  std::string text;
  double score = 0;  // higher is closer
};

// The page's title: its first "# " line, else its name.
std::string title_of(const Page& page);
std::vector<Section> sections_of(const Page& page);
// The heading as an address fragment: lower case letters and digits, other
// runs as one "-".
std::string anchor_of(std::string_view heading);
// The words of a typed query as a full-text query: each word quoted, any may
// match; "" when the query holds no word. Nothing typed is read as query syntax.
std::string match_expression(std::string_view query, std::size_t max_words = 32);
// A page as a complete HTML document, every heading with its anchor.
std::string page_html(const Page& page, std::span<const Page> all);

inline constexpr std::size_t kMaxHits = 5;
inline constexpr std::size_t kMaxQueryChars = 500;

class Guide {
 public:
  explicit Guide(std::span<const Page> pages = guide::pages());
  ~Guide();
  Guide(const Guide&) = delete;
  Guide& operator=(const Guide&) = delete;

  // The sections closest to the query, best first, at most `limit`.
  std::vector<Hit> search(std::string_view query, std::string_view origin, std::size_t limit = kMaxHits) const;
  const Page* find(std::string_view name) const;
  // GET /docs, /docs/{page} and /docs/{page}.md.
  void add(Router& router) const;

 private:
  struct Index;
  std::span<const Page> pages_;
  std::unique_ptr<Index> index_;
  mutable std::mutex mutex_;
};

}  // namespace kinetrix::backend::guide
