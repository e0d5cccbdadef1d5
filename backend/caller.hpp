// Who is calling: the account behind a request's bearer ID token, and the
// one table of answers to a caller that is refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "accounts.hpp"
#include "http.hpp"
#include "tokens.hpp"

namespace kinetrix::backend {

// Why a request has no caller.
enum class Refusal { NoToken, BadToken, Expired, NoAccount, Disabled };

// Whose client reads the refusal: each kind of client keeps the code it was
// built on. Core: /core and /maps ("invalid-auth-token"); Documents: /db and
// /storage, the cloud port's "unauthenticated" that the page's data calls
// retry on; Identity: /identity, the "auth/…" codes of the sign-in pages;
// Assistant: the approval pages, "unauthorized" with texts the user reads.
enum class Audience { Core, Documents, Identity, Assistant };

// The claims of the Authorization header's bearer ID token at `now_ms`, or
// why it is refused. No account is looked up.
std::variant<TokenClaims, Refusal> bearer_claims(const TokenSigner& signer, std::int64_t now_ms,
                                                 std::string_view authorization);

// A caller: the account and the claims of its ID token.
struct Identified {
  Account account;
  TokenClaims claims;
};

// The account behind an ID token (as a socket's frame carries it), or why
// there is none.
std::variant<Identified, Refusal> identify(const TokenSigner& signer, std::int64_t now_ms, Db& db,
                                           std::string_view id_token);
// The same for the request's bearer ID token.
std::variant<Identified, Refusal> identify(const TokenSigner& signer, std::int64_t now_ms, Db& db,
                                           const Request& request);

// The 401 answer to a refused caller, in its audience's code and words.
ApiError refused(Refusal why, Audience audience);

}  // namespace kinetrix::backend
