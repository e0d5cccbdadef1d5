// The geometry import route ("/import/geometry"). The request is checked in
// full first: the address must be an https address of a public host name,
// the picture one of three image types of at most 4 MiB. An address is then
// fetched (geometry_fetch.cpp), its HTML tables read; a picture's words are
// read by OCR and set into tables; the tables' numbers are fitted into a
// frame per size and setting (geometry/).
//
// With --test-control, POST /__test/import-answers queues answers
// ({status?, body}) that the next import calls give instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "util.hpp"

namespace kinetrix::backend::rest {

inline constexpr const char* kGeometryImportPath = "/import/geometry";
inline constexpr std::size_t kMaxImportImageBytes = 4'194'304;
inline constexpr std::size_t kMaxImportUrlLength = 2048;
// Base64 of the largest picture plus the JSON around it.
inline constexpr std::size_t kMaxGeometryImportBody = (kMaxImportImageBytes + 2) / 3 * 4 + 16 * 1024;

inline constexpr std::size_t kMaxImportPageBytes = 8 * 1024 * 1024;
inline constexpr int kMaxImportRedirects = 5;

struct FetchSettings {
  int deadline_ms = 100'000;
  std::uint16_t test_port = 0;  // tests: connect to 127.0.0.1 at this port, trusting only test_ca
  std::string test_ca;
};

struct FetchedPage {
  std::string url;  // after redirects
  std::string content_type;
  std::string body;
};

// Fetches an https page; a failure is thrown as geometry::ImportFailure.
FetchedPage fetch_page(const std::string& url, const FetchSettings& settings);

// Fetches the page, reads its geometry tables and fits them: the route's
// answer for an address, or a geometry::ImportFailure.
Json import_page(const std::string& url, const FetchSettings& settings);

// Why an address may not be imported from, or nothing. Only https addresses
// of a dotted host name pass: no user info, no IP address in any notation,
// no local names (localhost, *.localhost, *.local, *.internal, *.home.arpa).
std::optional<std::string> import_url_problem(std::string_view url);

// Answers queued by the test control for the next import calls.
struct CannedImportAnswer {
  int status = 200;
  Json body;
};

class CannedImportAnswers {
 public:
  void push(CannedImportAnswer answer);
  std::optional<CannedImportAnswer> take();
  void clear();

 private:
  std::mutex mutex_;
  std::deque<CannedImportAnswer> answers_;
};

}  // namespace kinetrix::backend::rest
