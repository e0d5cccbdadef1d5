// Desktop sign-in codes, the assistant's custom token, e-mail verification
// and the account itself (profile, deletion, the local outbox).
#include <sodium.h>

#include "images.hpp"
#include "rest.hpp"
#include "context.hpp"

namespace kinetrix::backend::rest {

namespace {

// Byte caps for the profile fields that PUT /core/users takes; text_field measures the UTF-8
// string's size in bytes, so a name of 256 bytes passes and one of 257 is refused.
constexpr std::size_t kMaxDisplayName = 256;
constexpr std::size_t kMaxPhone = 32;
constexpr std::size_t kMaxImageUrl = 2048;

// randombytes_uniform gives a uniform number from 0 to 999 999, and "%06u" pads it with zeros
// (4217 becomes "004217"), so every code has exactly the six digits verify-email demands; the
// eight-byte buffer holds those six and the terminator.
std::string six_digits() {
  char text[8];
  std::snprintf(text, sizeof(text), "%06u", randombytes_uniform(1'000'000));
  return text;
}

// sodium_memcmp takes the same time wherever the bytes first differ; hashes of different lengths
// are unequal without any bytes being compared.
bool same_hash(const std::string& a, const std::string& b) {
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// A user's pending verification code: the address it was mailed to, the keyed hash of the code
// rather than the code, the expiry and send times in now()'s milliseconds, and the wrong guesses
// counted so far.
struct EmailCode {
  std::string email;
  std::string hash;
  std::int64_t expires_at = 0;
  std::int64_t sent_at = 0;
  int wrong_tries = 0;
};

// Returns the stored row for the uid, or nothing when there is none; expired rows are returned
// too, so callers check expires_at themselves. The cached statement is reset so its next use can
// bind it again.
std::optional<EmailCode> email_code(Db& db, const std::string& uid) {
  auto& stmt = db.cached("SELECT email, hash, expires_at, sent_at, wrong_tries FROM email_codes WHERE uid = ?1");
  stmt.bind(1, uid);
  std::optional<EmailCode> out;
  if (stmt.step()) out = EmailCode{stmt.text(0), stmt.text(1), stmt.integer(2), stmt.integer(3), static_cast<int>(stmt.integer(4))};
  stmt.reset();
  return out;
}

// Deleting when no row exists does nothing, so callers need not check first.
void forget_email_code(Db& db, const std::string& uid) {
  auto& stmt = db.cached("DELETE FROM email_codes WHERE uid = ?1");
  stmt.bind(1, uid);
  stmt.run();
}

ApiError already_verified() { return ApiError(409, "email-already-verified", "The e-mail address is verified already."); }

// When optional_string yields nothing the result is an empty string. A value over max_bytes, or
// holding any byte below 0x20 such as a tab or newline, throws invalid-argument naming the key.
// The unsigned cast keeps UTF-8 bytes of 0x80 and up, which are negative as plain char, from being
// taken for control characters.
std::string text_field(const Json& body, const char* key, std::size_t max_bytes) {
  const auto value = optional_string(body, key);
  if (!value) return "";
  if (value->size() > max_bytes) throw invalid_argument(key, "is longer than " + std::to_string(max_bytes) + " bytes");
  for (const char c : *value) {
    if (static_cast<unsigned char>(c) < 0x20) throw invalid_argument(key, "holds a control character");
  }
  return *value;
}

}  // namespace

void Routes::add_auth(Router& router) {
  signed_in(router, "POST", "/core/auth/desktop-token", c_.writer(), Access::SignedIn,
            [this](Request&, Db& db, Reply& reply, const Account& me) {
              // The plain code goes only into the reply; the table stores keyed_hash(code), the
              // same form desktop-exchange looks it up by.
              const std::string code = random_token(32);
              Transaction tx(db);
              // Expired codes of every kind are swept before each insert, inside the same
              // transaction, so codes that were never exchanged do not pile up.
              auto& old = db.cached("DELETE FROM rest_codes WHERE expires_at < ?1");
              old.bind(1, now());
              old.run();
              auto& put = db.cached("INSERT INTO rest_codes(hash, kind, uid, expires_at) VALUES(?1, 'desktop', ?2, ?3)");
              put.bind(1, keyed_hash(code)).bind(2, me.uid).bind(3, now() + kDesktopCodeLifetimeMs);
              put.run();
              tx.commit();
              reply(Response::json(200, Json{{"code", code}}));
            });

  // The code is the only credential: it is taken once, within two minutes.
  // Like the other sign-ins, limited per client address.
  router.add("POST", "/core/auth/desktop-exchange", [this](Request& req, Reply reply) {
    // sign_in_allowed answers a refused request itself, so returning is all that is left to do.
    if (!c_.sign_in_allowed(req, reply)) return;
    c_.on(c_.writer(), std::move(req), std::move(reply), [this](Request& r, Db& db, Reply& reply) {
      const auto invalid = [] {
        return ApiError(401, "invalid-auth-token", "The sign-in code is not valid, was used already or has expired.");
      };
      const auto code = bearer_token(r.header("authorization"));
      // A missing header, an empty value or one over 512 bytes gets the same 401 as an unknown
      // code, before any hashing or database work.
      if (!code || code->empty() || code->size() > 512) throw invalid();
      const std::string hash = keyed_hash(*code);
      Transaction tx(db);
      auto& find = db.cached("SELECT uid, expires_at FROM rest_codes WHERE hash = ?1 AND kind = 'desktop'");
      find.bind(1, hash);
      std::optional<std::string> uid;
      std::int64_t expires = 0;
      if (find.step()) {
        uid = find.text(0);
        expires = find.integer(1);
      }
      find.reset();
      if (!uid) throw invalid();
      // The row is deleted as soon as it is found, before its expiry and account are checked, so
      // presenting a known code consumes it whatever the outcome.
      auto& used = db.cached("DELETE FROM rest_codes WHERE hash = ?1");
      used.bind(1, hash);
      used.run();
      const auto account = find_account(db, *uid);
      // An expired code, a missing account and a disabled one all answer with the same 401 as an
      // unknown code, so the answer does not tell them apart.
      if (expires < now() || !account || account->disabled) {
        tx.commit();  // a late code is used up as well
        throw invalid();
      }
      // The token is issued before the commit, so the commit is reached only when issuing
      // succeeded.
      const std::string token = issue_custom_token(db, *uid, now());
      tx.commit();
      reply(Response::json(200, Json{{"token", token}}));
    });
  });

  // POST /core/auth/agent-token is the assistant relay's (relay/): its tokens approve assistants only.
}

namespace {

// The verification answers' messages: the same sentences the page shows for
// their codes, so a client that shows the message reads alike.
constexpr const char* kCodeInvalid = "That code is not right. Check the email and try again.";
constexpr const char* kCodeExpired = "That code has expired. Resend the email for a new one.";
constexpr const char* kRecentlySent =
    "We just sent you a verification email. Please wait a minute before asking for another.";
constexpr const char* kAttemptsExhausted = "Too many attempts. Please try again later.";

}  // namespace

void Routes::add_users(Router& router) {
  // A new code, mailed; asked at most once a minute.
  signed_in(router, "POST", "/core/users/verification-email", c_.writer(), Access::SignedIn,
            [this](Request&, Db& db, Reply& reply, const Account& me) {
              // Refused before the transaction opens, so a verified account never gets a new code
              // row.
              if (me.email_verified) throw already_verified();
              Transaction tx(db);
              const auto last = email_code(db, me.uid);
              if (last && now() - last->sent_at < kEmailCodeSpacingMs) {
                ApiError e(429, "email-recently-sent", kRecentlySent);
                Response answer = Response::error(e);
                // Rounded up to whole seconds so that a client waiting Retry-After is never early:
                // with a spacing of 60 000 ms and 12 345 ms since the last mail, (47 655 + 999) /
                // 1000 gives 48.
                const auto wait = (kEmailCodeSpacingMs - (now() - last->sent_at) + 999) / 1000;
                answer.headers.emplace_back("Retry-After", std::to_string(wait));
                tx.commit();
                return reply(std::move(answer));
              }
              const std::string code = six_digits();
              // Stores the new code with wrong_tries back at zero and the account's current
              // address, which verify-email compares later; OR REPLACE takes the place of a
              // conflicting earlier row instead of failing.
              auto& put = db.cached(
                  "INSERT OR REPLACE INTO email_codes(uid, email, hash, expires_at, sent_at, wrong_tries) "
                  "VALUES(?1, ?2, ?3, ?4, ?5, 0)");
              put.bind(1, me.uid).bind(2, me.email).bind(3, keyed_hash(code)).bind(4, now() + kEmailCodeLifetimeMs);
              put.bind(5, now());
              put.run();
              // Committed before the mail is sent, so the code can already be checked by the time
              // the mail arrives.
              tx.commit();
              send_mail(db, me.email, "Your Kinetrix verification code",
                        "Your verification code is " + code +
                            ". Enter it in Kinetrix within 10 minutes.\n\nIf you did not ask for it, ignore this mail.");
              reply(Response::json(200, Json{{"sent", true}}));
            });

  // The welcome after signing up carries the first code; later calls send nothing.
  signed_in(router, "POST", "/core/users/welcome", c_.writer(), Access::SignedIn,
            [this](Request&, Db& db, Reply& reply, const Account& me) {
              // Any stored code counts, expired or not, since email_code ignores expires_at: a
              // repeat call answers sent:false and mails nothing, and a fresh code then comes only
              // from verification-email.
              if (me.email_verified || email_code(db, me.uid)) return reply(Response::json(200, Json{{"sent", false}}));
              const std::string code = six_digits();
              auto& put = db.cached(
                  "INSERT INTO email_codes(uid, email, hash, expires_at, sent_at, wrong_tries) VALUES(?1, ?2, ?3, ?4, ?5, 0)");
              put.bind(1, me.uid).bind(2, me.email).bind(3, keyed_hash(code)).bind(4, now() + kEmailCodeLifetimeMs);
              put.bind(5, now());
              put.run();
              send_mail(db, me.email, "Welcome to Kinetrix",
                        "Welcome to Kinetrix! Your verification code is " + code +
                            ". Enter it in Kinetrix within 10 minutes to verify your e-mail address.");
              reply(Response::json(200, Json{{"sent", true}}));
            });

  // Five wrong codes use the code up; a right one verifies the address.
  signed_in(router, "POST", "/core/users/verify-email", c_.writer(), Access::SignedIn,
            [this](Request& r, Db& db, Reply& reply, const Account& me) {
              const Json body = parse_json(r.body);
              const std::string code = require_string(body, "code");
              // The shape is checked first, so "12345" or "12a456" is refused as an argument error
              // without using up one of the tries.
              if (code.size() != 6 || code.find_first_not_of("0123456789") != std::string::npos) {
                throw invalid_argument("code", "must be six digits");
              }
              if (me.email_verified) throw already_verified();
              Transaction tx(db);
              const auto stored = email_code(db, me.uid);
              if (!stored) throw ApiError(400, "verification-code-invalid", kCodeInvalid);
              // Exhaustion is checked before expiry, so a used-up code answers 429 even after it
              // has expired.
              if (stored->wrong_tries >= kEmailCodeTries) {
                throw ApiError(429, "verification-attempts-exhausted", kAttemptsExhausted);
              }
              // A code mailed before the account's address changed counts as expired, so it cannot
              // verify the new address.
              if (stored->expires_at < now() || stored->email != me.email) {
                throw ApiError(400, "verification-code-expired", kCodeExpired);
              }
              if (!same_hash(stored->hash, keyed_hash(code))) {
                // The increment is committed before the throw so that it outlasts the error
                // answer.
                auto& wrong = db.cached("UPDATE email_codes SET wrong_tries = wrong_tries + 1 WHERE uid = ?1");
                wrong.bind(1, me.uid);
                wrong.run();
                tx.commit();
                // Uses the count read before the increment: with a limit of five, the fifth wrong
                // code (stored 4, now 5) already answers 429 rather than 400.
                if (stored->wrong_tries + 1 >= kEmailCodeTries) {
                  throw ApiError(429, "verification-attempts-exhausted", kAttemptsExhausted);
                }
                throw ApiError(400, "verification-code-invalid", kCodeInvalid);
              }
              // For a right code the row is deleted and the account is stored with email_verified
              // set; finish gets the transaction and a batch naming this uid as changed.
              forget_email_code(db, me.uid);
              Account verified = me;
              verified.email_verified = true;
              put_account(db, verified);
              Batch batch;
              batch.changed_accounts.push_back(me.uid);
              finish(db, tx, batch);
              reply(Response::json(200, Json{{"emailVerified", true}}));
            });

  signed_in(router, "PUT", "/core/users", c_.writer(), Access::SignedIn,
            [this](Request& r, Db& db, Reply& reply, const Account& me) {
              // Fields absent from the body keep their stored values. Every present field is
              // validated before the transaction opens, so one bad field leaves the account
              // unchanged.
              const Json body = parse_json(r.body);
              if (!body.is_object()) throw invalid_argument("body", "must be an object");
              Account next = me;
              Json user_doc = Json::object();
              if (body.contains("email")) {
                const std::string given = require_string(body, "email");
                std::string email;
                try {
                  // normalise_email's own error is replaced by an invalid-argument naming the
                  // email field.
                  email = normalise_email(given);
                } catch (const ApiError&) {
                  throw invalid_argument("email", "is not a valid e-mail address");
                }
                // An address that normalises to the current one skips the uniqueness lookup and
                // keeps the verified flag; a different address must be unused, and it resets
                // email_verified.
                if (email != me.email) {
                  if (find_account_by_email(db, email)) {
                    throw ApiError(409, "email-already-in-use", "Another account uses that e-mail address.");
                  }
                  next.email = email;
                  next.email_verified = false;
                }
                // The user document gets the address whenever the body names one, whether or not
                // it changed.
                user_doc["email"] = next.email;
              }
              if (body.contains("displayName")) next.display_name = text_field(body, "displayName", kMaxDisplayName);
              if (body.contains("phone")) {
                const std::string phone = text_field(body, "phone", kMaxPhone);
                // An empty phone passes this check, because find_first_not_of on an empty string
                // gives npos, and is written as an empty phoneNumber.
                if (phone.find_first_not_of("0123456789+-(). ") != std::string::npos) {
                  throw invalid_argument("phone", "may hold only digits, spaces and + - ( ) .");
                }
                user_doc["phoneNumber"] = phone;
              }
              if (body.contains("imageUrl")) {
                // The URL is first checked for length and control bytes, then handed to
                // stored_picture_address with the field name.
                next.photo_url = stored_picture_address("imageUrl", text_field(body, "imageUrl", kMaxImageUrl));
              }
              Transaction tx(db);
              put_account(db, next);
              // A new address throws away the pending code; verify-email would refuse that code
              // anyway, since it was mailed to the old address.
              if (next.email != me.email) forget_email_code(db, me.uid);
              Batch batch;
              // Only the fields the body named go into user-data/{uid}; a body holding only
              // displayName or imageUrl writes no user document.
              if (!user_doc.empty()) batch.writes.push_back(set_doc("user-data/" + me.uid, user_doc, true));
              if (!me.team_id.empty()) {
                const std::string member = "team-data/" + me.team_id + "/team-members/" + me.uid;
                // The member entry is updated only when it already exists, so a profile edit does
                // not add an account that is missing from its team's member list.
                if (read_doc(db, member).exists) {
                  batch.writes.push_back(set_doc(
                      member,
                      Json{{"email", next.email}, {"display_name", next.display_name}, {"picture", next.photo_url}},
                      true));
                }
                // An account whose team id equals its uid owns the team, so a changed address is
                // copied into team_owner.
                if (me.team_id == me.uid && next.email != me.email) {
                  batch.writes.push_back(set_doc("team-data/" + me.team_id, Json{{"team_owner", next.email}}, true));
                }
              }
              batch.changed_accounts.push_back(me.uid);
              finish(db, tx, batch);
              reply(Response::json(200, Json{{"user", next.to_json()}}));
            });

  signed_in(router, "DELETE", "/core/users", c_.writer(), Access::SignedIn,
            [this](Request&, Db& db, Reply& reply, const Account& me) {
              Transaction tx(db);
              Batch batch;
              // remove_account fills the batch, and finish commits it together with the
              // transaction.
              remove_account(db, me, batch);
              finish(db, tx, batch);
              reply(Response::json(200, Json::object()));
            });

  // The outbox route exists only with the local_mail option. It reads through the readers and
  // lists mail addressed to the caller's current address in id order, so mail sent to an earlier
  // address does not show.
  if (c_.options().local_mail) {
    signed_in(router, "GET", "/core/users/outbox", c_.readers(), Access::SignedIn,
              [](Request&, Db& db, Reply& reply, const Account& me) {
                auto& stmt = db.cached("SELECT id, subject, body, created_at FROM mail WHERE to_addr = ?1 ORDER BY id");
                stmt.bind(1, me.email);
                Json mail = Json::array();
                while (stmt.step()) {
                  mail.push_back({{"id", stmt.integer(0)},
                                  {"subject", stmt.text(1)},
                                  {"text", stmt.text(2)},
                                  {"createdAt", stmt.integer(3)}});
                }
                stmt.reset();
                reply(Response::json(200, Json{{"mail", std::move(mail)}}));
              });
  }
}

}  // namespace kinetrix::backend::rest
