// The geometry import route ("/import/geometry"). Reading a geometry table
// from a product page or a screenshot needs a vision model that this
// back-end does not have, so a well-formed request answers 503
// "import-not-configured". The request is still checked in full first: the
// address must be an https address of a public host name, the picture one of
// three image types of at most 4 MiB. Nothing is ever fetched.
//
// With --test-control, POST /__test/import-answers queues answers
// ({status?, body}) that the next import calls give instead.
#pragma once

#include <cstddef>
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
