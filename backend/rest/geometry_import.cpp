/*
 * Validates geometry import requests, runs them and answers them. A URL import fetches the page,
 * checks its content type, reads its HTML tables and builds the response. A picture import reads
 * the image into grids, reads tables from them and builds the response. import_url_problem
 * decides, from the text alone, whether an address may be fetched. The route checks the whole
 * request first. It then hands out a queued test answer if one is waiting. Otherwise it draws on
 * the per-user day and minute limiters and runs the import on the slow pool.
 */
#include "geometry_import.hpp"

#include <algorithm>
#include <cctype>

#include "context.hpp"
#include "geometry/geometry.hpp"
#include "rest.hpp"

namespace kinetrix::backend::rest {

namespace {

// Lowers byte by byte through unsigned char, so bytes above 0x7f never reach tolower as negative
// values.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The exact match against the suffix without its dot covers a host that is the suffix itself. With
// ".home.arpa", both "home.arpa" and "x.home.arpa" match, but "xhome.arpa" does not.
bool ends_with_label(const std::string& host, std::string_view suffix) {
  return host == suffix.substr(1) || host.ends_with(suffix);
}

const ApiError kInvalidUrl(400, "import-invalid-url", "Only https addresses of public host names can be imported.");

}  // namespace

// Throws geometry::ImportFailure, or lets fetch_page's failure through, whenever there is no
// usable table. The caller turns that into an API error.
Json import_page(const std::string& url, const FetchSettings& settings) {
  const FetchedPage fetched = fetch_page(url, settings);
  // An empty content type passes. Otherwise the lowered header must equal one of the three names
  // exactly.
  const std::string type = lower(fetched.content_type);
  if (!type.empty() && type != "text/html" && type != "application/xhtml+xml" && type != "text/plain") {
    throw geometry::ImportFailure(422, "import-no-geometry", "The address is not a web page (" + type + ").");
  }
  const auto html = geometry::read_html(fetched.body);
  const auto published = geometry::read_tables(html.grids);
  // Chooses the message by whether the page held no tables at all or only tables that are not
  // geometry tables.
  if (published.variants.empty()) {
    throw geometry::ImportFailure(422, "import-no-geometry",
                                  html.grids.empty() ? "The page has no tables." : "No table on the page is a geometry table.");
  }
  std::vector<std::string> notes;
  // fetched.url is the address after redirects. The response keeps the requested url, and this
  // note records where it led.
  if (fetched.url != url) notes.push_back("The address led to " + fetched.url);
  return geometry::build_response(published, html.text, url, notes);
}

namespace {

// Has no page text or source address to give build_response. The OCR's own doubts are appended to
// those from reading the tables, so the response carries both.
Json import_picture(const std::string& bytes) {
  const auto read = geometry::read_image(bytes);
  auto published = geometry::read_tables(read.grids);
  if (published.variants.empty()) {
    throw geometry::ImportFailure(422, "import-no-geometry", "No geometry table was found in the picture.");
  }
  published.extraction_doubts.insert(published.extraction_doubts.end(), read.doubts.begin(), read.doubts.end());
  return geometry::build_response(published, geometry::PageText{}, std::nullopt,
                                  {"Read from a screenshot; check the numbers against it"});
}

}  // namespace

std::optional<std::string> import_url_problem(std::string_view url) {
  if (url.empty()) return "The address is empty.";
  if (url.size() > kMaxImportUrlLength) return "The address is longer than 2048 characters.";
  for (const unsigned char c : url) {
    // Only 0x21 to 0x7e pass, so spaces, control bytes and any non-ASCII byte are refused before
    // parsing.
    if (c <= 0x20 || c >= 0x7f) return "The address holds spaces or characters outside ASCII.";
  }
  // An address shorter than 8 characters fails here. That return also keeps url.substr(8) below
  // from running past the end.
  const std::string scheme = lower(url.substr(0, std::min<std::size_t>(url.size(), 8)));
  if (scheme != "https://") return "Only https addresses can be imported.";
  std::string_view rest = url.substr(8);
  // The authority ends at the first '/', '?' or '#', or at the end when none is present.
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return "The address may not carry a user name.";
  if (authority.starts_with('[')) return "The address must name a host, not an IP address.";
  std::string host = lower(authority.substr(0, authority.find(':')));
  if (authority.find(':') != std::string_view::npos) {
    const std::string_view port = authority.substr(authority.find(':') + 1);
    // Five digits at most keeps std::stoi in range. The port must then be between 1 and 65535, so
    // "0", "65536" and an empty port after ':' are all refused.
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), ::isdigit) ||
        std::stoi(std::string(port)) > 65535 || std::stoi(std::string(port)) == 0) {
      return "The address has a bad port.";
    }
  }
  // One trailing dot, as in "example.com.", is dropped before the labels are checked.
  if (host.ends_with('.')) host.pop_back();
  if (host.empty() || host.size() > 253) return "The address has no host name.";
  std::size_t start = 0;
  std::string last;
  // Splits the host on dots. Each label must hold 1 to 63 letters, digits or hyphens and must not
  // start or end with a hyphen. `last` keeps the final label for the IP test.
  for (;;) {
    const auto dot = host.find('.', start);
    const std::string label = host.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
      return "The address has a bad host name.";
    }
    for (const char c : label) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return "The address has a bad host name.";
    }
    last = label;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  // A single-label host such as "localhost" or "intranet" has no dot and is refused here.
  if (host.find('.') == std::string::npos) return "The address must name a public host.";
  // A numeric last label is an IPv4 address in one of its notations (1.2.3.4, 0x7f.1, 2130706433).
  if (std::all_of(last.begin(), last.end(), ::isdigit) || (last.starts_with("0x") && last.size() > 2)) {
    return "The address must name a host, not an IP address.";
  }
  for (const std::string_view local : {".localhost", ".local", ".internal", ".home.arpa", ".lan", ".intranet"}) {
    if (ends_with_label(host, local)) return "The address must name a public host.";
  }
  return std::nullopt;
}

// The queue is first-in first-out, and each call locks the mutex. The route's handler and the test
// route share one instance through a shared_ptr.
void CannedImportAnswers::push(CannedImportAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

std::optional<CannedImportAnswer> CannedImportAnswers::take() {
  std::lock_guard lock(mutex_);
  if (answers_.empty()) return std::nullopt;
  auto answer = std::move(answers_.front());
  answers_.pop_front();
  return answer;
}

void CannedImportAnswers::clear() {
  std::lock_guard lock(mutex_);
  answers_.clear();
}

// Needs add_import to have run first, since that is where the three shared pointers are created.
void Routes::reset_test_answers() {
  import_answers_->clear();
  imports_per_minute_->clear();
  imports_per_day_->clear();
}

void Routes::add_import(Router& router) {
  import_answers_ = std::make_shared<CannedImportAnswers>();
  auto answers = import_answers_;
  const auto& o = c_.options();
  // The second argument is the milliseconds per allowed import. For example, import_per_minute = 5
  // gives 60,000 / 5 = 12,000 ms, and the max keeps it at least 1 once the count exceeds the span.
  imports_per_minute_ = std::make_shared<RateLimiter>(o.import_per_minute, std::max<std::int64_t>(1, 60'000 / o.import_per_minute));
  imports_per_day_ = std::make_shared<RateLimiter>(o.import_per_day, std::max<std::int64_t>(1, 86'400'000 / o.import_per_day));
  auto minute = imports_per_minute_, day = imports_per_day_;

  // Settings are built once and copied into the handler. The test port and CA are set only with
  // test_control.
  FetchSettings settings;
  settings.deadline_ms = c_.options().import_deadline_ms;
  if (c_.options().test_control) {
    settings.test_port = c_.options().import_test_port;
    settings.test_ca = c_.options().import_test_ca.string();
  }
  signed_in(router, "POST", kGeometryImportPath, c_.slow(), Access::Verified,
            [this, answers, settings, minute, day](Request& r, Db&, Reply& reply, const Account& me) {
              const Json body = parse_json(r.body);
              if (!body.is_object()) throw invalid_argument("body", "must be a JSON object");
              const std::string source = require_string(body, "source");
              if (source == "url") {
                const auto url = body.find("url");
                // A missing or non-string url gets the same invalid-url answer as a malformed one.
                if (url == body.end() || !url->is_string()) throw kInvalidUrl;
                if (const auto problem = import_url_problem(url->get<std::string>())) {
                  throw ApiError(400, "import-invalid-url", *problem);
                }
              } else if (source == "image") {
                const std::string type = require_string(body, "mediaType");
                if (type != "image/png" && type != "image/jpeg" && type != "image/webp") {
                  throw invalid_argument("mediaType", "must be image/png, image/jpeg or image/webp");
                }
                const std::string data = require_string(body, "data");
                // Bounds the base64 text before decoding: (4,194,304 + 2) / 3 * 4 = 5,592,408
                // characters. The size is checked again after decoding because padding lets this
                // bound admit slightly more bytes.
                if (data.size() > (kMaxImportImageBytes + 2) / 3 * 4) {
                  throw ApiError(413, "body-too-large", "A picture may have at most 4,194,304 bytes.");
                }
                const auto bytes = base64_decode(data);
                if (!bytes || bytes->empty()) throw invalid_argument("data", "must be the picture's bytes in base64");
                if (bytes->size() > kMaxImportImageBytes) {
                  throw ApiError(413, "body-too-large", "A picture may have at most 4,194,304 bytes.");
                }
              } else {
                throw invalid_argument("source", "must be \"url\" or \"image\"");
              }
              // A queued test answer comes after full validation and before any limiter, so it
              // spends no quota.
              if (auto canned = answers->take()) return reply(Response::json(canned->status, canned->body));
              // Each import holds a worker for up to 100 s: a user gets a few
              // at once and a day's worth; a well-formed request counts.
              if (!day->has(me.uid, now())) {
                throw ApiError(429, "import-quota-exceeded", "You have used today's geometry imports. Try again tomorrow.");
              }
              if (!minute->take(me.uid, now())) {
                throw ApiError(429, "import-rate-limited", "Too many geometry imports. Try again in a minute.");
              }
              day->take(me.uid, now());
              try {
                const Json answer = source == "url" ? import_page(body["url"].get<std::string>(), settings)
                                                    : import_picture(*base64_decode(body["data"].get<std::string>()));
                reply(Response::json(200, answer));
              } catch (const geometry::ImportFailure& failure) {
                // Import failures keep their status and code as the API error.
                throw ApiError(failure.status, failure.code, failure.what());
              }
            });

  if (!c_.options().test_control) return;
  // Entries are pushed one by one, so those before a rejected entry stay queued. A status may be
  // left out and then defaults to 200.
  c_.add_test_route(router, "POST", "/__test/import-answers", c_.readers(), [answers](Request& r, Db&, Reply& reply) {
    const Json body = parse_json(r.body);
    const Json& list = require(body, "answers", Json::value_t::array, "an array");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string name = "answers[" + std::to_string(i) + "]";
      if (!list[i].is_object() || !list[i].contains("body")) throw invalid_argument(name, "must be {status?, body}");
      CannedImportAnswer answer;
      if (list[i].contains("status")) {
        const Json& status = list[i]["status"];
        if (!status.is_number_integer() || status.get<int>() < 200 || status.get<int>() > 599) {
          throw invalid_argument(name + ".status", "must be an HTTP status (200 to 599)");
        }
        answer.status = status.get<int>();
      }
      answer.body = list[i]["body"];
      answers->push(std::move(answer));
    }
    reply(Response::json(200, Json::object()));
  });
}

}  // namespace kinetrix::backend::rest
