/*
 * Validates web origins, builds the browser launch address, decodes callback query strings and
 * starts a browser sign-in. utf8_sequence is shared by valid_utf8 and by percent_decode's second
 * pass, so both agree on what counts as ill-formed. login_via_browser checks the origin and claims
 * the process-wide in_flight flag on the calling thread, then runs the listener on a detached
 * worker. The worker frees the flag before calling done, so done may start the next sign-in.
 */
#include "auth.hpp"

#include <exception>
#include <thread>
#include <utility>

#include "web_origins.hpp"

namespace kinetrix::auth {

namespace {

// The length of the well-formed UTF-8 sequence at `i`, or 0 with `bad` set to
// the length of its maximal ill-formed prefix (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t width = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    width = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    width = 3;
    // E0 and F0 raise the second byte's floor to exclude overlong forms. ED caps it to exclude
    // surrogates, and F4 caps it to stay at or below U+10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    width = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k < width; ++k) {
    // Only the second byte uses the narrowed lo..hi range; later bytes take any continuation byte.
    // Running off the end counts as out of range.
    const bool in_range = i + k < s.size() && byte(i + k) >= (k == 1 ? lo : 0x80) && byte(i + k) <= (k == 1 ? hi : 0xBF);
    if (!in_range) {
      // Example: "E2 82" at the end of the text fails at k = 2, so the two bytes become one
      // U+FFFD.
      bad = k;
      return 0;
    }
  }
  return width;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

}  // namespace

SignInFlags& sign_in_flags() {
  static SignInFlags flags;
  return flags;
}

const std::vector<std::string>& default_web_origins() {
  static const std::vector<std::string> origins = {std::string(hosts::kWebOriginProduction),
                                                   std::string(hosts::kWebOriginDevelopment)};
  return origins;
}

std::optional<std::string> allowed_web_origin(std::string_view url, const std::vector<std::string>& origins) {
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = url.substr(0, sep);
  if (scheme != "http" && scheme != "https") return std::nullopt;
  const std::string_view rest = url.substr(sep + 3);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return std::nullopt;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    const auto c = static_cast<unsigned char>(authority[i]);
    // Spaces, C0 controls and DEL, as well as the C1 controls checked next, in the authority make
    // the whole address refused.
    if (c <= 0x20 || c == 0x7F) return std::nullopt;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < authority.size()) {
      const auto next = static_cast<unsigned char>(authority[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return std::nullopt;
    }
  }
  std::string origin;
  origin.reserve(scheme.size() + 3 + authority.size());
  origin.append(scheme).append("://").append(authority);
  for (const auto& allowed : origins) {
    if (origin == allowed) return origin;
  }
  return std::nullopt;
}

std::string launch_url(std::string_view origin, std::uint16_t port, std::string_view state) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string url(origin);
  url += "/auth/desktop?port=";
  url += std::to_string(port);
  url += "&state=";
  for (const char ch : state) {
    const auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      url += static_cast<char>(c);
    } else {
      url += '%';
      // Every byte outside the unreserved set is escaped by its two nibbles. Example: a space 0x20
      // becomes "%20".
      url += kHex[c >> 4];
      url += kHex[c & 0x0F];
    }
  }
  return url;
}

bool valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t width = utf8_sequence(bytes, i, bad);
    if (width == 0) return false;
    i += width;
  }
  return true;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      // A decoded byte may start or break a UTF-8 sequence; the second pass repairs that.
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  // Read the bytes as UTF-8, one U+FFFD per maximal ill-formed sequence.
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t width = utf8_sequence(bytes, i, bad);
    if (width > 0) {
      out.append(bytes, i, width);
      i += width;
    } else {
      out += "\xEF\xBF\xBD";
      // bad is at least 1, so the loop always advances.
      i += bad;
    }
  }
  return out;
}

std::optional<std::string> query_param(std::string_view query, std::string_view name) {
  std::size_t start = 0;
  // Using <= lets an empty query or a trailing '&' yield one empty piece, which has no '=' and is
  // skipped. Names are decoded too, so "st%61te=x" matches "state".
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view piece = query.substr(start, end - start);
    const std::size_t eq = piece.find('=');
    // The first matching parameter wins; later duplicates are ignored.
    if (eq != std::string_view::npos && percent_decode(piece.substr(0, eq)) == name) {
      return percent_decode(piece.substr(eq + 1));
    }
    start = end + 1;
  }
  return std::nullopt;
}

void login_via_browser(std::string_view web_url, std::string_view state, const LoginSettings& settings,
                       std::function<void(const std::string& launch_url)> announce,
                       std::function<void(LoginResult)> done) {
  std::optional<std::string> origin = allowed_web_origin(web_url, settings.web_origins);
  if (!origin) {
    done(Refusal{"Refused to sign in through " + std::string(web_url) + " \u2014 not an allowed web address."});
    return;
  }
  SignInFlags& flags = sign_in_flags();
  std::uint8_t idle = 0;
  // Claims 0 to 1. A second call while one runs is refused without touching the running sign-in.
  if (!flags.in_flight.compare_exchange_strong(idle, 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
    done(Refusal{"A sign-in attempt is already in progress."});
    return;
  }
  // Cleared only after the claim, so a cancel asked while idle does not stop this new sign-in.
  flags.cancel.store(0, std::memory_order_release);

  // Everything is captured by value because the worker outlives this call. done is copied rather
  // than moved so the catch below can still call it if the thread never starts.
  auto work = [origin = std::move(*origin), state = std::string(state), launcher = settings.launcher,
               timeout = settings.timeout, announce = std::move(announce), done]() mutable {
    // Every exception becomes a Refusal, so the flag is always freed and done is always called,
    // exactly once.
    LoginResult result = [&]() -> LoginResult {
      try {
        auto bound = bind_loopback();
        if (auto* error = std::get_if<std::string>(&bound)) {
          return Refusal{"Could not start the local login listener: " + *error};
        }
        Socket listener = std::move(std::get<Socket>(bound));
        const auto port = local_port(listener);
        if (const auto* error = std::get_if<std::string>(&port)) {
          return Refusal{"Could not read the local login port: " + *error};
        }
        const std::string url = launch_url(origin, std::get<std::uint16_t>(port), state);
        if (announce) {
          try {
            announce(url);
          } catch (...) {
            // The page may be gone; the browser is opened all the same.
          }
        }
        const std::optional<std::string> launch_error =
            launcher ? launcher(url) : std::optional<std::string>("no URL launcher is available");
        if (launch_error) return Refusal{"Could not open your browser to " + url + ": " + *launch_error};
        return accept_until_callback(std::move(listener), state, origin, timeout);
      } catch (const std::exception& e) {
        return Refusal{std::string("The login listener stopped unexpectedly: ") + e.what()};
      } catch (...) {
        return Refusal{"The login listener stopped unexpectedly: unknown failure"};
      }
    }();
    // The flag is freed before done so that done may start another sign-in.
    sign_in_flags().in_flight.store(0, std::memory_order_release);
    done(std::move(result));
  };

  try {
    std::thread(std::move(work)).detach();
  } catch (const std::exception& e) {
    // No worker runs, so the claim is released here instead.
    flags.in_flight.store(0, std::memory_order_release);
    done(Refusal{std::string("The login listener stopped unexpectedly: ") + e.what()});
  }
}

void cancel_login() { sign_in_flags().cancel.store(1, std::memory_order_release); }

void cancel_running_login() {
  // The check and the store are separate steps. If the sign-in ends in between, the cancel stays
  // set, and the next claim clears it.
  if (sign_in_flags().in_flight.load(std::memory_order_acquire) == 1) cancel_login();
}

}  // namespace kinetrix::auth
