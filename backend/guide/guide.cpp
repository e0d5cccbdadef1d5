/*
 * Serves the Markdown guide pages. Each page is cut into sections at "## " lines outside code
 * fences, rendered with cmark and wrapped in one HTML shell whose nav links every page. The Guide
 * constructor copies every section once into an in-memory SQLite FTS5 table. It keeps only the
 * span of pages, so the pages must outlive it. `search` turns typed text into quoted OR'd words
 * with `match_expression`, ranks rows by weighted bm25 and holds the mutex around the one cached
 * statement. `add` registers the /docs routes, which answer only from that span.
 */
#include "guide.hpp"

#include <cmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "sqlite.hpp"
#include "util.hpp"

namespace kinetrix::backend::guide {
namespace {

// Only spaces, tabs and carriage returns are stripped, so CRLF lines compare like LF ones.
// Newlines are already gone after `lines_of`.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The lines of a text, without their line ends.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto end = text.find('\n');
    out.push_back(text.substr(0, end));
    // A last line without "\n" is still returned, and a final "\n" adds no empty line. For
    // example, "a\n\nb\n" gives {"a", "", "b"}.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// Lines joined again, blank lines at either end left out.
std::string joined(const std::vector<std::string_view>& lines) {
  std::size_t first = 0;
  std::size_t last = lines.size();
  while (first < last && trim(lines[first]).empty()) first++;
  while (last > first && trim(lines[last - 1]).empty()) last--;
  std::string out;
  for (std::size_t i = first; i < last; i++) {
    out.append(lines[i]);
    // Every kept line ends in "\n", and all-blank input gives "". `sections_of` relies on that to
    // drop a section with no text.
    out.push_back('\n');
  }
  return out;
}

// Escapes the characters that could end an element or a double-quoted attribute. Single quotes
// pass through, and every use here is either text or a double-quoted attribute.
std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string markdown_html(std::string_view markdown) {
  // The default options leave raw HTML out of the output.
  char* html = cmark_markdown_to_html(markdown.data(), markdown.size(), CMARK_OPT_DEFAULT);
  // cmark returns a malloc'd buffer, so it is freed with `std::free` after copying. A null result
  // becomes "".
  std::string out = html ? html : "";
  std::free(html);
  return out;
}

// Words too common to tell sections apart; a query of nothing else keeps them.
const std::set<std::string, std::less<>>& common_words() {
  // Built once on first call. The transparent comparator lets `contains` look up without building
  // a key.
  static const std::set<std::string, std::less<>> words = {
      "a",    "an",   "and",  "are",  "as",   "at",   "be",   "by",   "can",  "do",   "does", "for",  "from",
      "how",  "i",    "in",   "is",   "it",   "me",   "my",   "of",   "on",   "or",   "so",   "that", "the",
      "this", "to",   "what", "when", "where", "which", "why", "with", "you",  "your", "there", "get", "we"};
  return words;
}

// The Content-Security-Policy set in `text_answer` allows inline style and nothing else, so all
// styling must live in this string.
constexpr const char* kStyle =
    "body{font:16px/1.55 system-ui,sans-serif;margin:0;color:#222;background:#fafafa}"
    "nav{background:#3b1d4a;padding:.6rem 1.5rem}nav a{color:#fff;margin-right:1.2rem;text-decoration:none}"
    "nav a[aria-current]{text-decoration:underline}main{max-width:46rem;margin:0 auto;padding:1rem 1.5rem 3rem}"
    "h1,h2{color:#3b1d4a}code,pre{background:#eee;border-radius:3px}pre{padding:.6rem;overflow:auto}";

// The title and every nav link are escaped, but `body` is inserted as given, so callers must
// escape their own text. The page whose name equals `current` gets aria-current. The index passes
// "" so that no link is marked unless a page's name is empty.
std::string document(std::string_view title, std::string_view current, std::span<const Page> all, std::string_view body) {
  std::string out = "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  out += html_escape(title);
  out += " · Kinetrix guide</title>\n<style>";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n<nav aria-label=\"Guide\">";
  for (const Page& p : all) {
    out += "<a href=\"/docs/";
    out += html_escape(p.name);
    out += p.name == current ? "\" aria-current=\"page\">" : "\">";
    out += html_escape(title_of(p));
    out += "</a>";
  }
  out += "</nav>\n<main>\n";
  out += body;
  out += "</main>\n</body>\n</html>\n";
  return out;
}

// Every guide response is built here. nosniff stops browsers guessing another content type, and
// the policy blocks scripts and external resources while still allowing inline style.
Response text_answer(std::string type, std::string body) {
  Response r;
  r.content_type = std::move(type);
  r.body = std::move(body);
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.headers.emplace_back("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
  return r;
}

}  // namespace

// Scans lines with no regard to code fences and takes the first one starting "# ".
std::string title_of(const Page& page) {
  for (const auto line : lines_of(page.markdown)) {
    if (line.starts_with("# ")) return std::string(trim(line.substr(2)));
  }
  return std::string(page.name);
}

// Letters are lowercased, and each run of other bytes becomes one "-" between words, never at
// either end. Non-ASCII bytes count as gaps, so "Ünïcode & <Marks>!" becomes "n-code-marks". An
// empty result becomes "section".
std::string anchor_of(std::string_view heading) {
  std::string out;
  bool gap = false;
  for (const char c : heading) {
    const auto u = static_cast<unsigned char>(c);
    const bool word = (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z');
    if (word) {
      if (gap && !out.empty()) out.push_back('-');
      out.push_back(static_cast<char>(u >= 'A' && u <= 'Z' ? u - 'A' + 'a' : u));
      gap = false;
    } else {
      gap = true;
    }
  }
  return out.empty() ? "section" : out;
}

// The first "# " line outside a fence is skipped as the title. Each "## " line outside a fence
// flushes the current section and starts a new one. Every other line, the fence lines included,
// joins the current body.
std::vector<Section> sections_of(const Page& page) {
  std::vector<Section> out;
  Section current{title_of(page), "", ""};
  std::vector<std::string_view> body;
  std::set<std::string> anchors;
  bool fenced = false;
  bool titled = false;
  const auto flush = [&] {
    current.markdown = joined(body);
    // A section is kept if it has text or an anchor. So the leading, anchorless section disappears
    // when nothing precedes the first "## ", but a heading with an empty body stays.
    if (!current.markdown.empty() || !current.anchor.empty()) out.push_back(std::move(current));
    body.clear();
  };
  for (const auto line : lines_of(page.markdown)) {
    if (trim(line).starts_with("```")) fenced = !fenced;
    if (!fenced && !titled && line.starts_with("# ")) {
      titled = true;
      continue;
    }
    if (!fenced && line.starts_with("## ")) {
      flush();
      current = Section{std::string(trim(line.substr(3))), "", ""};
      std::string anchor = anchor_of(current.heading);
      // Suffixes from 2 upward are tried until one is unused, so a second "A heading" becomes
      // "a-heading-2". If a literal "A heading 2" already took that, the next gets "-3".
      for (int n = 2; anchors.contains(anchor); n++) anchor = anchor_of(current.heading) + "-" + std::to_string(n);
      anchors.insert(anchor);
      current.anchor = anchor;
      continue;
    }
    body.push_back(line);
  }
  flush();
  return out;
}

// Words are runs of ASCII letters, lowercased, and digits. Bytes ≥ 0x80 stay inside words so UTF-8
// letters are kept whole, and every other character ends a word. `take` keeps a word of 1–64 bytes
// that is new while fewer than `max_words` are held. That cap applies before common words are
// removed: "a b c d e f g h" with 3 keeps a, b and c, then drops "a".
std::string match_expression(std::string_view query, std::size_t max_words) {
  std::vector<std::string> words;
  std::string word;
  const auto take = [&] {
    if (!word.empty() && word.size() <= 64 && words.size() < max_words &&
        std::find(words.begin(), words.end(), word) == words.end()) {
      words.push_back(word);
    }
    word.clear();
  };
  for (const char c : query) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u >= 0x80) {
      word.push_back(c);
    } else if (u >= 'A' && u <= 'Z') {
      word.push_back(static_cast<char>(u - 'A' + 'a'));
    } else {
      take();
    }
  }
  take();
  std::vector<std::string> kept;
  for (const auto& w : words) {
    if (!common_words().contains(w)) kept.push_back(w);
  }
  // A query made only of common words, such as "the", keeps them so the search still runs.
  if (kept.empty()) kept = words;
  std::string out;
  for (const auto& w : kept) {
    if (!out.empty()) out += " OR ";
    // Joined with OR, so a section matching any one word is found.
    out += '"' + w + '"';  // a word holds no quote, so it is always one term
  }
  return out;
}

// The title becomes the h1, since `sections_of` drops the "# " line. Only sections with an anchor
// get an h2 id. Anchors go in unescaped because `anchor_of` yields only lowercase letters, digits
// and "-".
std::string page_html(const Page& page, std::span<const Page> all) {
  const std::string title = title_of(page);
  std::string body = "<h1>" + html_escape(title) + "</h1>\n";
  for (const Section& s : sections_of(page)) {
    if (!s.anchor.empty()) body += "<h2 id=\"" + s.anchor + "\">" + html_escape(s.heading) + "</h2>\n";
    body += markdown_html(s.markdown);
  }
  return document(title, page.name, all, body);
}

struct Guide::Index {
  // One private in-memory database per Guide, rebuilt at each construction and gone when the Guide
  // is destroyed.
  Db db{":memory:", Db::Mode::ReadWrite};
};

// Title, heading and body are searchable, with porter stemming over unicode61 tokens. Page and
// anchor are stored but not indexed. The one prepared insert is reset after each run so it can be
// rebound for the next section.
Guide::Guide(std::span<const Page> pages) : pages_(pages), index_(std::make_unique<Index>()) {
  Db& db = index_->db;
  db.exec(
      "CREATE VIRTUAL TABLE sections USING fts5("
      "title, heading, body, page UNINDEXED, anchor UNINDEXED, tokenize = 'porter unicode61')");
  Stmt insert = db.prepare("INSERT INTO sections (title, heading, body, page, anchor) VALUES (?1, ?2, ?3, ?4, ?5)");
  for (const Page& page : pages_) {
    const std::string title = title_of(page);
    for (const Section& s : sections_of(page)) {
      insert.bind(1, title).bind(2, s.heading).bind(3, s.markdown).bind(4, page.name).bind(5, s.anchor);
      insert.run();
      insert.reset();
    }
  }
}

Guide::~Guide() = default;

// A linear scan for an exact name. The pointer refers into the span, so it stays valid only while
// that storage lives.
const Page* Guide::find(std::string_view name) const {
  for (const Page& p : pages_) {
    if (p.name == name) return &p;
  }
  return nullptr;
}

// The query is clipped to `kMaxQueryChars` bytes and the limit to `kMaxHits`. An empty expression
// or zero limit returns before the lock. The bm25 weights 2, 4 and 1 apply to title, heading and
// body. bm25 is lower for better rows, so the score is negated and rounded to three places, as in
// -7.12345 → 7.123, and the list runs highest first.
std::vector<Hit> Guide::search(std::string_view query, std::string_view origin, std::size_t limit) const {
  const std::string expression = match_expression(query.substr(0, kMaxQueryChars));
  std::vector<Hit> hits;
  if (expression.empty() || limit == 0) return hits;
  // The cached statement is shared by all calls. It is reset before binding to clear any earlier
  // state, and again after the loop.
  std::lock_guard lock(mutex_);
  // A heading's words count more than the body's; bm25 is lower for closer rows.
  Stmt& find = index_->db.cached(
      "SELECT title, heading, body, page, anchor, bm25(sections, 2.0, 4.0, 1.0) AS rank "
      "FROM sections WHERE sections MATCH ?1 ORDER BY rank LIMIT ?2");
  find.reset();
  find.bind(1, expression).bind(2, static_cast<std::int64_t>(std::min(limit, kMaxHits)));
  while (find.step()) {
    Hit hit;
    hit.title = find.text(0);
    hit.heading = find.text(1);
    hit.text = find.text(2);
    hit.url = std::string(origin) + "/docs/" + find.text(3);
    // The leading section has no anchor, so its address has no fragment.
    if (const std::string anchor = find.text(4); !anchor.empty()) hit.url += "#" + anchor;
    hit.score = std::round(-find.real(5) * 1000.0) / 1000.0;
    hits.push_back(std::move(hit));
  }
  find.reset();
  return hits;
}

// Each handler captures `this`, so the Guide must outlive the router. ".md" is stripped only once
// before lookup, and pages are only ever looked up in the span.
void Guide::add(Router& router) const {
  router.add("GET", "/docs", [this](Request&, Reply reply) {
    std::string body = "<h1>Kinetrix guide</h1>\n<ul>\n";
    for (const Page& p : pages_) {
      body += "<li><a href=\"/docs/" + html_escape(p.name) + "\">" + html_escape(title_of(p)) + "</a></li>\n";
    }
    body += "</ul>\n";
    reply(text_answer("text/html; charset=utf-8", document("Kinetrix guide", "", pages_, body)));
  });
  router.add("GET", "/docs/{page}", [this](Request& request, Reply reply) {
    std::string_view name = request.params.at("page");
    const bool markdown = name.ends_with(".md");
    if (markdown) name.remove_suffix(3);
    const Page* page = find(name);
    if (!page) {
      return reply(Response::error(ApiError(404, "not-found", "There is no guide page at this address; /docs lists them.")));
    }
    if (markdown) return reply(text_answer("text/markdown; charset=utf-8", std::string(page->markdown)));
    reply(text_answer("text/html; charset=utf-8", page_html(*page, pages_)));
  });
}

}  // namespace kinetrix::backend::guide
