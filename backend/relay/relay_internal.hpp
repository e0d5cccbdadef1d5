// Helpers the relay's approval routes and its MCP endpoint share.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http.hpp"

namespace kinetrix::backend::relay::internal {

// Equal texts of equal length, compared in constant time.
bool same_secret(std::string_view a, std::string_view b);
// Only A-Z, a-z, 0-9, '-', '_' (and '.', '~' for a PKCE verifier).
bool base64url_text(std::string_view text, bool verifier);
std::string url_encode(std::string_view text);
// Fields as an application/x-www-form-urlencoded body or query.
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields);
Response redirect(const std::string& location);
std::string with_query(const std::string& uri, const std::string& query);
std::string host_of(std::string_view uri);

}  // namespace kinetrix::backend::relay::internal
