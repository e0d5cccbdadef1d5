#include "bike_access.hpp"

namespace kinetrix::backend {

namespace {

constexpr const char* kAccessFields[] = {"isCheckedOut", "checkedOutBy", "isReadOnly"};

bool flag_set(const Json* doc, const char* key) {
  if (!doc || !doc->is_object()) return false;
  const auto it = doc->find(key);
  if (it == doc->end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  return it->is_number() && it->get<double>() != 0;
}

std::string text_field(const Json* doc, const char* key) {
  if (!doc || !doc->is_object()) return {};
  const auto it = doc->find(key);
  return it != doc->end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The document without its lock and check-out fields.
Json content_of(const Json& doc) {
  Json out = doc;
  if (out.is_object()) {
    for (const char* key : kAccessFields) out.erase(key);
  }
  return out;
}

}  // namespace

bool is_bike_document(const std::vector<std::string>& s) {
  return s.size() == 4 && (s[0] == "team-data" || s[0] == "user-data") && (s[2] == "bike-info" || s[2] == "bike-data");
}

bool bike_write_allowed(const Caller& c, const std::vector<std::string>& s, const Json* before, const Json* after) {
  if (c.trusted || !is_bike_document(s) || !before) return true;
  if (s[0] == "team-data" && flag_set(before, "isCheckedOut")) {
    const std::string holder = text_field(before, "checkedOutBy");
    if (holder != c.email) {
      // Only a team admin may touch another member's check-out, and only to check the bike back in.
      return c.team_perm >= 2 && after && !flag_set(after, "isCheckedOut") && content_of(*before) == content_of(*after);
    }
  }
  if (after && flag_set(before, "isReadOnly")) {
    return content_of(*before) == content_of(*after);
  }
  return true;
}

}  // namespace kinetrix::backend
