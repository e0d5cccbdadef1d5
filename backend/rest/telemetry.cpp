// What the page tells the back-end about itself (usage events and error
// reports, kept in the database, the newest few thousand), CAD sync codes,
// and the CAD partner's routes, which this back-end has no partner for.
#include <sodium.h>

#include <algorithm>
#include <set>

#include "bike_files.hpp"
#include "rest.hpp"
#include "context.hpp"

namespace kinetrix::backend::rest {

namespace {

// Only these names are accepted in "name". Only cta_clicked, load-bike and run-optimize may carry
// props; every other event must send none or an empty object.
const std::set<std::string> kEventNames = {"pageview",        "cta_clicked",   "login",
                                           "login-desktop",   "load-bike",     "run-optimize",
                                           "init-cad-sync",   "init-onshape-sync", "load-spring"};

// `object[key]` as text of min to max characters; `name` is how errors call it.
void text_field(const Json& object, const char* key, std::size_t min, std::size_t max, bool required,
                const std::string& name) {
  // An absent optional field passes. A present one must be text whose text_length is within
  // min..max; for example a 513-character "path" is refused, and min 0 allows "".
  const auto it = object.find(key);
  if (it == object.end()) {
    if (required) throw invalid_argument(name, "is missing");
    return;
  }
  if (!it->is_string()) throw invalid_argument(name, "must be text");
  const std::size_t length = text_length(it->get<std::string>());
  if (length < min || length > max) {
    throw invalid_argument(name, "must have " + std::to_string(min) + " to " + std::to_string(max) + " characters");
  }
}

void one_of(const Json& object, const char* key, std::initializer_list<const char*> allowed, bool required,
            const std::string& name) {
  // Compares the JSON value with each text, so a number or other non-string never matches. The
  // error then lists every choice, as in: must be one of "saved", "shared", "import".
  const auto it = object.find(key);
  if (it == object.end()) {
    if (required) throw invalid_argument(name, "is missing");
    return;
  }
  for (const char* a : allowed) {
    if (*it == a) return;
  }
  std::string list;
  for (const char* a : allowed) list += (list.empty() ? "" : ", ") + std::string("\"") + a + "\"";
  throw invalid_argument(name, "must be one of " + list);
}

// A usage event as the page sends it; unknown fields are refused.
void check_event(const Json& event) {
  if (!event.is_object()) throw invalid_argument("body", "must be a JSON object");
  static const std::set<std::string> fields = {"name", "props", "path", "source", "screen", "language",
                                               "referrerDomain", "utmSource", "utmMedium", "utmCampaign"};
  // Unknown top-level keys are refused before anything else is checked, so the error names the
  // first such key in the object's order.
  for (const auto& [key, value] : event.items()) {
    if (!fields.contains(key)) throw invalid_argument(key, "is not a field of a usage event");
  }
  const auto name = event.find("name");
  if (name == event.end() || !name->is_string() || !kEventNames.contains(name->get<std::string>())) {
    throw invalid_argument("name", "is not a usage event name");
  }
  const std::string n = name->get<std::string>();
  // Absent props are treated as an empty object, so they pass for every name.
  const Json props = event.value("props", Json::object());
  if (!props.is_object()) throw invalid_argument("props", "must be an object");
  const auto only = [&](std::initializer_list<const char*> keys) {
    for (const auto& item : props.items()) {
      const std::string& key = item.key();
      if (std::find_if(keys.begin(), keys.end(), [&](const char* k) { return key == k; }) == keys.end()) {
        throw invalid_argument("props." + key, "is not a property of \"" + n + "\"");
      }
    }
  };
  if (n == "cta_clicked") {
    only({"cta"});
    text_field(props, "cta", 1, 64, true, "props.cta");
  } else if (n == "load-bike") {
    only({"source"});
    one_of(props, "source", {"saved", "shared", "import"}, false, "props.source");
  } else if (n == "run-optimize") {
    only({"outcome"});
    one_of(props, "outcome", {"success", "error"}, true, "props.outcome");
  } else {
    only({});
  }
  text_field(event, "path", 1, 512, true, "path");
  one_of(event, "source", {"landing", "web", "desktop"}, true, "source");
  one_of(event, "screen", {"xs", "sm", "md", "lg", "xl"}, false, "screen");
  // A non-string language is treated as "" and refused. "en" and "fil" pass; "EN" and "e1" do not.
  if (event.contains("language")) {
    const Json& l = event["language"];
    const std::string text = l.is_string() ? l.get<std::string>() : "";
    if (text.size() < 2 || text.size() > 3 || text.find_first_not_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) {
      throw invalid_argument("language", "must be 2 or 3 lower-case letters");
    }
  }
  text_field(event, "referrerDomain", 0, 253, false, "referrerDomain");
  for (const char* key : {"utmSource", "utmMedium", "utmCampaign"}) text_field(event, key, 0, 128, false, key);
}

// Only the id, transaction and level are checked; every other field is kept as sent.
void check_report(const Json& report) {
  if (!report.is_object()) throw invalid_argument("body", "must be a JSON object");
  const auto id = report.find("event_id");
  if (id == report.end() || !id->is_string() || id->get<std::string>().size() != 32 ||
      id->get<std::string>().find_first_not_of("0123456789abcdef") != std::string::npos) {
    throw invalid_argument("event_id", "must be 32 lower-case hexadecimal digits");
  }
  text_field(report, "transaction", 1, 200, true, "transaction");
  one_of(report, "level", {"fatal", "error", "warning", "info", "debug", "log"}, true, "level");
}

// table is spliced into the SQL. The two callers pass usage_events, whose column is event, or
// error_reports, whose column is report. who is empty for callers who are not signed in, and that
// row's uid is NULL.
void keep(Db& db, const char* table, const std::optional<Account>& who, std::int64_t at, const std::string& text,
          std::size_t kept) {
  auto& put = db.cached(std::string("INSERT INTO ") + table + "(uid, at, " +
                        (std::string_view(table) == "usage_events" ? "event" : "report") + ") VALUES(?1, ?2, ?3)");
  if (who) {
    put.bind(1, who->uid);
  } else {
    put.bind_null(1);
  }
  put.bind(2, at).bind(3, text);
  put.run();
  // Deletes every id at or below max(id) - kept; with kept 5000 and max id 12000, ids up to 7000
  // go, so at most kept rows remain.
  auto& prune = db.cached(std::string("DELETE FROM ") + table + " WHERE id <= (SELECT max(id) FROM " + table + ") - ?1");
  prune.bind(1, static_cast<std::int64_t>(kept));
  prune.run();
}

// sizeof minus 1 leaves out the terminating NUL, so randombytes_uniform picks evenly among the 32
// letters; 8 picks give 32^8 = 2^40 codes.
constexpr char kCadAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";  // nothing that reads as another character

}  // namespace

void Routes::add_telemetry(Router& router) {
  // The caller is optional, so anonymous events are kept too. The reply is 204 with no body and no
  // content type.
  open(router, "POST", "/core/info", c_.writer(), [this](Request& r, Db& db, Reply& reply) {
    const auto who = optional_caller(db, r);
    const Json event = parse_json(r.body);
    check_event(event);
    keep(db, "usage_events", who, now(), event.dump(), kKeptUsageEvents);
    Response done;
    done.status = 204;
    done.content_type.clear();
    reply(std::move(done));
  });

  // Error reports of the page's reporter, forwarded here whole.
  open(router, "POST", "/core/unblock", c_.writer(), [this](Request& r, Db& db, Reply& reply) {
    // The size is checked before rate limiting and parsing.
    if (r.body.size() > kMaxErrorReportBytes) {
      throw ApiError(413, "body-too-large", "An error report may have at most 64 KiB.");
    }
    // Both limiters must give a token: one per address group, one shared by all callers under the
    // key "". If the first refuses, the second is not tried.
    if (!reports_by_address_.take(address_group(r.remote), now()) || !reports_overall_.take("", now())) {
      throw ApiError(429, "rate-limited", "Too many error reports; try again later.");
    }
    const auto who = optional_caller(db, r);
    const Json report = parse_json(r.body);
    check_report(report);
    keep(db, "error_reports", who, now(), report.dump(), kKeptErrorReports);
    // The reply echoes the checked event_id.
    reply(Response::json(200, Json{{"id", report["event_id"]}}));
  });
}

void Routes::add_cad(Router& router) {
  // A code a CAD program's add-in takes once, within three minutes, to link the bike.
  signed_in(router, "POST", "/core/cadsync/otp", c_.writer(), Access::Verified,
            [this](Request& r, Db& db, Reply& reply, const Account& me) {
              const Json body = parse_json(r.body);
              const std::string bike_id = require_string(body, "bikeId");
              // A bikeId without '/' cannot reach past the bike-info collection in the path built
              // below.
              if (bike_id.empty() || bike_id.size() > 128 || bike_id.find('/') != std::string::npos) {
                throw invalid_argument("bikeId", "must be 1 to 128 characters without '/'");
              }
              const Json& database = require(body, "database", Json::value_t::number_integer, "1 or 2");
              std::string library;
              if (database == Json(1)) {
                library = "user-data/" + me.uid;
              } else if (database == Json(2)) {
                // A caller without a team leaves library empty, which gives the same 404 as a
                // missing bike.
                if (!me.team_id.empty()) library = "team-data/" + me.team_id;
              } else {
                throw invalid_argument("database", "must be 1 (private) or 2 (team)");
              }
              if (library.empty() || !read_doc(db, library + "/bike-info/" + bike_id).exists) {
                throw ApiError(404, "bike-not-found", "There is no such bike in that library.");
              }
              std::string code(8, '\0');
              for (auto& c : code) c = kCadAlphabet[randombytes_uniform(sizeof(kCadAlphabet) - 1)];
              auto& put = db.cached(
                  "INSERT OR REPLACE INTO rest_codes(hash, kind, uid, data, expires_at) VALUES(?1, 'cad', ?2, ?3, ?4)");
              // Only keyed_hash(code) is stored, and INSERT OR REPLACE overwrites any row with the
              // same hash. The data points at bike-data, while existence was checked on bike-info.
              put.bind(1, keyed_hash(code)).bind(2, me.uid);
              put.bind(3, Json{{"bikeDocPath", library + "/bike-data/" + bike_id}, {"database", database}}.dump());
              put.bind(4, now() + kCadCodeLifetimeMs);
              put.run();
              // The plain code is returned once, as a JSON string; it is never stored.
              reply(Response::json(200, Json(code)));
            });

  // Added with router.add rather than signed_in, so these routes answer 503 to every caller
  // without checking sign-in.
  const auto not_configured = [](Request&, Reply reply) {
    reply(Response::error(
        ApiError(503, "onshape-not-configured", "This back-end is not linked with an online CAD service.")));
  };
  router.add("POST", "/core/onshape/oauth/init", not_configured);
  router.add("POST", "/core/onshape/oauth/complete", not_configured);
  router.add("GET", "/core/onshape/status", not_configured);
  router.add("POST", "/core/onshape/sync", not_configured);
  router.add("POST", "/core/onshape/sketch", not_configured);
}

}  // namespace kinetrix::backend::rest
