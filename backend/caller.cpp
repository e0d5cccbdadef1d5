/*
 * Turns bearer ID tokens into callers, and refusals into 401 answers. bearer_claims takes the
 * token out of the header and verifies it at now_ms; identify passes the claims, or an earlier
 * refusal, through account_of. account_of looks up the account by uid and refuses a missing or
 * disabled one. refused picks a code row by Audience and a text by Refusal. These tables are
 * indexed by enum order, so reordering Refusal or Audience means reordering every table.
 */
#include "caller.hpp"

#include <array>

namespace kinetrix::backend {

namespace {

// In Refusal's order: the texts for programs, and those the user reads on
// the approval pages.
constexpr std::array<const char*, 5> kTexts{
    "An ID token is required (Authorization: Bearer).", "The ID token is not valid.", "The ID token has expired.",
    "The ID token's account no longer exists.", "The account is disabled."};
// Used only for Audience::Assistant, where pairs of refusals share one wording.
constexpr std::array<const char*, 5> kUserTexts{
    "You are signed out. Sign in and try again.",
    "Your sign-in has expired or is not valid. Sign in and try again.",
    "Your sign-in has expired or is not valid. Sign in and try again.",
    "This account no longer exists or is disabled.",
    "This account no longer exists or is disabled."};

// The code of each refusal (Refusal's order), one row per Audience.
constexpr std::array<std::array<const char*, 5>, 4> kCodes{{
    {"invalid-auth-token", "invalid-auth-token", "invalid-auth-token", "invalid-auth-token", "invalid-auth-token"},
    {"unauthenticated", "unauthenticated", "unauthenticated", "unauthenticated", "unauthenticated"},
    {"auth/invalid-user-token", "auth/invalid-user-token", "auth/user-token-expired", "auth/invalid-user-token",
     "auth/user-disabled"},
    {"unauthorized", "unauthorized", "unauthorized", "unauthorized", "unauthorized"},
}};

// Any verify failure other than Expired becomes BadToken.
std::variant<TokenClaims, Refusal> claims_of(const TokenSigner& signer, std::int64_t now_ms, std::string_view token) {
  auto check = signer.verify(token, now_ms);
  if (!check.claims) return check.problem == TokenProblem::Expired ? Refusal::Expired : Refusal::BadToken;
  return std::move(*check.claims);
}

// The variant is taken by value so the claims can be moved into Identified. A refusal from the
// token stage passes through unchanged, so the account is looked up only for a verified token.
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
  // NoToken covers every header from which bearer_token yields no token.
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
  // For example, Refusal::Expired (index 2) for Audience::Identity (row 2) gives
  // "auth/user-token-expired" and "The ID token has expired.". at() throws if an enum value falls
  // outside a table.
  const auto i = static_cast<std::size_t>(why);
  const auto& texts = audience == Audience::Assistant ? kUserTexts : kTexts;
  return ApiError(401, kCodes.at(static_cast<std::size_t>(audience)).at(i), texts.at(i));
}

}  // namespace kinetrix::backend
