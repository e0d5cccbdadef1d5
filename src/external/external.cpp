/*
 * Decides whether an outside address may go to the system browser. It checks, in turn, the web
 * application origins, the exact map-data pages, and then https addresses whose host is one of the
 * open hosts.
 */
#include "external.hpp"

#include <array>

#include "auth.hpp"
#include "hosts.hpp"

namespace kinetrix::external {

namespace {

// The three map-data pages, matched whole and case-sensitively.
constexpr std::array<std::string_view, 3> kProviderPages = {hosts::kVectorMapPage, hosts::kTerrainPage, hosts::kOpenMapPage};

// Hosts on which any https address is allowed (no subdomains).
const std::array<std::string, 4>& open_hosts() {
  // Built once, on the first call, and already lower-cased so it can be compared with the
  // lower-cased address.
  static const std::array<std::string, 4> list = {
      ascii_lower(hosts::kMakerHost),
      ascii_lower(hosts::kAssistantHostA),
      ascii_lower(hosts::kAssistantHostB),
      ascii_lower(hosts::kCadHost),
  };
  return list;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool is_allowed(std::string_view url) { return is_allowed(url, auth::default_web_origins()); }

bool is_allowed(std::string_view url, const std::vector<std::string>& web_origins) {
  if (auth::allowed_web_origin(url, web_origins)) return true;
  for (const auto page : kProviderPages) {
    if (url == page) return true;
  }
  if (url.empty()) return false;

  const std::string lower = ascii_lower(url);
  constexpr std::string_view kPrefix = "https://";
  if (!std::string_view(lower).starts_with(kPrefix)) return false;
  const std::string_view rest = std::string_view(lower).substr(kPrefix.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.find('@') != std::string_view::npos) return false;
  const std::string_view host = authority.substr(0, authority.find(':'));
  for (const auto& allowed : open_hosts()) {
    if (host == allowed) return true;
  }
  return false;
}

}  // namespace kinetrix::external
