// Accounts: e-mail, display name, password hash, claims; refresh tokens and
// one-time custom tokens, both kept only as hashes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "rules.hpp"
#include "sqlite.hpp"
#include "tokens.hpp"
#include "util.hpp"

namespace kinetrix::backend {

inline constexpr std::int64_t kCustomTokenLifetimeMs = 10 * 60 * 1000;
inline constexpr std::size_t kMinPasswordLength = 8;
inline constexpr std::size_t kMaxPasswordLength = 4096;

struct Account {
  std::string uid;
  std::string email;  // lower case
  std::string display_name;
  std::string photo_url;
  bool email_verified = false;
  bool disabled = false;
  std::string team_id;
  int team_perm = 0;
  bool app_admin = false;
  std::int64_t created_at = 0;
  std::int64_t last_sign_in = 0;
  std::optional<std::string> password_hash;

  Caller caller() const;
  TokenClaims token_claims() const;
  Json claims_json() const;  // {team_id, team_perm, app_admin}
  // {uid, email, displayName, photoURL, emailVerified, disabled, createdAt, lastSignInAt, claims}
  Json to_json() const;
};

// The e-mail address lower-cased, or auth/invalid-email.
std::string normalise_email(std::string_view email);
// auth/weak-password below 8 characters.
void check_password(std::string_view password);
// {team_id?, team_perm?, app_admin?} read into the account; invalid-argument otherwise.
void read_claims(const Json& claims, Account& account, std::string_view field);

std::optional<Account> find_account(Db& db, std::string_view uid);
std::optional<Account> find_account_by_email(Db& db, std::string_view email);
// Inserts or replaces the whole row.
void put_account(Db& db, const Account& account);
void touch_sign_in(Db& db, std::string_view uid, std::int64_t now_ms);

// New refresh token for the account (its text; only the hash is kept).
std::string issue_refresh_token(Db& db, std::string_view uid, std::int64_t now_ms);
std::optional<std::string> refresh_token_owner(Db& db, std::string_view token);
void revoke_refresh_token(Db& db, std::string_view token);

// A custom token: signs its account in once within 10 minutes.
std::string issue_custom_token(Db& db, std::string_view uid, std::int64_t now_ms);
// The account of a valid custom token, which is used up by this call.
std::optional<std::string> redeem_custom_token(Db& db, std::string_view token, std::int64_t now_ms);

}  // namespace kinetrix::backend
