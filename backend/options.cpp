/*
 * Turns the back-end's command line into an Options value, one argument at a time, starting from
 * the defaults in Options. A flag that takes a value reads the next argument through a small
 * lambda that also moves the loop past it. Any bad argument returns nothing with a one-line
 * message in `error`; --help returns nothing with `help` set, so callers check `help` first. Three
 * checks run after the loop, so flag order never matters: a data folder is required, the import
 * test server needs test control, and a bind off loopback needs a public origin.
 */
#include "options.hpp"

#include <charconv>

#include "http.hpp"

namespace kinetrix::backend {

std::optional<Options> parse_options(int argc, const char* const* argv, std::string& error, bool& help) {
  Options o;
  bool have_dir = false;
  // Cleared first because help and an error both return nothing; only this flag tells them apart.
  help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // Takes the argument after the flag and advances i past it; at the end of argv it records
    // "<flag> needs a value" instead.
    const auto value = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= argc) {
        error = std::string(arg) + " needs a value";
        return std::nullopt;
      }
      return std::string_view(argv[++i]);
    };
    if (arg == "--help" || arg == "-h") {
      // Parsing stops here, so arguments after --help are never checked.
      help = true;
      return std::nullopt;
    } else if (arg == "--data-dir") {
      const auto v = value();
      if (!v) return std::nullopt;
      if (v->empty()) {
        error = "--data-dir needs a folder";
        return std::nullopt;
      }
      o.data_dir = std::string(*v);
      have_dir = true;
    } else if (arg == "--bind") {
      const auto v = value();
      if (!v) return std::nullopt;
      // Only the name "localhost" is turned into an address; any other text is kept as given and
      // judged by the loopback check at the end.
      o.bind = *v == "localhost" ? "127.0.0.1" : std::string(*v);
    } else if (arg == "--port") {
      const auto v = value();
      if (!v) return std::nullopt;
      unsigned port = 0;
      // from_chars into an unsigned accepts no sign, space or "+", and the end check rejects
      // trailing text such as "80x"; a value too large for unsigned fails with an error code. Port
      // 0 passes, leaving the choice to the system.
      const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), port);
      if (ec != std::errc() || end != v->data() + v->size() || port > 65535) {
        error = "--port needs a number from 0 to 65535";
        return std::nullopt;
      }
      o.port = static_cast<std::uint16_t>(port);
    } else if (arg == "--web-root") {
      const auto v = value();
      if (!v) return std::nullopt;
      o.web_root = std::string(*v);
    } else if (arg == "--public-origin") {
      const auto v = value();
      if (!v) return std::nullopt;
      const auto origin = origin_of(*v);
      if (!origin) {
        error = "--public-origin needs an http or https origin such as https://kinetrix.example.org";
        return std::nullopt;
      }
      // Stores the origin that origin_of returns, not the raw argument.
      o.public_origin = *origin;
    } else if (arg == "--allow-origin") {
      const auto v = value();
      if (!v) return std::nullopt;
      // Each use adds one origin; an empty value, a wildcard or "null" is refused.
      if (v->empty() || *v == "*" || *v == "null") {
        error = "--allow-origin needs one exact origin";
        return std::nullopt;
      }
      o.allow_origins.emplace_back(*v);
    } else if (arg == "--test-control") {
      o.test_control = true;
    } else if (arg == "--local-mail") {
      o.local_mail = true;
    } else if (arg == "--sign-in-limit") {
      const auto v = value();
      if (!v) return std::nullopt;
      unsigned limit = 0;
      const auto [end, ec] = std::from_chars(v->data(), v->data() + v->size(), limit);
      // Sign-in limits run from 1 to 100000.
      if (ec != std::errc() || end != v->data() + v->size() || limit < 1 || limit > 100000) {
        error = "--sign-in-limit needs a number from 1 to 100000";
        return std::nullopt;
      }
      o.sign_in_limit = limit;
    } else if (arg == "--import-limits") {
      const auto v = value();
      if (!v) return std::nullopt;
      // "10:200" gives 10 per minute and 200 per day; without a colon, or with nothing on one
      // side, it fails.
      const auto colon = v->find(':');
      unsigned minute = 0, day = 0;
      bool ok = colon != std::string_view::npos;
      if (ok) {
        const auto [end1, ec1] = std::from_chars(v->data(), v->data() + colon, minute);
        const auto [end2, ec2] = std::from_chars(v->data() + colon + 1, v->data() + v->size(), day);
        ok = ec1 == std::errc() && end1 == v->data() + colon && ec2 == std::errc() && end2 == v->data() + v->size() &&
             minute >= 1 && minute <= 100000 && day >= 1 && day <= 1000000;
      }
      if (!ok) {
        error = "--import-limits needs PER-MINUTE:PER-DAY, numbers from 1";
        return std::nullopt;
      }
      o.import_per_minute = minute;
      o.import_per_day = day;
    } else if (arg == "--import-test-server") {
      // Tests only: pages come from a loopback server with its own authority.
      const auto v = value();
      if (!v) return std::nullopt;
      const auto colon = v->find(':');
      unsigned port = 0;
      const auto [end, ec] =
          std::from_chars(v->data(), v->data() + (colon == std::string_view::npos ? 0 : colon), port);
      // With no colon the number range above is empty, so from_chars fails too; the last test
      // refuses an empty CA path, as in "4443:". "4443:ca.pem" gives port 4443 and CA file ca.pem.
      if (colon == std::string_view::npos || ec != std::errc() || end != v->data() + colon || port < 1 ||
          port > 65535 || colon + 1 >= v->size()) {
        error = "--import-test-server needs PORT:CA-FILE";
        return std::nullopt;
      }
      o.import_test_port = static_cast<std::uint16_t>(port);
      o.import_test_ca = std::string(v->substr(colon + 1));
    } else {
      error = "unknown argument " + std::string(arg);
      return std::nullopt;
    }
  }
  if (!have_dir) {
    error = "--data-dir is required";
    return std::nullopt;
  }
  // import_test_port is non-zero only after the flag was given, since the flag refuses port 0.
  if (o.import_test_port && !o.test_control) {
    error = "--import-test-server needs --test-control";
    return std::nullopt;
  }
  if (!is_loopback_address(o.bind) && o.public_origin.empty()) {
    error = "binding to " + o.bind + " (off this machine's loopback) needs --public-origin";
    return std::nullopt;
  }
  return o;
}

}  // namespace kinetrix::backend
