// Teams: the owner makes, renames and dissolves one; its admins invite
// members, who accept or decline their own invitation; the owner changes
// roles and removes members. Every claims change lands in the members'
// accounts (the next ID token carries it) and in their user documents, in
// the same transaction as the team's documents.
#include "bike_files.hpp"
#include "images.hpp"
#include "rest.hpp"
#include "context.hpp"

namespace kinetrix::backend::rest {

namespace {

// Checked with text_length against the name exactly as sent, spaces included, while kMaxImageUrl
// below is compared with the byte size of the address.
constexpr std::size_t kMaxTeamName = 100;
constexpr std::size_t kMaxImageUrl = 2048;
// Written into each invitation message so the page knows where to answer; they are the accept and
// decline routes registered below, without their "/core/" prefix.
constexpr const char* kAcceptUrl = "team/member/accept";
constexpr const char* kDeclineUrl = "team/member/decline";

// One row of team_invites. The invite route refuses a second open invitation for the same account,
// so at most one row per uid is expected.
struct Invite {
  std::string team_id;
  int permissions = 0;
  std::string message_id;
};

// Reads only the first matching row and resets the cached statement so the next call can bind it
// again; nullopt means the account has no open invitation.
std::optional<Invite> invite_of(Db& db, const std::string& uid) {
  auto& stmt = db.cached("SELECT team_id, permissions, message_id FROM team_invites WHERE uid = ?1");
  stmt.bind(1, uid);
  std::optional<Invite> out;
  if (stmt.step()) out = Invite{stmt.text(0), static_cast<int>(stmt.integer(1)), stmt.text(2)};
  stmt.reset();
  return out;
}

// Deletes by uid alone, whatever the team. Callers that must only touch their own team's
// invitation check invite->team_id first, as the member DELETE route does.
void forget_invite(Db& db, const std::string& uid) {
  auto& stmt = db.cached("DELETE FROM team_invites WHERE uid = ?1");
  stmt.bind(1, uid);
  stmt.run();
}

// Ids are joined into paths as they are, so a team id is always the owner's uid, as set by POST
// /core/team.
std::string team_path(const std::string& team) { return "team-data/" + team; }
std::string member_path(const std::string& team, const std::string& uid) {
  return "team-data/" + team + "/team-members/" + uid;
}
std::string message_path(const std::string& uid, const std::string& id) { return "user-data/" + uid + "/messages/" + id; }

// require checks the type, then the value must lie in 0..2; for example 3 or -1 gives the "must be
// 0 (Viewer)…" error. Every route stores the returned number both in member documents and in
// claims.
int permission_field(const Json& body) {
  const Json& p = require(body, "permissions", Json::value_t::number_integer, "0, 1 or 2");
  if (!p.is_number_integer() || p.get<std::int64_t>() < 0 || p.get<std::int64_t>() > 2) {
    throw invalid_argument("permissions", "must be 0 (Viewer), 1 (Editor) or 2 (Admin)");
  }
  return p.get<int>();
}

// Only errors from normalise_email are renamed to point at "email"; a missing or non-text field
// fails in require_string, outside the try, with its own error.
std::string email_field(const Json& body) {
  const std::string given = require_string(body, "email");
  try {
    return normalise_email(given);
  } catch (const ApiError&) {
    throw invalid_argument("email", "is not a valid e-mail address");
  }
}

// Returned rather than thrown so that callers can write "throw no_team()" and all share one 404.
ApiError no_team() { return ApiError(404, "no-team", "You are not in a team."); }

// A missing or dissolved team gives 404 before ownership is checked. Ownership is simply team_id
// == uid, because a team's id is its owner's uid.
void require_owner(Db& db, const Account& me) {
  if (me.team_id.empty() || !read_doc(db, team_path(me.team_id)).exists) throw no_team();
  if (me.team_id != me.uid) throw ApiError(403, "not-team-owner", "Only the team's owner may do this.");
}

// Copies the account's profile fields as they are now; pending is true while the account has only
// been invited.
Json member_doc(const Account& a, int permissions, bool pending) {
  return Json{{"uid", a.uid},
              {"email", a.email},
              {"display_name", a.display_name},
              {"picture", a.photo_url},
              {"permissions", permissions},
              {"pending", pending}};
}

// The member of the caller's team named by the body's e-mail address.
std::pair<Account, DocSnapshot> member_named(Db& db, const Account& me, const Json& body) {
  // An unknown e-mail and an account with no member document get the same 404. A pending invitee
  // counts as a member here because its document exists.
  const auto account = find_account_by_email(db, email_field(body));
  const auto missing = [] { return ApiError(404, "member-not-found", "No member of your team has that e-mail address."); };
  if (!account) throw missing();
  DocSnapshot doc = read_doc(db, member_path(me.team_id, account->uid));
  if (!doc.exists) throw missing();
  // Checked after the lookups, so the owner's own address yields this 400 only when the owner's
  // member document exists.
  if (account->uid == me.team_id) throw invalid_argument("email", "is the team owner's, whose role stays Admin");
  return {*account, std::move(doc)};
}

}  // namespace

// Queues at most one stored blob name from the first matching row into batch.removed_blobs, then
// deletes every row with that path.
void drop_blob(Db& db, const std::string& path, Batch& batch) {
  auto& find = db.cached("SELECT name FROM blobs WHERE path = ?1");
  find.bind(1, path);
  if (find.step()) batch.removed_blobs.push_back(find.text(0));
  find.reset();
  auto& del = db.cached("DELETE FROM blobs WHERE path = ?1");
  del.bind(1, path);
  del.run();
}

// account is a copy, so the caller's Account keeps its old claims. Leaving a team is written as
// team "", role 0 and owner "". changed_accounts lists the uid so that finish can act on every
// account whose claims changed.
void Routes::set_team_claims(Db& db, Account account, const std::string& team_id, int perm,
                             const std::string& owner_email, Batch& batch) {
  account.team_id = team_id;
  account.team_perm = perm;
  put_account(db, account);
  batch.writes.push_back(set_doc("user-data/" + account.uid,
                                 Json{{"email", account.email},
                                      {"team_id", team_id},
                                      {"team_perm", perm},
                                      {"team_owner", owner_email}},
                                 true));
  batch.changed_accounts.push_back(account.uid);
}

// The order matters: invitations are read before they are deleted, so their inbox messages can be
// removed for each invited uid.
void Routes::dissolve_team(Db& db, const std::string& team_id, Batch& batch) {
  // Invitations of the team go with it, their inbox messages too.
  auto& invites = db.cached("SELECT uid, message_id FROM team_invites WHERE team_id = ?1");
  invites.bind(1, team_id);
  while (invites.step()) batch.writes.push_back(delete_doc(message_path(invites.text(0), invites.text(1))));
  invites.reset();
  auto& forget = db.cached("DELETE FROM team_invites WHERE team_id = ?1");
  forget.bind(1, team_id);
  forget.run();
  // Whoever's claims name the team leaves it.
  auto& members = db.cached("SELECT uid FROM users WHERE json_extract(claims, '$.team_id') = ?1");
  members.bind(1, team_id);
  // uids are collected and the statement is reset before put_account writes to the same users
  // table.
  std::vector<std::string> uids;
  while (members.step()) uids.push_back(members.text(0));
  members.reset();
  for (const auto& uid : uids) {
    // An account that can no longer be found is skipped.
    if (auto account = find_account(db, uid)) set_team_claims(db, *account, "", 0, "", batch);
  }
  // Removes the team's documents, members and pending members included, then its picture.
  for (const auto& path : documents_under(db, team_path(team_id))) batch.writes.push_back(delete_doc(path));
  drop_blob(db, "teamImages/" + team_id, batch);
}

void Routes::add_team(Router& router) {
  // The new team's id is the caller's uid, so an account can own at most one team, and
  // require_owner relies on that equality.
  signed_in(router, "POST", "/core/team", c_.writer(), Access::Verified,
            [this](Request&, Db& db, Reply& reply, const Account& me) {
              // Checked against the account as signed_in loaded it, before the transaction opens.
              if (!me.team_id.empty()) {
                throw ApiError(409, "already-in-team", "You are in a team already; leave it before making another.");
              }
              Transaction tx(db);
              Batch batch;
              const std::string team = me.uid;
              // Left-overs of an earlier team under the same id go first.
              for (const auto& path : documents_under(db, team_path(team))) batch.writes.push_back(delete_doc(path));
              batch.writes.push_back(
                  set_doc(team_path(team), Json{{"team_owner", me.email}, {"name", "Default Team"}, {"imageUrl", ""}}));
              // The owner joins as Admin (2) right away, never pending.
              batch.writes.push_back(set_doc(member_path(team, me.uid), member_doc(me, 2, false)));
              set_team_claims(db, me, team, 2, me.email, batch);
              // Documents, claims and removed invitations all go through the same tx and batch, so
              // a failure part-way writes none of them.
              finish(db, tx, batch);
              reply(Response::json(200, Json{{"teamId", team}}));
            });

  signed_in(router, "PUT", "/core/team", c_.writer(), Access::Verified,
            [this](Request& r, Db& db, Reply& reply, const Account& me) {
              const Json body = parse_json(r.body);
              if (!body.is_object()) throw invalid_argument("body", "must be an object");
              Json change = Json::object();
              if (const auto name = optional_string(body, "name")) {
                // Used only to reject a name made of spaces and tabs; the name is stored
                // untrimmed, so "  Bikes " is kept with its spaces and counted as 8 characters.
                const auto first = name->find_first_not_of(" \t");
                if (first == std::string::npos) throw invalid_argument("name", "is empty");
                if (text_length(*name) > kMaxTeamName) throw invalid_argument("name", "is longer than 100 characters");
                change["name"] = *name;
              }
              if (const auto url = optional_string(body, "imageUrl")) {
                if (url->size() > kMaxImageUrl) throw invalid_argument("imageUrl", "is longer than 2048 bytes");
                // The length is checked on the address as sent, before stored_picture_address
                // validates or converts it.
                change["imageUrl"] = stored_picture_address("imageUrl", *url);
              }
              // A body with only other fields, or none, is refused before any database work.
              if (change.empty()) throw invalid_argument("body", "needs a name or an imageUrl");
              Transaction tx(db);
              // Ownership is checked inside the transaction, so the team cannot vanish between the
              // check and the write.
              require_owner(db, me);
              Batch batch;
              batch.writes.push_back(set_doc(team_path(me.team_id), change, true));
              finish(db, tx, batch);
              reply(Response::json(200, Json::object()));
            });

  signed_in(router, "DELETE", "/core/team", c_.writer(), Access::Verified,
            [this](Request&, Db& db, Reply& reply, const Account& me) {
              Transaction tx(db);
              require_owner(db, me);
              Batch batch;
              dissolve_team(db, me.team_id, batch);
              finish(db, tx, batch);
              reply(Response::json(200, Json::object()));
            });

  // An admin invites an account: a pending member and an inbox message.
  signed_in(router, "POST", "/core/team/member", c_.writer(), Access::Verified,
            [this](Request& r, Db& db, Reply& reply, const Account& me) {
              const Json body = parse_json(r.body);
              const std::string email = email_field(body);
              const int permissions = permission_field(body);
              Transaction tx(db);
              // A caller without a team gets an empty snapshot, which fails the exists test.
              const DocSnapshot team = me.team_id.empty() ? DocSnapshot{} : read_doc(db, team_path(me.team_id));
              if (!team.exists) throw no_team();
              if (me.team_perm != 2) throw ApiError(403, "not-team-admin", "Only the team's admins may invite members.");
              const auto invitee = find_account_by_email(db, email);
              if (!invitee) throw ApiError(404, "user-not-found", "No account has that e-mail address.");
              // Also covers inviting oneself: an Admin's own e-mail gets already-member. An
              // existing pending document means this team has already invited the account.
              if (invitee->team_id == me.team_id || read_doc(db, member_path(me.team_id, invitee->uid)).exists) {
                throw ApiError(409, "already-member", "That account is in your team already, or invited.");
              }
              if (!invitee->team_id.empty()) throw ApiError(409, "already-in-team", "That account is in another team.");
              if (invite_of(db, invitee->uid)) {
                throw ApiError(409, "invitation-pending", "That account has an open invitation to another team.");
              }
              // The invitation row keeps the message id so that answering, removing or dissolving
              // can delete the inbox message too.
              const std::string message_id = random_id(20);
              auto& put = db.cached(
                  "INSERT INTO team_invites(uid, team_id, permissions, message_id, invited_at) VALUES(?1, ?2, ?3, ?4, ?5)");
              put.bind(1, invitee->uid).bind(2, me.team_id).bind(3, std::int64_t{permissions}).bind(4, message_id);
              put.bind(5, now());
              put.run();
              // Falls back to "Default Team" when the team document has no name.
              const std::string team_name = team.data.value("name", std::string("Default Team"));
              const std::string inviter = me.display_name.empty() ? me.email : me.display_name;
              // Both answers carry {"teamId": …}, which accept requires and decline checks when
              // present.
              const std::string data = Json{{"teamId", me.team_id}}.dump();
              Batch batch;
              batch.writes.push_back(set_doc(member_path(me.team_id, invitee->uid), member_doc(*invitee, permissions, true)));
              batch.writes.push_back(set_doc(message_path(invitee->uid, message_id),
                                             Json{{"id", message_id},
                                                  {"msg", inviter + " invited you to join the team \"" + team_name + "\"."},
                                                  {"type", "team_invite"},
                                                  {"acceptURL", kAcceptUrl},
                                                  {"declineURL", kDeclineUrl},
                                                  {"accept_data", data},
                                                  {"decline_data", data}}));
              finish(db, tx, batch);
              reply(Response::json(200, Json::object()));
            });

  // For a pending invitee only the invitation's role changes, so accepting later grants the new
  // role. For a joined member whose claims still name this team, the claims change too.
  signed_in(router, "PATCH", "/core/team/member", c_.writer(), Access::Verified,
            [this](Request& r, Db& db, Reply& reply, const Account& me) {
              const Json body = parse_json(r.body);
              const int permissions = permission_field(body);
              Transaction tx(db);
              require_owner(db, me);
              auto [member, doc] = member_named(db, me, body);
              Batch batch;
              // Merges only the permissions field into the member document.
              batch.writes.push_back(set_doc(doc.path, Json{{"permissions", permissions}}, true));
              if (doc.data.value("pending", false)) {
                auto& stmt = db.cached("UPDATE team_invites SET permissions = ?2 WHERE uid = ?1");
                stmt.bind(1, member.uid).bind(2, std::int64_t{permissions});
                stmt.run();
              } else if (member.team_id == me.team_id) {
                set_team_claims(db, member, me.team_id, permissions, me.email, batch);
              }
              finish(db, tx, batch);
              reply(Response::json(200, Json::object()));
            });

  // The owner removes a member or withdraws an invitation. An invitation to some other team is
  // left alone. Claims are cleared only while they still name this team.
  signed_in(router, "DELETE", "/core/team/member", c_.writer(), Access::Verified,
            [this](Request& r, Db& db, Reply& reply, const Account& me) {
              const Json body = parse_json(r.body);
              Transaction tx(db);
              require_owner(db, me);
              auto [member, doc] = member_named(db, me, body);
              Batch batch;
              batch.writes.push_back(delete_doc(doc.path));
              if (const auto invite = invite_of(db, member.uid); invite && invite->team_id == me.team_id) {
                batch.writes.push_back(delete_doc(message_path(member.uid, invite->message_id)));
                forget_invite(db, member.uid);
              }
              if (member.team_id == me.team_id) set_team_claims(db, member, "", 0, "", batch);
              finish(db, tx, batch);
              reply(Response::json(200, Json::object()));
            });

  // Only one's own invitation can be answered.
  signed_in(router, "POST", "/core/team/member/accept", c_.writer(), Access::Verified,
            [this](Request& r, Db& db, Reply& reply, const Account& me) {
              const Json body = parse_json(r.body);
              const std::string team_id = require_string(body, "teamId");
              Transaction tx(db);
              // The invitation is checked before team membership, so a caller with no invitation
              // gets 404 even while in a team.
              const auto invite = invite_of(db, me.uid);
              if (!invite || invite->team_id != team_id) {
                throw ApiError(404, "invitation-not-found", "You have no invitation to that team.");
              }
              if (!me.team_id.empty()) throw ApiError(409, "already-in-team", "You are in a team already.");
              const DocSnapshot team = read_doc(db, team_path(team_id));
              if (!team.exists) throw ApiError(404, "invitation-not-found", "That team no longer exists.");
              forget_invite(db, me.uid);
              Batch batch;
              // Overwrites the pending document with the current profile and the role stored in
              // the invitation row, not the one in the document.
              batch.writes.push_back(set_doc(member_path(team_id, me.uid), member_doc(me, invite->permissions, false)));
              batch.writes.push_back(delete_doc(message_path(me.uid, invite->message_id)));
              // The owner's e-mail is read from the team document; a missing field gives "".
              set_team_claims(db, me, team_id, invite->permissions, team.data.value("team_owner", std::string()), batch);
              finish(db, tx, batch);
              reply(Response::json(200, Json{{"teamId", team_id}}));
            });

  signed_in(router, "POST", "/core/team/member/decline", c_.writer(), Access::Verified,
            [this](Request& r, Db& db, Reply& reply, const Account& me) {
              // An empty or non-object body is allowed and means "decline whatever is open". A
              // given teamId must match that invitation.
              const Json body = r.body.empty() ? Json::object() : parse_json(r.body);
              const auto team_id = body.is_object() ? optional_string(body, "teamId") : std::nullopt;
              Transaction tx(db);
              const auto invite = invite_of(db, me.uid);
              if (!invite || (team_id && *team_id != invite->team_id)) {
                throw ApiError(404, "invitation-not-found", "You have no open invitation.");
              }
              forget_invite(db, me.uid);
              Batch batch;
              const std::string member = member_path(invite->team_id, me.uid);
              const DocSnapshot doc = read_doc(db, member);
              // Only a still-pending member document is deleted; a joined member's document stays.
              if (doc.exists && doc.data.value("pending", false)) batch.writes.push_back(delete_doc(member));
              batch.writes.push_back(delete_doc(message_path(me.uid, invite->message_id)));
              finish(db, tx, batch);
              reply(Response::json(200, Json::object()));
            });
}

// An owner's account takes the whole team with it, and every member's claims are cleared.
// Otherwise only the caller's member document goes; their own claims die with the users row
// deleted below.
void Routes::remove_account(Db& db, const Account& me, Batch& batch) {
  if (!me.team_id.empty()) {
    if (me.team_id == me.uid) {
      dissolve_team(db, me.team_id, batch);
    } else {
      batch.writes.push_back(delete_doc(member_path(me.team_id, me.uid)));
    }
  }
  // Removes the pending member document from the inviting team. The inbox message lives under
  // user-data and goes with the documents deleted next.
  if (const auto invite = invite_of(db, me.uid)) {
    batch.writes.push_back(delete_doc(member_path(invite->team_id, me.uid)));
    forget_invite(db, me.uid);
  }
  for (const auto& path : documents_under(db, "user-data/" + me.uid)) batch.writes.push_back(delete_doc(path));
  batch.writes.push_back(delete_doc("user-data/" + me.uid));
  for (const char* client : {"solidworks", "fusion"}) {
    // Sync records are matched by the user's e-mail, not the uid, in both CAD clients'
    // collections.
    const Query records = parse_query(Json{{"collection", std::string("sync-data/") + client + "/records"},
                                           {"where", Json::array({{{"field", "user"}, {"value", me.email}}})}});
    for (const auto& doc : run_query(db, records)) batch.writes.push_back(delete_doc(doc.path));
  }
  drop_blob(db, "userImages/" + me.uid, batch);
  // Each statement deletes every row of the account from its table; the users row goes last in
  // this list.
  for (const char* sql : {"DELETE FROM shares WHERE uid = ?1", "DELETE FROM rest_codes WHERE uid = ?1",
                          "DELETE FROM email_codes WHERE uid = ?1", "DELETE FROM refresh_tokens WHERE uid = ?1",
                          "DELETE FROM custom_tokens WHERE uid = ?1", "DELETE FROM users WHERE uid = ?1"}) {
    auto& stmt = db.cached(sql);
    stmt.bind(1, me.uid);
    stmt.run();
  }
  auto& mail = db.cached("DELETE FROM mail WHERE to_addr = ?1");
  mail.bind(1, me.email);
  mail.run();
  // Listed like any claims change, so finish handles the deleted account in the same way.
  batch.changed_accounts.push_back(me.uid);
}

}  // namespace kinetrix::backend::rest
