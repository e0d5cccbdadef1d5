// The test control of a back-end started with --test-control: routes under
// /__test/ that reset it, seed accounts, documents and pictures, mint custom
// tokens, inject faults, move the clock, and show the request log, the
// outbox and the number of listeners. Each call carries the header
// X-Test-Control with the token the back-end wrote into its data folder.
#include <sodium.h>

#include "images.hpp"
#include "relay/relay.hpp"
#include "rest/rest.hpp"
#include "service.hpp"
#include "store.hpp"

namespace kinetrix::backend {

namespace {

// Builds one Fault from a client object. Each error names the field as name plus the key, for
// example "faults[2].status". Keys that are left out keep the values of a default Fault: code and
// message fall back to f.code and f.message.
Fault read_fault(const Json& j, const std::string& name) {
  if (!j.is_object()) throw invalid_argument(name, "must be an object");
  Fault f;
  f.path = require_string(j, "path");
  f.method = optional_string(j, "method").value_or("");
  if (j.contains("status")) {
    // The type is checked first, so get<int>() is only reached on an integer.
    if (!j["status"].is_number_integer() || j["status"].get<int>() < 400 || j["status"].get<int>() > 599) {
      throw invalid_argument(name + ".status", "must be an HTTP error status (400 to 599)");
    }
    f.status = j["status"].get<int>();
  }
  f.code = optional_string(j, "code").value_or(f.code);
  f.message = optional_string(j, "message").value_or(f.message);
  if (j.contains("delayMs")) {
    // The delay may be from 0 to 600000 milliseconds, that is, up to ten minutes.
    if (!j["delayMs"].is_number_integer() || j["delayMs"].get<int>() < 0 || j["delayMs"].get<int>() > 600'000) {
      throw invalid_argument(name + ".delayMs", "must be 0 to 600000");
    }
    f.delay_ms = j["delayMs"].get<int>();
  }
  f.unavailable = optional_bool(j, "unavailable", false);
  f.uid = optional_string(j, "uid").value_or("");
  // Only a delay: the request is then served as usual.
  f.answer = f.unavailable || j.contains("status") || j.contains("code") || !j.contains("delayMs");
  if (j.contains("times")) {
    // When times is given it must be at least 1. Without it, f.times keeps the default of Fault.
    if (!j["times"].is_number_integer() || j["times"].get<int>() < 1) throw invalid_argument(name + ".times", "must be 1 or more");
    f.times = j["times"].get<int>();
  }
  return f;
}

// Echoes the fields for GET /__test/faults. answer is not included, because it follows from the
// others.
Json fault_json(const Fault& f) {
  return Json{{"path", f.path},         {"method", f.method},   {"status", f.status},
              {"code", f.code},         {"message", f.message}, {"delayMs", f.delay_ms},
              {"unavailable", f.unavailable}, {"times", f.times}, {"uid", f.uid}};
}

}  // namespace

// Creates or updates the account for one seed item. The uid comes from the item, else from the
// account that already holds the email, else from random_id(28). Fields the item doesn't name keep
// their stored values.
Account Service::seed_user(Db& db, const Json& item, std::size_t index) {
  const std::string name = "users[" + std::to_string(index) + "]";
  if (!item.is_object()) throw invalid_argument(name, "must be an object");
  const std::string email = normalise_email(require_string(item, "email"));
  auto uid = optional_string(item, "uid");
  // The uid ends up in document paths such as "user-data/" + uid, which is why it may not contain
  // '/'.
  if (uid && (uid->empty() || uid->size() > 128 || uid->find('/') != std::string::npos)) {
    throw invalid_argument(name + ".uid", "must be 1 to 128 characters without '/'");
  }
  const auto by_email = find_account_by_email(db, email);
  if (!uid) uid = by_email ? by_email->uid : random_id(28);
  // An email owned by another uid is refused, so seeding never moves an email from one account to
  // another.
  if (by_email && by_email->uid != *uid) throw invalid_argument(name + ".email", "belongs to another account");
  Account a = find_account(db, *uid).value_or(Account{});
  // find_account finds nothing for a new uid, so the default Account has an empty uid. Only in
  // that case is created_at taken from the clock.
  const bool fresh = a.uid.empty();
  a.uid = *uid;
  a.email = email;
  if (fresh) a.created_at = clock_.now_ms();
  if (auto v = optional_string(item, "displayName")) a.display_name = *v;
  if (auto v = optional_string(item, "photoURL")) a.photo_url = *v;
  if (auto v = optional_string(item, "password")) {
    check_password(*v);
    a.password_hash = hash_password(*v);
  }
  // optional_bool falls back to the current value, so an item without the key keeps the stored
  // flag.
  a.email_verified = optional_bool(item, "emailVerified", a.email_verified);
  a.disabled = optional_bool(item, "disabled", a.disabled);
  if (item.contains("createdAt")) {
    if (!item["createdAt"].is_number_integer()) throw invalid_argument(name + ".createdAt", "must be milliseconds");
    a.created_at = item["createdAt"].get<std::int64_t>();
  }
  // claims replace all the team fields. They are cleared first, so claims without team_id leave
  // the account with no team rather than the old one.
  if (item.contains("claims")) {
    a.team_id.clear();
    a.team_perm = 0;
    a.app_admin = false;
    read_claims(item["claims"], a, name + ".claims");
  }
  put_account(db, a);
  return a;
}

// The header length is compared first because sodium_memcmp needs two buffers of the same size.
// sodium_memcmp then takes the same time wherever the bytes differ. A missing or wrong token gets
// 401 before any work is queued on the pool.
void Service::add_test_route(Router& router, const char* method, const std::string& path, WorkerPool& pool,
                             Step step) {
  router.add(method, path, [this, &pool, step = std::move(step)](Request& req, Reply reply) {
    const std::string_view given = req.header("x-test-control");
    if (given.size() != test_token_.size() ||
        sodium_memcmp(given.data(), test_token_.data(), test_token_.size()) != 0) {
      return reply(Response::error(ApiError(401, "unauthenticated", "The test-control token is missing or wrong.")));
    }
    on(pool, std::move(req), std::move(reply), step);
  });
}

void Service::add_test_routes() {
  // Every test route checks the token first, then runs on the given pool.
  const auto route = [this](const char* method, const char* path, WorkerPool* pool, Step step) {
    // A null pool means the writer pool. The routes that pass readers_ don't write through the Db
    // they are given.
    add_test_route(router_, method, path, pool ? *pool : *writer_, std::move(step));
  };
  const auto ok = [](Reply& reply, Json body = Json::object()) { reply(Response::json(200, body)); };

  // Empties every table in the database and then the in-memory state: blob files, the hub, open
  // sockets, limits, faults, the request log and the clock.
  route("POST", "/__test/reset", nullptr, [this, ok](Request&, Db& db, Reply& reply) {
    wipe(db);
    rest::Routes::wipe(db);
    rest_->reset_test_answers();
    relay::Relay::wipe(db);
    std::error_code ec;
    // Passing ec means an error just ends the loop, so a missing blobs folder does not fail the
    // reset.
    for (const auto& entry : std::filesystem::directory_iterator(folder_->blobs(), ec)) {
      std::filesystem::remove(entry.path(), ec);
    }
    hub_->clear();
    deliver({});
    // close_sockets is queued with transport_.post rather than called from this worker.
    transport_.post([this] { transport_.close_sockets(); });
    sign_in_by_address_.clear();
    password_guard_.clear();
    rest_->reset_limits();
    {
      // faults_ and request_log_ are guarded by state_mutex_, and every route in this file takes
      // the mutex before touching either.
      std::lock_guard lock(state_mutex_);
      faults_.clear();
      request_log_.clear();
    }
    clock_.reset();
    ok(reply);
  });

  // All accounts are seeded in one transaction, so a bad item at index i rolls back the items
  // before it. User documents go through commit only after that transaction ends, and
  // account_changed runs for each uid after both.
  route("POST", "/__test/users", nullptr, [this, ok](Request& r, Db& db, Reply& reply) {
    const Json body = parse_json(r.body);
    const Json& users = require(body, "users", Json::value_t::array, "an array");
    Json out = Json::array();
    std::vector<Write> docs;
    std::vector<std::string> changed;
    {
      Transaction tx(db);
      for (std::size_t i = 0; i < users.size(); ++i) {
        const Account a = seed_user(db, users[i], i);
        changed.push_back(a.uid);
        const Json& item = users[i];
        // A missing userDocument counts as true and writes a document with email, team_id and
        // team_perm. An object adds to or overrides those keys, for example {"team_perm": 2}
        // stores 2 in place of the account's value. false writes no document.
        const Json doc = item.contains("userDocument") ? item["userDocument"] : Json(true);
        if (doc.is_object() || doc == Json(true)) {
          Json data = Json{{"email", a.email}, {"team_id", a.team_id}, {"team_perm", a.team_perm}};
          if (doc.is_object()) {
            for (const auto& [k, v] : doc.items()) data[k] = v;
          }
          docs.push_back(set_doc("user-data/" + a.uid, std::move(data), true));
        } else if (doc != Json(false)) {
          // Any other value, such as null or a number, is refused. The throw happens while tx is
          // open, so every account seeded so far is rolled back.
          throw invalid_argument("users[" + std::to_string(i) + "].userDocument", "must be true, false or an object");
        }
        out.push_back(a.to_json());
      }
      tx.commit();
    }
    if (!docs.empty()) after_commit(commit(db, docs, clock_.now_ms(), nullptr));
    for (const auto& uid : changed) account_changed(uid);
    ok(reply, Json{{"users", std::move(out)}});
  });

  route("POST", "/__test/documents", nullptr, [this, ok](Request& r, Db& db, Reply& reply) {
    const Json body = parse_json(r.body);
    std::vector<Write> writes;
    // Accepts either {documents: [{path, data}]} or any other body that parse_writes understands.
    if (body.is_object() && body.contains("documents")) {
      const Json& list = require(body, "documents", Json::value_t::array, "an array");
      for (std::size_t i = 0; i < list.size(); ++i) {
        const std::string name = "documents[" + std::to_string(i) + "]";
        if (!list[i].is_object()) throw invalid_argument(name, "must be an object {path, data}");
        Write w;
        w.path = parse_doc_path(require_string(list[i], "path"), name + ".path");
        const Json& data = require(list[i], "data", Json::value_t::object, "an object");
        w.data = data;
        writes.push_back(std::move(w));
      }
    } else {
      writes = parse_writes(body);
    }
    // An empty list is refused rather than making a commit with no writes.
    if (writes.empty()) throw invalid_argument("documents", "is empty");
    const auto result = commit(db, writes, clock_.now_ms(), nullptr);
    after_commit(result);
    ok(reply, result.to_json());
  });

  route("POST", "/__test/blobs", readers_.get(), [this](Request& r, Db&, Reply& reply) {
    const Json body = parse_json(r.body);
    const std::string path = require_string(body, "path");
    const auto slash = path.find('/');
    // When there is no slash, substr with npos takes the whole path. That path is then refused by
    // the npos check.
    const std::string bucket = path.substr(0, slash);
    // Only bucket/id with a non-empty id is accepted. "userImages/u1" passes, while "userImages/",
    // "userImages/a/b" and "other/x" fail.
    if (slash == std::string::npos || (bucket != "userImages" && bucket != "teamImages") || slash + 1 == path.size() ||
        path.find('/', slash + 1) != std::string::npos) {
      throw invalid_argument("path", "must be userImages/{id} or teamImages/{id}");
    }
    auto bytes = base64_decode(require_string(body, "data"));
    if (!bytes) throw invalid_argument("data", "is not base64");
    save_image(std::move(r), reply, path, std::move(*bytes));
  });

  route("POST", "/__test/custom-tokens", nullptr, [this, ok](Request& r, Db& db, Reply& reply) {
    const Json body = parse_json(r.body);
    const std::string uid = require_string(body, "uid");
    // Checked first, so no token is issued for an unknown uid.
    if (!find_account(db, uid)) throw ApiError(404, "not-found", "There is no account with that uid.");
    ok(reply, Json{{"token", issue_custom_token(db, uid, clock_.now_ms())}});
  });

  route("POST", "/__test/faults", readers_.get(), [this, ok](Request& r, Db&, Reply& reply) {
    const Json body = parse_json(r.body);
    const Json& list = require(body, "faults", Json::value_t::array, "an array");
    std::vector<Fault> read;
    // Every item is parsed before the lock is taken, so one bad item means none are added. New
    // faults go after the existing ones.
    for (std::size_t i = 0; i < list.size(); ++i) read.push_back(read_fault(list[i], "faults[" + std::to_string(i) + "]"));
    {
      std::lock_guard lock(state_mutex_);
      faults_.insert(faults_.end(), read.begin(), read.end());
    }
    ok(reply);
  });
  route("GET", "/__test/faults", readers_.get(), [this, ok](Request&, Db&, Reply& reply) {
    Json list = Json::array();
    {
      std::lock_guard lock(state_mutex_);
      for (const auto& f : faults_) list.push_back(fault_json(f));
    }
    ok(reply, Json{{"faults", std::move(list)}});
  });
  route("DELETE", "/__test/faults", readers_.get(), [this, ok](Request&, Db&, Reply& reply) {
    {
      std::lock_guard lock(state_mutex_);
      faults_.clear();
    }
    ok(reply);
  });

  route("POST", "/__test/clock", readers_.get(), [this, ok](Request& r, Db&, Reply& reply) {
    const Json body = parse_json(r.body);
    const Json& ms = require(body, "advanceMs", Json::value_t::number_integer, "whole milliseconds");
    // The clock only moves forward, so a negative value is refused.
    if (ms.get<std::int64_t>() < 0) throw invalid_argument("advanceMs", "may not move the clock back");
    // "hold": true stops the clock after the move, until the next reset.
    if (const auto hold = body.find("hold"); hold != body.end() && *hold == true) clock_.hold();
    clock_.advance(ms.get<std::int64_t>());
    ok(reply, Json{{"now", clock_.now_ms()}});
  });
  route("GET", "/__test/clock", readers_.get(),
        [this, ok](Request&, Db&, Reply& reply) { ok(reply, Json{{"now", clock_.now_ms()}}); });

  route("GET", "/__test/requests", readers_.get(), [this, ok](Request&, Db&, Reply& reply) {
    Json list = Json::array();
    {
      std::lock_guard lock(state_mutex_);
      // The log is copied to JSON while the lock is held, so it cannot change during the read.
      for (const auto& e : request_log_) {
        list.push_back({{"at", e.at}, {"method", e.method}, {"path", e.path}, {"status", e.status}, {"ms", e.ms}});
      }
    }
    ok(reply, Json{{"requests", std::move(list)}});
  });
  route("DELETE", "/__test/requests", readers_.get(), [this, ok](Request&, Db&, Reply& reply) {
    {
      std::lock_guard lock(state_mutex_);
      request_log_.clear();
    }
    ok(reply);
  });

  route("GET", "/__test/outbox", nullptr, [ok](Request&, Db& db, Reply& reply) {
    // ORDER BY id lists mail in the order it was kept, because id is the table's INTEGER PRIMARY
    // KEY.
    auto& stmt = db.cached("SELECT id, to_addr, subject, body, created_at FROM mail ORDER BY id");
    Json mail = Json::array();
    while (stmt.step()) {
      mail.push_back({{"id", stmt.integer(0)},
                      {"to", stmt.text(1)},
                      {"subject", stmt.text(2)},
                      {"text", stmt.text(3)},
                      {"createdAt", stmt.integer(4)}});
    }
    // Resetting makes the next call to this cached statement start again from the first row.
    stmt.reset();
    ok(reply, Json{{"mail", std::move(mail)}});
  });
  route("POST", "/__test/outbox", nullptr, [this, ok](Request& r, Db& db, Reply& reply) {
    const Json body = parse_json(r.body);
    // The address goes through normalise_email, as the emails in seed_user do.
    keep_mail(db, normalise_email(require_string(body, "to")), require_string(body, "subject"),
              require_string(body, "text"), clock_.now_ms());
    ok(reply);
  });
  route("DELETE", "/__test/outbox", nullptr, [ok](Request&, Db& db, Reply& reply) {
    db.exec("DELETE FROM mail");
    ok(reply);
  });

  route("GET", "/__test/listeners", nullptr, [this, ok](Request&, Db&, Reply& reply) {
    // Both counts come from hub_ at the time of the call.
    ok(reply, Json{{"listeners", hub_->listener_count()}, {"sockets", hub_->socket_count()}});
  });
}

}  // namespace kinetrix::backend
