// Signed ID tokens (JWT, HS256 over the data folder's own random secret) and
// password hashes (argon2id).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util.hpp"

namespace kinetrix::backend {

inline constexpr std::int64_t kIdTokenLifetimeMs = 60 * 60 * 1000;
inline constexpr std::size_t kSecretBytes = 32;

using Secret = std::array<unsigned char, kSecretBytes>;

// What an ID token carries.
struct TokenClaims {
  std::string uid;
  std::string email;
  bool email_verified = false;
  std::string name;
  std::string picture;
  std::string team_id;
  int team_perm = 0;
  bool app_admin = false;
  std::int64_t auth_time = 0;  // seconds
  std::int64_t issued_at = 0;  // seconds
  std::int64_t expires = 0;    // seconds
};

enum class TokenProblem { Malformed, BadSignature, Expired };

struct TokenCheck {
  std::optional<TokenClaims> claims;
  TokenProblem problem = TokenProblem::Malformed;
};

class TokenSigner {
 public:
  explicit TokenSigner(const Secret& secret) : secret_(secret) {}

  // A token valid for an hour from `now_ms`.
  std::string mint(TokenClaims claims, std::int64_t now_ms) const;
  // Checks signature, form and expiry; the claims only when all three hold.
  TokenCheck verify(std::string_view token, std::int64_t now_ms) const;

 private:
  std::string sign(std::string_view signing_input) const;
  Secret secret_;
};

// argon2id at libsodium's interactive cost, in its own text form.
std::string hash_password(std::string_view password);
bool verify_password(std::string_view hash, std::string_view password);
// The same amount of work as a failed verification, for unknown accounts.
void burn_password_check(std::string_view password);

// "Bearer <token>" → the token.
std::optional<std::string_view> bearer_token(std::string_view authorization);

}  // namespace kinetrix::backend
