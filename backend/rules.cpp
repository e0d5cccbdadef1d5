/*
 * Decides, per caller, which document paths may be read, written or queried, using the path's
 * segments and, where needed, the stored or new data. Every may_* check returns true at once for a
 * trusted caller and false for one without a uid; after that, the first segment picks the rule.
 * The check_* wrappers turn a false into a 403 permission-denied naming the path, and
 * may_upload_image applies the same idea to the two image buckets.
 */
#include "rules.hpp"

namespace kinetrix::backend {

namespace {

using Segments = std::vector<std::string>;

// A caller with an empty team id never matches, even against an empty team segment.
bool is_member(const Caller& c, const std::string& team) { return !c.team_id.empty() && c.team_id == team; }

const Json* field(const Json* doc, std::string_view key) {
  if (!doc || !doc->is_object()) return nullptr;
  const auto it = doc->find(key);
  return it == doc->end() ? nullptr : &*it;
}

// A field missing on both sides counts as the same and one missing on only one side as different;
// a document that is not an object counts as missing.
bool same_field(const Json* a, const Json* b, std::string_view key) {
  const Json* x = field(a, key);
  const Json* y = field(b, key);
  if (!x || !y) return x == y;
  return *x == *y;
}

bool record_belongs(const Caller& c, const Json* doc) {
  const Json* user = field(doc, "user");
  // An empty caller e-mail never matches, even a record whose user field is empty.
  return user && user->is_string() && !c.email.empty() && user->get_ref<const std::string&>() == c.email;
}

bool is_sync_record(const Segments& s) { return s.size() == 4 && s[0] == "sync-data" && s[2] == "records"; }
bool is_public(const Segments& s) { return s.size() >= 3 && s[0] == "app-data" && s[1] == "public-data"; }

}  // namespace

bool may_read(const Caller& c, const Segments& s, const Json* data) {
  if (c.trusted) return true;
  if (c.uid.empty() || s.size() < 2) return false;
  if (s[0] == "user-data") return s[1] == c.uid;
  if (s[0] == "team-data") return is_member(c, s[1]);
  if (is_public(s)) return true;
  if (is_sync_record(s)) return record_belongs(c, data);
  return false;
}

bool may_write(const Caller& c, const Segments& s, const Json* before, const Json* after) {
  if (c.trusted) return true;
  if (c.uid.empty() || s.size() < 2) return false;
  if (s[0] == "user-data") {
    if (s[1] != c.uid) return false;
    // For the user document itself, any write, creation included, passes only if the kTeamFields
    // keep their values; a creation that carries team_perm, for example, is refused.
    if (s.size() == 2) {
      for (const auto key : kTeamFields) {
        if (!same_field(before, after, key)) return false;
      }
      return true;
    }
    if (s.size() == 4 && s[2] == "messages") return after == nullptr;  // the inbox: deleting only
    return true;
  }
  if (s[0] == "team-data") {
    // Testing the size first keeps s[2] in range; the team root and its member list are written
    // only by a trusted caller.
    if (s.size() == 2 || s[2] == "team-members") return false;
    return is_member(c, s[1]) && c.team_perm >= 1;
  }
  if (is_public(s)) return c.app_admin;
  if (is_sync_record(s)) {
    // Both sides must belong to the caller: a creation checks after, a deletion before and an
    // update both, so a record cannot be handed over to another e-mail.
    return (!before || record_belongs(c, before)) && (!after || record_belongs(c, after));
  }
  return false;
}

bool may_query(const Caller& c, const Query& q) {
  if (c.trusted) return true;
  const Segments& s = q.collection.segments;
  if (c.uid.empty() || s.size() < 3) return false;  // a top-level collection mixes owners
  if (s[0] == "user-data") return s[1] == c.uid;
  if (s[0] == "team-data") return is_member(c, s[1]);
  if (s.size() >= 3 && s[0] == "app-data" && s[1] == "public-data") return true;
  // A records query passes only when one of its filters names the single field user with the
  // caller's e-mail as its value.
  if (s.size() == 3 && s[0] == "sync-data" && s[2] == "records") {
    for (const auto& f : q.filters) {
      if (f.field.size() == 1 && f.field[0] == "user" && f.value.is_string() && !c.email.empty() &&
          f.value.get_ref<const std::string&>() == c.email) {
        return true;
      }
    }
  }
  return false;
}

ApiError permission_denied(std::string_view path) {
  return ApiError(403, "permission-denied", "Missing or insufficient permissions for " + std::string(path) + ".");
}

void check_read(const Caller& c, const DocPath& path, const Json* data) {
  if (!may_read(c, path.segments, data)) throw permission_denied(path.text);
}

void check_write(const Caller& c, const DocPath& path, const Json* before, const Json* after) {
  if (!may_write(c, path.segments, before, after)) throw permission_denied(path.text);
}

void check_query(const Caller& c, const Query& q) {
  if (!may_query(c, q)) throw permission_denied(q.collection.text);
}

bool may_upload_image(const Caller& c, std::string_view bucket, std::string_view id) {
  if (c.trusted) return true;
  if (c.uid.empty()) return false;
  if (bucket == "userImages") return id == c.uid;
  // Team images need team_perm 2, the admin level in Caller.
  if (bucket == "teamImages") return !c.team_id.empty() && id == c.team_id && c.team_perm >= 2;
  return false;
}

}  // namespace kinetrix::backend
