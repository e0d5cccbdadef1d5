/*
 * Enforces the check-out and read-only rules of bikes on a batch of document changes as a whole.
 * check_bike_locks groups the batch's changes by bike, keyed by library, owner and id. For each
 * bike it takes the listing's before and after from the batch, or the stored listing from the
 * database when only the body is written. It then asks bike_change_allowed whether that move is
 * permitted. The helpers read listing flags and text leniently and strip the access fields, so the
 * rest of a listing can be compared.
 */
#include "bike_access.hpp"

#include <map>

namespace kinetrix::backend {

namespace {

// The listing fields that content_of removes, so a change confined to these counts as a lock or
// check-out change.
constexpr const char* kAccessFields[] = {"isCheckedOut", "checkedOutBy", "isReadOnly"};

// True for boolean true or any nonzero number, and false for a missing document or key or any
// other type. For example, "isReadOnly": 1 counts as set and "isReadOnly": "yes" does not.
bool flag_set(const Json* doc, const char* key) {
  if (!doc || !doc->is_object()) return false;
  const auto it = doc->find(key);
  if (it == doc->end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  return it->is_number() && it->get<double>() != 0;
}

// Returns empty for a missing document or key or a non-string value, so an absent checkedOutBy
// differs from any non-empty caller email.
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

// The pointer is valid only while the optional it points into lives; a missing document gives
// nullptr.
const Json* data_of(const std::optional<Json>& doc) { return doc ? &*doc : nullptr; }

}  // namespace

bool is_bike_document(const std::vector<std::string>& s) {
  // Exactly four segments with a known kind, e.g. team-data/t1/bike-info/b7; segments[1] and
  // segments[3] are not checked.
  return s.size() == 4 && (s[0] == "team-data" || s[0] == "user-data") && (s[2] == "bike-info" || s[2] == "bike-data");
}

// The checks run in this order: a new listing (no before) passes, then another member's check-out
// on a team bike, then the read-only lock. An admin cannot delete a listing another member has
// checked out, because after must be non-null.
bool bike_change_allowed(const Caller& c, bool team, const Json* before, const Json* after, bool body_changed) {
  if (c.trusted || !before) return true;
  if (team && flag_set(before, "isCheckedOut") && text_field(before, "checkedOutBy") != c.email) {
    // Only a team admin may touch another member's check-out, and only to check the bike back in.
    return c.team_perm >= 2 && after && !flag_set(after, "isCheckedOut") &&
           content_of(*before) == content_of(*after) && !body_changed;
  }
  // Unlocking passes because content_of drops isReadOnly. For example, {isReadOnly:true,name:"A"}
  // to {name:"A"} passes, while a change of name to "B" fails.
  if (flag_set(before, "isReadOnly")) {
    if (!after) return true;  // deleting the bike
    return content_of(*before) == content_of(*after) && !body_changed;
  }
  return true;
}

// Bikes are checked in first-seen order, so the error names the earliest path of the first refused
// bike. The Bike entries point into `changes`, which must outlive this call.
void check_bike_locks(const Caller& c, Db& db, const std::vector<Change>& changes) {
  if (c.trusted) return;
  struct Bike {
    const Change* listing = nullptr;
    const Change* body = nullptr;
    const std::string* first_path = nullptr;
    bool team = false;
  };
  std::map<std::string, Bike> bikes;  // "{library}/{owner}/{id}"
  std::vector<std::string> order;
  for (const auto& change : changes) {
    const auto segments = parse_doc_path(change.path).segments;
    if (!is_bike_document(segments)) continue;
    // The kind segment is dropped so a listing and its body share one entry:
    // team-data/t1/bike-data/b7 becomes "team-data/t1/b7".
    const std::string key = segments[0] + "/" + segments[1] + "/" + segments[3];
    auto [it, fresh] = bikes.try_emplace(key);
    if (fresh) {
      order.push_back(key);
      it->second.first_path = &change.path;
      it->second.team = segments[0] == "team-data";
    }
    (segments[2] == "bike-info" ? it->second.listing : it->second.body) = &change;
  }
  for (const auto& key : order) {
    const Bike& bike = bikes.at(key);
    std::optional<Json> stored;
    const Json* before = nullptr;
    const Json* after = nullptr;
    if (bike.listing) {
      before = data_of(bike.listing->before);
      after = data_of(bike.listing->after);
    } else {
      // Rebuilds the listing path from the key: "team-data/t1/b7" becomes "team-data/t1" +
      // "/bike-info" + "/b7". `stored` keeps the data alive behind the pointers.
      const auto slash = key.rfind('/');
      DocSnapshot s = read_doc(db, key.substr(0, slash) + "/bike-info" + key.substr(slash));
      if (s.exists) stored = std::move(s.data);
      // before equals after here, so only body_changed and the stored flags decide.
      before = after = data_of(stored);
    }
    const bool body_changed = bike.body && bike.body->before != bike.body->after;
    if (!bike_change_allowed(c, bike.team, before, after, body_changed)) throw permission_denied(*bike.first_path);
  }
}

}  // namespace kinetrix::backend
