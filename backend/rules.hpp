// Who may read and write which documents. Decided from the caller's current
// claims (as stored, not as a possibly older token carries them) and, for
// writes, from the document before and after.
//
//   user-data/{uid}                 that user; its team fields only by the back-end
//   user-data/{uid}/messages/{id}   that user reads and deletes; written by the back-end
//   user-data/{uid}/**              that user
//   team-data/{team}                members read; written by the back-end
//   team-data/{team}/team-members/* members read; written by the back-end
//   team-data/{team}/{sub}/**       members read; members with team_perm >= 1 write
//   app-data/public-data/**         every signed-in user reads; app_admin writes
//   sync-data/{client}/records/{id} only where the record's `user` is the caller's e-mail
//   anything else                   nobody
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "documents.hpp"
#include "util.hpp"

namespace kinetrix::backend {

struct Caller {
  std::string uid;
  std::string email;
  std::string team_id;
  int team_perm = 0;  // 0 viewer, 1 editor, 2 admin
  bool app_admin = false;
  bool trusted = false;  // the back-end itself (test control, its own routes)

  static Caller backend() {
    Caller c;
    c.trusted = true;
    return c;
  }
};

// The fields of the user document that only the back-end writes.
inline constexpr std::string_view kTeamFields[] = {"team_id", "team_perm", "team_owner"};

// Reading one document; `data` is the document (nullptr when missing).
bool may_read(const Caller& caller, const std::vector<std::string>& doc_segments, const Json* data);

// A write of one document from `before` to `after` (nullptr: missing / deleted).
bool may_write(const Caller& caller, const std::vector<std::string>& doc_segments, const Json* before,
               const Json* after);

// A query of a collection: allowed only when every document it could answer
// is one the caller may read.
bool may_query(const Caller& caller, const Query& query);

// The same as errors: permission-denied naming the path.
void check_read(const Caller& caller, const DocPath& path, const Json* data);
void check_write(const Caller& caller, const DocPath& path, const Json* before, const Json* after);
void check_query(const Caller& caller, const Query& query);

ApiError permission_denied(std::string_view path);

// userImages/{uid}: that user; teamImages/{team}: the team's admins.
bool may_upload_image(const Caller& caller, std::string_view bucket, std::string_view id);

}  // namespace kinetrix::backend
