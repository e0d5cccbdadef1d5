/*
 * Maps rows of the users table to and from Account values, checks e-mail, password and claim
 * input, and keeps refresh and custom tokens in their own tables under their sha256_hex hash only.
 * Reads go through find_by and row_to_account, writes through put_account, and both rely on the
 * column order in kColumns. Each query takes a statement from db.cached and resets or runs it
 * after use, so the same cached statement can serve the next call. The three claims share one JSON
 * text column, written from claims_json and read back key by key with defaults.
 */
#include "accounts.hpp"

#include <algorithm>

namespace kinetrix::backend {

Caller Account::caller() const {
  Caller c;
  c.uid = uid;
  c.email = email;
  c.team_id = team_id;
  c.team_perm = team_perm;
  c.app_admin = app_admin;
  return c;
}

// display_name and photo_url go out under the names name and picture.
TokenClaims Account::token_claims() const {
  TokenClaims c;
  c.uid = uid;
  c.email = email;
  c.email_verified = email_verified;
  c.name = display_name;
  c.picture = photo_url;
  c.team_id = team_id;
  c.team_perm = team_perm;
  c.app_admin = app_admin;
  return c;
}

// put_account stores this object in the claims column and row_to_account reads it back, so a key
// added here must also be read there.
Json Account::claims_json() const {
  return Json{{"team_id", team_id}, {"team_perm", team_perm}, {"app_admin", app_admin}};
}

// A last_sign_in of 0 is sent as null, matching the NULL that put_account stores for it.
Json Account::to_json() const {
  return Json{{"uid", uid},
              {"email", email},
              {"displayName", display_name},
              {"photoURL", photo_url},
              {"emailVerified", email_verified},
              {"disabled", disabled},
              {"createdAt", created_at},
              {"lastSignInAt", last_sign_in ? Json(last_sign_in) : Json(nullptr)},
              {"claims", claims_json()}};
}

std::string normalise_email(std::string_view email) {
  const auto bad = [] { return ApiError(400, "auth/invalid-email", "The e-mail address is not valid."); };
  if (email.empty() || email.size() > 254) throw bad();
  const auto at = email.find('@');
  // at == npos is tested before the substr below, because at + 1 would otherwise wrap to 0 and
  // take the whole address as the domain.
  if (at == 0 || at == email.npos || email.find('@', at + 1) != email.npos) throw bad();
  const std::string_view domain = email.substr(at + 1);
  const auto dot = domain.find('.');
  if (dot == 0 || dot == domain.npos || domain.back() == '.') throw bad();
  std::string out(email);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    // Space, control bytes, DEL and these punctuation marks are refused anywhere in the address.
    if (u <= 0x20 || u == 0x7f || c == '<' || c == '>' || c == ',' || c == ';' || c == '"') throw bad();
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Lengths count bytes, not characters. A short password gets auth/weak-password and a long one
// gets invalid-argument.
void check_password(std::string_view password) {
  if (password.size() < kMinPasswordLength) {
    throw ApiError(400, "auth/weak-password", "The password must have at least 8 characters.");
  }
  if (password.size() > kMaxPasswordLength) throw invalid_argument("password", "is longer than 4096 characters");
}

// Only the keys present are changed, so an empty object leaves the account as it was. Keys are
// applied in turn, so a throw on a later key leaves the earlier ones already written. With field
// "claims", an error names "claims.team_perm".
void read_claims(const Json& claims, Account& a, std::string_view field) {
  if (!claims.is_object()) throw invalid_argument(field, "must be an object");
  const std::string f(field);
  for (const auto& [key, value] : claims.items()) {
    if (key == "team_id") {
      if (!value.is_string()) throw invalid_argument(f + ".team_id", "must be a string");
      a.team_id = value.get<std::string>();
    } else if (key == "team_perm") {
      if (!value.is_number_integer() || value.get<int>() < 0 || value.get<int>() > 2) {
        throw invalid_argument(f + ".team_perm", "must be 0, 1 or 2");
      }
      a.team_perm = value.get<int>();
    } else if (key == "app_admin") {
      if (!value.is_boolean()) throw invalid_argument(f + ".app_admin", "must be true or false");
      a.app_admin = value.get<bool>();
    } else {
      throw invalid_argument(f + "." + key, "is not a claim this back-end keeps (team_id, team_perm, app_admin)");
    }
  }
}

namespace {

// This order fixes the column indexes in row_to_account and the ?1 to ?10 placeholders in
// put_account, so all three must change together.
constexpr const char* kColumns =
    "uid, email, display_name, photo_url, password_hash, email_verified, disabled, claims, created_at, "
    "last_sign_in";

Account row_to_account(const Stmt& s) {
  Account a;
  a.uid = s.text(0);
  a.email = s.text(1);
  a.display_name = s.text(2);
  a.photo_url = s.text(3);
  if (!s.is_null(4)) a.password_hash = s.text(4);
  a.email_verified = s.integer(5) != 0;
  a.disabled = s.integer(6) != 0;
  // A claims text that fails to parse or is not an object leaves all three claims at their
  // defaults, as does any missing key.
  const Json claims = read_json(s.text_view(7)).value_or(Json());
  if (claims.is_object()) {
    a.team_id = claims.value("team_id", std::string());
    a.team_perm = claims.value("team_perm", 0);
    a.app_admin = claims.value("app_admin", false);
  }
  a.created_at = s.integer(8);
  // A NULL last_sign_in becomes 0, which to_json turns back into null.
  a.last_sign_in = s.is_null(9) ? 0 : s.integer(9);
  return a;
}

// Only the first matching row is taken, and reset frees the cached statement for its next use.
std::optional<Account> find_by(Db& db, const std::string& column, std::string_view value) {
  auto& stmt = db.cached("SELECT " + std::string(kColumns) + " FROM users WHERE " + column + " = ?1");
  stmt.bind(1, value);
  std::optional<Account> out;
  if (stmt.step()) out = row_to_account(stmt);
  stmt.reset();
  return out;
}

}  // namespace

std::optional<Account> find_account(Db& db, std::string_view uid) { return find_by(db, "uid", uid); }

// The address is compared as given; nothing is normalised here.
std::optional<Account> find_account_by_email(Db& db, std::string_view email) {
  return find_by(db, "email", email);
}

// INSERT OR REPLACE overwrites a conflicting row whole, so the caller must pass a fully loaded
// Account. A missing password hash and a last_sign_in of 0 are stored as NULL.
void put_account(Db& db, const Account& a) {
  auto& stmt = db.cached("INSERT OR REPLACE INTO users(" + std::string(kColumns) +
                         ") VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  stmt.bind(1, a.uid).bind(2, a.email).bind(3, a.display_name).bind(4, a.photo_url);
  if (a.password_hash) {
    stmt.bind(5, *a.password_hash);
  } else {
    stmt.bind_null(5);
  }
  stmt.bind(6, std::int64_t{a.email_verified}).bind(7, std::int64_t{a.disabled}).bind(8, a.claims_json().dump());
  stmt.bind(9, a.created_at);
  if (a.last_sign_in) {
    stmt.bind(10, a.last_sign_in);
  } else {
    stmt.bind_null(10);
  }
  stmt.run();
}

// An unknown uid matches no row and changes nothing.
void touch_sign_in(Db& db, std::string_view uid, std::int64_t now_ms) {
  auto& stmt = db.cached("UPDATE users SET last_sign_in = ?2 WHERE uid = ?1");
  stmt.bind(1, uid).bind(2, now_ms);
  stmt.run();
}

// The returned text is the only copy of the token. The table keeps only its sha256_hex hash, so a
// lost token cannot be read back from the database.
std::string issue_refresh_token(Db& db, std::string_view uid, std::int64_t now_ms) {
  std::string token = random_token(32);
  auto& stmt = db.cached("INSERT INTO refresh_tokens(hash, uid, created_at) VALUES(?1, ?2, ?3)");
  stmt.bind(1, sha256_hex(token)).bind(2, uid).bind(3, now_ms);
  stmt.run();
  return token;
}

std::optional<std::string> refresh_token_owner(Db& db, std::string_view token) {
  // Empty or over-512-byte input is refused before hashing or touching the database.
  if (token.empty() || token.size() > 512) return std::nullopt;
  auto& stmt = db.cached("SELECT uid FROM refresh_tokens WHERE hash = ?1");
  stmt.bind(1, sha256_hex(token));
  std::optional<std::string> out;
  if (stmt.step()) out = stmt.text(0);
  stmt.reset();
  return out;
}

void revoke_refresh_token(Db& db, std::string_view token) {
  auto& stmt = db.cached("DELETE FROM refresh_tokens WHERE hash = ?1");
  stmt.bind(1, sha256_hex(token));
  stmt.run();
}

// The new row expires 600,000 ms after now_ms. Expired rows are deleted after the insert, which
// never removes the row just added.
std::string issue_custom_token(Db& db, std::string_view uid, std::int64_t now_ms) {
  std::string token = random_token(32);
  auto& stmt = db.cached("INSERT INTO custom_tokens(hash, uid, expires_at) VALUES(?1, ?2, ?3)");
  stmt.bind(1, sha256_hex(token)).bind(2, uid).bind(3, now_ms + kCustomTokenLifetimeMs);
  stmt.run();
  auto& old = db.cached("DELETE FROM custom_tokens WHERE expires_at < ?1");
  old.bind(1, now_ms);
  old.run();
  return token;
}

std::optional<std::string> redeem_custom_token(Db& db, std::string_view token, std::int64_t now_ms) {
  if (token.empty() || token.size() > 512) return std::nullopt;
  const std::string hash = sha256_hex(token);
  auto& find = db.cached("SELECT uid, expires_at FROM custom_tokens WHERE hash = ?1");
  find.bind(1, hash);
  std::optional<std::string> uid;
  std::int64_t expires = 0;
  if (find.step()) {
    uid = find.text(0);
    expires = find.integer(1);
  }
  // The SELECT is reset before the DELETE below uses the database.
  find.reset();
  if (!uid) return std::nullopt;
  // The token is deleted whether or not it has expired, so any second redeem fails. A token issued
  // at 1,000,000 expires at 1,600,000: redeemed at 1,600,000 it still gives the uid, and at
  // 1,600,001 it is used up and gives nothing.
  auto& used = db.cached("DELETE FROM custom_tokens WHERE hash = ?1");
  used.bind(1, hash);
  used.run();
  if (expires < now_ms) return std::nullopt;
  return uid;
}

}  // namespace kinetrix::backend
