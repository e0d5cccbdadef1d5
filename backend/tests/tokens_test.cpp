/*
 * Exercises the token and password helpers from tokens.hpp. Each test mints a token at the fixed
 * clock kNow and then runs verify at chosen instants or on altered copies. It checks that the
 * claims come back intact and that expiry is exact to the millisecond. Tampered, truncated,
 * oversized or foreign tokens must fail with the expected TokenProblem. The last test covers
 * bearer-header parsing and the salted password hashes.
 */
#include <gtest/gtest.h>

#include <sodium.h>

#include "tokens.hpp"

namespace kinetrix::backend {
namespace {

// Builds a Secret whose every byte is fill, so two fills give two different signing keys.
Secret secret_of(unsigned char fill) {
  Secret s;
  s.fill(fill);
  return s;
}

// A whole number of seconds in milliseconds, so mint's division by 1000 loses nothing and expires
// * 1000 equals kNow + kIdTokenLifetimeMs exactly.
constexpr std::int64_t kNow = 1'800'000'000'000;

TokenClaims alice() {
  TokenClaims c;
  c.uid = "alice-uid";
  c.email = "alice@example.org";
  c.email_verified = true;
  c.team_id = "team-1";
  c.team_perm = 2;
  c.app_admin = true;
  return c;
}

TEST(Tokens, MintedTokenCarriesItsClaimsForAnHour) {
  const TokenSigner signer(secret_of(7));
  const std::string token = signer.mint(alice(), kNow);
  const auto check = signer.verify(token, kNow);
  ASSERT_TRUE(check.claims);
  EXPECT_EQ(check.claims->uid, "alice-uid");
  EXPECT_EQ(check.claims->email, "alice@example.org");
  EXPECT_TRUE(check.claims->email_verified);
  EXPECT_EQ(check.claims->team_id, "team-1");
  EXPECT_EQ(check.claims->team_perm, 2);
  EXPECT_TRUE(check.claims->app_admin);
  EXPECT_EQ(check.claims->expires * 1000, kNow + kIdTokenLifetimeMs);

  // The last valid instant is one second before expiry, because exp * 1000 is still greater than
  // now. At exactly kNow + kIdTokenLifetimeMs it is equal, so verify reports Expired.
  EXPECT_TRUE(signer.verify(token, kNow + kIdTokenLifetimeMs - 1000).claims);
  const auto late = signer.verify(token, kNow + kIdTokenLifetimeMs);
  EXPECT_FALSE(late.claims);
  EXPECT_EQ(late.problem, TokenProblem::Expired);
}

TEST(Tokens, TamperedForgedAndForeignTokensAreRefused) {
  const TokenSigner signer(secret_of(7));
  const std::string token = signer.mint(alice(), kNow);
  const auto dot1 = token.find('.');
  const auto dot2 = token.rfind('.');

  // The payload with the admin claim removed, re-encoded, under the old signature.
  TokenClaims lesser = alice();
  lesser.app_admin = false;
  const std::string other = signer.mint(lesser, kNow);
  // Joins the header of token, the dot-framed payload of other and the dot plus signature of
  // token, so the signature no longer covers the payload.
  const std::string swapped = token.substr(0, dot1) + other.substr(other.find('.'), other.rfind('.') - other.find('.')) +
                              token.substr(dot2);

  std::string flipped = token;
  // Offset dot1 + 5 is the fifth payload character, so the HMAC over header.payload no longer
  // matches.
  flipped[dot1 + 5] = flipped[dot1 + 5] == 'A' ? 'B' : 'A';
  // An empty third part yields no MAC of the right length, so verify stops before reading the
  // header.
  const std::string none_alg = "eyJhbGciOiJub25lIiwidHlwIjoiSldUIn0" + token.substr(dot1, dot2 - dot1) + ".";

  struct Case {
    const char* what;
    std::string token;
    TokenProblem problem;
  };
  // These cases show the rule: inputs that fail the size, dot-count or MAC-length checks give
  // Malformed, and well-formed tokens whose MAC does not match give BadSignature.
  const Case cases[] = {
      {"payload byte changed", flipped, TokenProblem::BadSignature},
      {"payload of another token", swapped, TokenProblem::BadSignature},
      {"alg none, no signature", none_alg, TokenProblem::Malformed},
      {"signature removed", token.substr(0, dot2), TokenProblem::Malformed},
      {"fourth part", token + ".x", TokenProblem::Malformed},
      {"empty", "", TokenProblem::Malformed},
      {"not base64", "a.b.c", TokenProblem::Malformed},
      {"too long", std::string(9000, 'a'), TokenProblem::Malformed},
      {"another folder's secret", TokenSigner(secret_of(8)).mint(alice(), kNow), TokenProblem::BadSignature},
  };
  for (const auto& c : cases) {
    const auto check = signer.verify(c.token, kNow);
    EXPECT_FALSE(check.claims) << c.what;
    EXPECT_EQ(check.problem, c.problem) << c.what;
  }
}

TEST(Tokens, BearerHeaderAndPasswords) {
  EXPECT_EQ(bearer_token("Bearer abc"), "abc");
  // The prefix compares without regard to case, and spaces around the token are trimmed.
  EXPECT_EQ(bearer_token("bearer  abc "), "abc");
  EXPECT_FALSE(bearer_token("Basic abc"));
  // "Bearer " is no longer than the prefix, so it is refused before any trimming.
  EXPECT_FALSE(bearer_token("Bearer "));
  EXPECT_FALSE(bearer_token(""));

  const std::string hash = hash_password("correct horse");
  EXPECT_EQ(hash.find("correct"), std::string::npos);
  EXPECT_TRUE(verify_password(hash, "correct horse"));
  EXPECT_FALSE(verify_password(hash, "correct horsE"));
  // Each hash draws a new salt, so hashing the same password twice gives different strings.
  EXPECT_NE(hash_password("correct horse"), hash);  // salted
}

}  // namespace
}  // namespace kinetrix::backend
