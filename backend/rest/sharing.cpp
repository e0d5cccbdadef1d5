// Bikes handed to other people: sent into another account's inbox, or
// published as a share, a snapshot anyone with its link reads without
// signing in (until its owner revokes it).
#include "bike_files.hpp"
#include "rest.hpp"
#include "context.hpp"

namespace kinetrix::backend::rest {

namespace {

// Accepts exactly 21 ASCII letters or digits. It is checked before any share query and on cursors.
bool valid_share_id(std::string_view id) {
  if (id.size() != kShareIdLength) return false;
  for (const char c : id) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// "2019 Brand Model", for messages and share lists.
std::string bike_title(const Json& bike) {
  // Skips parts that are missing, empty, or neither string nor number; numbers are written as
  // JSON. For example, {"modelYear":2019,"brand":"X"} gives "2019 X". The result is cut to 200
  // characters.
  std::string title;
  for (const char* key : {"modelYear", "brand", "modelName"}) {
    const auto it = bike.find(key);
    if (it == bike.end()) continue;
    const std::string part = it->is_string() ? it->get<std::string>() : it->is_number() ? it->dump() : "";
    if (part.empty()) continue;
    if (!title.empty()) title += ' ';
    title += part;
  }
  return cut_text(title, 200);
}

const Json& bike_field(const Json& body) {
  if (!body.is_object()) throw invalid_argument("body", "must be a JSON object");
  const auto it = body.find("bike");
  if (it == body.end() || !it->is_object()) throw invalid_argument("bike", "must be a bike object");
  return *it;
}

ApiError share_missing() { return ApiError(404, "not-found", "There is no such share."); }

}  // namespace

void Routes::add_sharing(Router& router) {
  signed_in(router, "POST", "/core/utility/bike/send", c_.writer(), Access::Verified,
            [this](Request& r, Db& db, Reply& reply, const Account& me) {
              const Json body = parse_json(r.body);
              const Json& bike = bike_field(body);
              std::string email;
              try {
                email = normalise_email(require_string(body, "email"));
              } catch (const ApiError& e) {
                // An invalid-argument error from require_string passes through unchanged. Any
                // other error from normalisation becomes an invalid e-mail argument.
                if (e.code == "invalid-argument") throw;
                throw invalid_argument("email", "is not a valid e-mail address");
              }
              // The same answer whether an account has the address or takes the
              // bike or not, so sending tells nobody which addresses have accounts.
              if (!sends_by_sender_.take(me.uid, now()) || !sends_by_recipient_.take(email, now())) {
                throw ApiError(429, "rate-limited", "Several bikes were sent recently; try again later.");
              }
              Transaction tx(db);
              const auto to = find_account_by_email(db, email);
              // Delivery fails when there is no account, or when its user-data document has
              // block_ext set to 1 or true, unless both users share a non-empty team.
              const auto delivered = [&] {
                if (!to) return false;
                const DocSnapshot doc = read_doc(db, "user-data/" + to->uid);
                const Json block = doc.exists ? doc.data.value("block_ext", Json(0)) : Json(0);
                const bool blocks = block == Json(1) || block == Json(true);
                return !blocks || (!to->team_id.empty() && to->team_id == me.team_id);
              };
              if (!delivered()) return reply(Response::json(200, Json::object()));
              const std::string id = random_id(20);
              const std::string sender = me.display_name.empty() ? me.email : me.display_name;
              const std::string title = bike_title(bike);
              Batch batch;
              // The bike travels as a JSON string in accept_data inside a message document under
              // the recipient's user-data.
              batch.writes.push_back(set_doc("user-data/" + to->uid + "/messages/" + id,
                                             Json{{"id", id},
                                                  {"msg", sender + " sent you the bike " + (title.empty() ? "without a name" : title) + "."},
                                                  {"type", "send_bike"},
                                                  {"accept_data", bike.dump()}}));
              finish(db, tx, batch);
              reply(Response::json(200, Json::object()));
            });

  signed_in(router, "POST", "/core/share", c_.writer(), Access::Verified,
            [this](Request& r, Db& db, Reply& reply, const Account& me) {
              const Json body = parse_json(r.body);
              const Json& bike = bike_field(body);
              // spring defaults to null and must be an object or null. springSettings defaults to
              // {} and must be an object.
              Json spring = body.value("spring", Json());
              if (!spring.is_null() && !spring.is_object()) throw invalid_argument("spring", "must be an object or null");
              Json settings = body.value("springSettings", Json::object());
              if (!settings.is_object()) throw invalid_argument("springSettings", "must be an object");
              const std::string id = random_id(kShareIdLength);
              // bike_id is empty when the bike has no string id. It is stored cut to 200
              // characters.
              const std::string bike_id = bike.contains("id") && bike["id"].is_string() ? bike["id"].get<std::string>() : "";
              const Json payload{{"bike", bike}, {"spring", spring}, {"springSettings", settings}};
              // Inserts straight into shares on the writer, without a Batch, since shares are not
              // documents with listeners.
              auto& put = db.cached(
                  "INSERT INTO shares(id, uid, bike_id, title, created_at, payload) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
              put.bind(1, id).bind(2, me.uid).bind(3, cut_text(bike_id, 200)).bind(4, bike_title(bike));
              put.bind(5, now()).bind(6, payload.dump());
              put.run();
              reply(Response::json(200, Json{{"id", id}}));
            });

  // Newest first, 20 a page; the cursor names the last row shown.
  signed_in(router, "GET", "/core/share", c_.readers(), Access::Verified,
            [](Request& r, Db& db, Reply& reply, const Account& me) {
              // The cursor is "createdAt_id". The digit part is capped at 18 so std::stoll cannot
              // overflow, and the id must pass valid_share_id.
              const auto cursor = query_value(r.query, "cursor");
              std::int64_t after_time = 0;
              std::string after_id;
              if (cursor && !cursor->empty()) {
                const auto sep = cursor->find('_');
                const std::string digits = cursor->substr(0, sep);
                if (sep == std::string::npos || digits.empty() || digits.size() > 18 ||
                    digits.find_first_not_of("0123456789") != std::string::npos ||
                    !valid_share_id(cursor->substr(sep + 1))) {
                  throw invalid_argument("cursor", "is not a share list cursor (digits, '_' and a share id)");
                }
                after_time = std::stoll(digits);
                after_id = cursor->substr(sep + 1);
              }
              auto& stmt = db.cached(
                  "SELECT id, bike_id, title, created_at FROM shares WHERE uid = ?1 AND "
                  "(?2 = 0 OR created_at < ?3 OR (created_at = ?3 AND id < ?4)) "
                  "ORDER BY created_at DESC, id DESC LIMIT ?5");
              // ?2 is 0 with no cursor, which lists from the newest share. Otherwise rows are kept
              // only if they are strictly older, or the same age with a smaller id, matching the
              // DESC order.
              stmt.bind(1, me.uid).bind(2, std::int64_t{cursor && !cursor->empty()}).bind(3, after_time).bind(4, after_id);
              // Asks for one row more than a page. A 21st row only sets `more`, and the cursor is
              // built from the 20th.
              stmt.bind(5, static_cast<std::int64_t>(kSharePage + 1));
              Json shares = Json::array();
              bool more = false;
              while (stmt.step()) {
                if (shares.size() == kSharePage) {
                  more = true;
                  break;
                }
                shares.push_back(
                    {{"id", stmt.text(0)}, {"bikeId", stmt.text(1)}, {"title", stmt.text(2)}, {"createdAt", stmt.integer(3)}});
              }
              stmt.reset();
              Json next = nullptr;
              if (more) next = std::to_string(shares.back()["createdAt"].get<std::int64_t>()) + "_" +
                               shares.back()["id"].get<std::string>();
              reply(Response::json(200, Json{{"shares", std::move(shares)}, {"nextCursor", std::move(next)}}));
            });

  signed_in(router, "DELETE", "/core/share/{id}", c_.writer(), Access::Verified,
            [](Request& r, Db& db, Reply& reply, const Account& me) {
              auto& stmt = db.cached("DELETE FROM shares WHERE id = ?1 AND uid = ?2");
              stmt.bind(1, r.params["id"]).bind(2, me.uid);
              stmt.run();
              // No change means the share does not exist or belongs to someone else; both get the
              // same 404.
              if (db.changes() == 0) throw share_missing();
              reply(Response::json(200, Json::object()));
            });

  signed_in(router, "DELETE", "/core/share", c_.writer(), Access::Verified,
            [](Request&, Db& db, Reply& reply, const Account& me) {
              auto& stmt = db.cached("DELETE FROM shares WHERE uid = ?1");
              stmt.bind(1, me.uid);
              stmt.run();
              // Answers with the number of rows removed, which may be 0.
              reply(Response::json(200, Json{{"deleted", db.changes()}}));
            });

  open(router, "GET", "/share-model/{id}", c_.readers(), [](Request& r, Db& db, Reply& reply) {
    const std::string id = r.params["id"];
    // A malformed id gets the same 404 as a missing share, without a query.
    if (!valid_share_id(id)) throw share_missing();
    auto& stmt = db.cached("SELECT payload, created_at FROM shares WHERE id = ?1");
    stmt.bind(1, id);
    std::optional<Json> snapshot;
    if (stmt.step()) {
      // A payload that does not parse becomes null and ends in 404. An object payload gets
      // createdAt added before it is sent.
      snapshot = read_json(stmt.text_view(0)).value_or(Json());
      if (snapshot->is_object()) (*snapshot)["createdAt"] = stmt.integer(1);
    }
    stmt.reset();
    if (!snapshot || !snapshot->is_object()) throw share_missing();
    reply(Response::json(200, *snapshot));
  });
}

}  // namespace kinetrix::backend::rest
