// The permission authority of the main window: which plug-in operations the
// page may call over the bridge, from which window and from which pages.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kinetrix::config {

// The scheme under which the shell serves its own page, on host "localhost".
inline constexpr std::string_view kPageScheme = "kinetrix";
inline constexpr std::string_view kPageOrigin = "kinetrix://localhost";

// One grant of the table as it is written down, before resolution.
struct Grant {
  std::string key;     // "plugin:<plug-in>|<operation>"
  std::string window;  // the window pattern; "main" for every grant here
};

// The grants the window "main" receives, in the order they are declared: the
// core default sets, the window writes, the plug-ins' default sets and the
// file grants. One key appears twice.
const std::vector<Grant>& declared_grants();

// True when the URL is one of the application's own pages: the page scheme on
// host "localhost", with no user part and no port. No http(s) address is one,
// whatever its host name.
bool is_own_page(std::string_view url);

class PermissionAuthority {
 public:
  // Resolves the declared grants: duplicates collapse into one entry.
  PermissionAuthority();
  explicit PermissionAuthority(const std::vector<Grant>& grants);

  // The resolved keys, ordered.
  std::vector<std::string> keys() const;
  std::size_t size() const { return entries_.size(); }
  bool contains(std::string_view key) const;

  // Nothing when the call may run; otherwise the refusal sentence.
  std::optional<std::string> check(std::string_view key, std::string_view window_label,
                                   std::string_view page_url) const;

 private:
  std::map<std::string, std::set<std::string>, std::less<>> entries_;
};

// The refusal for a call from a page that is not the application's own.
std::string foreign_page_refusal(std::string_view name);

}  // namespace kinetrix::config
