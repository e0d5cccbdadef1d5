#include "navigation.hpp"

#include <string>

namespace kinetrix::navigation {

namespace {

// The origin part of an absolute URL: everything up to the first "/", "?" or
// "#" after "scheme://"; empty when the URL has no authority.
std::string_view origin_of(std::string_view url) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  const auto end = url.find_first_of("/?#", sep + 3);
  return url.substr(0, end);
}

class Guard final : public shell::Plugin {
 public:
  std::string_view name() const override { return "navigation-guard"; }
  bool on_navigation(std::string_view url) override { return decide(url) == Decision::Allow; }
};

}  // namespace

bool is_own_origin(std::string_view url) {
  const std::string_view origin = origin_of(url);
  return origin == "kinetrix://localhost" || origin == "http://kinetrix.localhost" ||
         origin == "https://kinetrix.localhost";
}

Decision decide(std::string_view url) {
  if (is_own_origin(url)) return Decision::Allow;
  if (url.starts_with("about:")) return Decision::Allow;
  return Decision::Block;
}

std::unique_ptr<shell::Plugin> init() { return std::make_unique<Guard>(); }

}  // namespace kinetrix::navigation
