#include "caller.hpp"

#include <array>

namespace kinetrix::backend {

namespace {

struct Answer {
  const char* code;
  const char* message;
};

// One row per audience, one column per refusal (in Refusal's order).
constexpr std::array<std::array<Answer, 5>, 4> kRefusals{{
    // Core
    {{{"invalid-auth-token", "An ID token is required (Authorization: Bearer)."},
      {"invalid-auth-token", "The ID token is not valid."},
      {"invalid-auth-token", "The ID token has expired."},
      {"invalid-auth-token", "The ID token's account no longer exists."},
      {"invalid-auth-token", "The account is disabled."}}},
    // Documents
    {{{"unauthenticated", "An ID token is required (Authorization: Bearer)."},
      {"unauthenticated", "The ID token is not valid."},
      {"unauthenticated", "The ID token has expired."},
      {"unauthenticated", "The ID token's account no longer exists."},
      {"unauthenticated", "The account is disabled."}}},
    // Identity
    {{{"auth/invalid-user-token", "An ID token is required (Authorization: Bearer)."},
      {"auth/invalid-user-token", "The ID token is not valid."},
      {"auth/user-token-expired", "The ID token has expired."},
      {"auth/invalid-user-token", "The ID token's account no longer exists."},
      {"auth/user-disabled", "The account is disabled."}}},
    // Assistant
    {{{"unauthorized", "You are signed out. Sign in and try again."},
      {"unauthorized", "Your sign-in has expired or is not valid. Sign in and try again."},
      {"unauthorized", "Your sign-in has expired or is not valid. Sign in and try again."},
      {"unauthorized", "This account no longer exists or is disabled."},
      {"unauthorized", "This account no longer exists or is disabled."}}},
}};

}  // namespace

namespace {

std::variant<TokenClaims, Refusal> claims_of(const TokenSigner& signer, std::int64_t now_ms, std::string_view token) {
  auto check = signer.verify(token, now_ms);
  if (!check.claims) return check.problem == TokenProblem::Expired ? Refusal::Expired : Refusal::BadToken;
  return std::move(*check.claims);
}

std::variant<Identified, Refusal> account_of(Db& db, std::variant<TokenClaims, Refusal> claims) {
  if (const auto* why = std::get_if<Refusal>(&claims)) return *why;
  auto& checked = std::get<TokenClaims>(claims);
  auto account = find_account(db, checked.uid);
  if (!account) return Refusal::NoAccount;
  if (account->disabled) return Refusal::Disabled;
  return Identified{std::move(*account), std::move(checked)};
}

}  // namespace

std::variant<TokenClaims, Refusal> bearer_claims(const TokenSigner& signer, std::int64_t now_ms,
                                                 std::string_view authorization) {
  const auto token = bearer_token(authorization);
  if (!token) return Refusal::NoToken;
  return claims_of(signer, now_ms, *token);
}

std::variant<Identified, Refusal> identify(const TokenSigner& signer, std::int64_t now_ms, Db& db,
                                           std::string_view id_token) {
  return account_of(db, claims_of(signer, now_ms, id_token));
}

std::variant<Identified, Refusal> identify(const TokenSigner& signer, std::int64_t now_ms, Db& db,
                                           const Request& request) {
  return account_of(db, bearer_claims(signer, now_ms, request.header("authorization")));
}

ApiError refused(Refusal why, Audience audience) {
  const Answer& a = kRefusals.at(static_cast<std::size_t>(audience)).at(static_cast<std::size_t>(why));
  return ApiError(401, a.code, a.message);
}

}  // namespace kinetrix::backend
