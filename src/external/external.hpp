// The allow list of outside addresses: the links the shell hands to the
// system browser (from the navigation guard and from open_external_url).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kinetrix::external {

// True when `url` is on the allow list: either web application origin with
// any path, the three map-data pages exactly, or any https address on the
// maker's apex domain, the two assistants' chat sites or the CAD site.
bool is_allowed(std::string_view url);

// The same with another pair of web application origins (test builds).
bool is_allowed(std::string_view url, const std::vector<std::string>& web_origins);

// A copy with the ASCII letters A to Z lower-cased and every other byte kept.
std::string ascii_lower(std::string_view text);

}  // namespace kinetrix::external
