/*
 * Mints and checks HS256 JSON Web Tokens with libsodium's HMAC-SHA256 under the signer's secret_,
 * and hashes and checks passwords with crypto_pwhash. mint fills the time claims,
 * base64url-encodes the fixed header and the JSON payload, and appends sign() over
 * "header.payload". verify runs the same steps in reverse. It checks the size and shape and the
 * MAC before decoding anything, then requires the exact header, issuer, audience and subject, and
 * finally the expiry. bearer_token pulls the token out of an Authorization header value.
 */
#include "tokens.hpp"

#include <mutex>

#include <sodium.h>

namespace kinetrix::backend {

namespace {

// verify compares the decoded header with this text byte for byte. Any other header, even a
// reordered one, is refused despite a valid MAC.
constexpr std::string_view kHeader = R"({"alg":"HS256","typ":"JWT"})";
constexpr const char* kIssuer = "kinetrix-backend";
// Checked first in verify, so oversized input is never split or decoded.
constexpr std::size_t kMaxTokenBytes = 8192;

}  // namespace

std::string TokenSigner::sign(std::string_view input) const {
  unsigned char mac[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256(mac, reinterpret_cast<const unsigned char*>(input.data()), input.size(), secret_.data());
  return base64url_encode(std::span<const unsigned char>(mac, sizeof(mac)));
}

std::string TokenSigner::mint(TokenClaims c, std::int64_t now_ms) const {
  // Claims are whole seconds and are truncated. For example, now_ms 1'800'000'000'999 gives iat
  // 1'800'000'000.
  c.issued_at = now_ms / 1000;
  c.expires = (now_ms + kIdTokenLifetimeMs) / 1000;
  // A zero auth_time means unset and falls back to the issue time.
  if (c.auth_time == 0) c.auth_time = c.issued_at;
  Json payload{{"iss", kIssuer},
               {"aud", kIssuer},
               {"sub", c.uid},
               {"user_id", c.uid},
               {"email", c.email},
               {"email_verified", c.email_verified},
               {"team_perm", c.team_perm},
               {"app_admin", c.app_admin},
               {"auth_time", c.auth_time},
               {"iat", c.issued_at},
               {"exp", c.expires}};
  // Empty optional strings are left out of the payload. verify reads a missing key as an empty
  // string, so they survive the round trip.
  if (!c.name.empty()) payload["name"] = c.name;
  if (!c.picture.empty()) payload["picture"] = c.picture;
  if (!c.team_id.empty()) payload["team_id"] = c.team_id;
  const std::string input = base64url_encode(kHeader) + "." + base64url_encode(payload.dump());
  return input + "." + sign(input);
}

TokenCheck TokenSigner::verify(std::string_view token, std::int64_t now_ms) const {
  TokenCheck out;
  if (token.size() > kMaxTokenBytes) return out;
  const auto first = token.find('.');
  const auto second = first == token.npos ? token.npos : token.find('.', first + 1);
  // Exactly two dots are required. Fewer, or a third, return the untouched result.
  if (second == token.npos || token.find('.', second + 1) != token.npos) return out;
  const std::string_view input = token.substr(0, second);
  const auto mac = base64url_decode(token.substr(second + 1));
  // The MAC is checked before the header or payload is decoded, so JSON that does not carry this
  // secret's MAC is never parsed.
  if (!mac || mac->size() != crypto_auth_hmacsha256_BYTES) return out;
  if (crypto_auth_hmacsha256_verify(reinterpret_cast<const unsigned char*>(mac->data()),
                                    reinterpret_cast<const unsigned char*>(input.data()), input.size(),
                                    secret_.data()) != 0) {
    out.problem = TokenProblem::BadSignature;
    return out;
  }
  // Signed by this folder: the parts are ours, but read them carefully anyway.
  const auto header = base64url_decode(token.substr(0, first));
  const auto payload_text = base64url_decode(token.substr(first + 1, second - first - 1));
  if (!header || *header != kHeader || !payload_text) return out;
  const auto read = read_json(*payload_text);
  if (!read) return out;
  const Json& p = *read;
  // A missing key or a key of the wrong type reads as empty or zero instead of throwing. A missing
  // or non-integer exp therefore becomes 0, and the token counts as expired.
  const auto str = [&](const char* key) {
    const auto it = p.find(key);
    return it != p.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const auto num = [&](const char* key) {
    const auto it = p.find(key);
    return it != p.end() && it->is_number_integer() ? it->get<std::int64_t>() : std::int64_t{0};
  };
  if (!p.is_object() || str("iss") != kIssuer || str("aud") != kIssuer || str("sub").empty()) return out;
  TokenClaims c;
  c.uid = str("sub");
  c.email = str("email");
  c.email_verified = p.value("email_verified", false);
  c.name = str("name");
  c.picture = str("picture");
  c.team_id = str("team_id");
  c.team_perm = static_cast<int>(num("team_perm"));
  c.app_admin = p.value("app_admin", false);
  c.auth_time = num("auth_time");
  c.issued_at = num("iat");
  c.expires = num("exp");
  // The boundary is inclusive: at now_ms equal to exp * 1000 the token has already expired.
  if (c.expires * 1000 <= now_ms) {
    out.problem = TokenProblem::Expired;
    return out;
  }
  out.claims = std::move(c);
  return out;
}

std::string hash_password(std::string_view password) {
  // crypto_pwhash_str writes a NUL-terminated string that holds the salt and cost settings.
  // Returning the char array builds the std::string up to that NUL.
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
    throw ApiError(500, "internal", "The password could not be stored (out of memory).");
  }
  return out;
}

bool verify_password(std::string_view hash, std::string_view password) {
  // Copied into a std::string because crypto_pwhash_str_verify needs a NUL-terminated C string.
  const std::string h(hash);
  return crypto_pwhash_str_verify(h.c_str(), password.data(), password.size()) == 0;
}

void burn_password_check(std::string_view password) {
  static std::once_flag once;
  static std::string dummy;
  // call_once creates the throwaway hash once, even under concurrent first calls. Every call then
  // runs a full verify against it and discards the result.
  std::call_once(once, [] { dummy = hash_password(random_token(16)); });
  (void)verify_password(dummy, password);
}

std::optional<std::string_view> bearer_token(std::string_view authorization) {
  constexpr std::string_view kPrefix = "Bearer ";
  if (authorization.size() <= kPrefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    const char a = authorization[i];
    const char b = kPrefix[i];
    // Setting bit 0x20 folds ASCII capitals to lower case, so "BEARER " and "bearer " both match.
    if ((a | 0x20) != (b | 0x20)) return std::nullopt;
  }
  std::string_view token = authorization.substr(kPrefix.size());
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  if (token.empty()) return std::nullopt;
  return token;
}

}  // namespace kinetrix::backend
