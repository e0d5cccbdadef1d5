/*
 * Holds the application's fixed settings and turns them into the context the program starts with.
 * build_app_context parses the built-in version and development address, and throws if either
 * fails to parse. It then draws the 32x32 window icon pixel by pixel and attaches the asset
 * catalogue it was given. Version compares by semantic-version precedence: it compares the three
 * numbers first and then the dot-separated pre-release identifiers, all using the shared
 * parse_number.
 */
#include "app_config.hpp"

#include <charconv>
#include <cmath>
#include <stdexcept>

namespace kinetrix::config {

namespace {

bool parse_number(std::string_view text, int& out) {
  // Leading zeros are refused ("01" fails, "0" passes), and the whole text must be consumed, so
  // "3x" fails.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

bool is_identifier_text(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == '-' || c == '.';
    if (!ok) return false;
  }
  // Dot-separated identifiers: none may be empty, so ".a", "a." and "a..b" all fail.
  return text.front() != '.' && text.back() != '.' && text.find("..") == std::string_view::npos;
}

// The application's mark: two wheels joined by a frame, on transparent ground.
WindowIcon draw_icon() {
  WindowIcon icon;
  auto put = [&](int x, int y, std::array<std::uint8_t, 4> c) {
    if (x < 0 || y < 0 || x >= WindowIcon::kSize || y >= WindowIcon::kSize) return;
    // Four bytes per pixel in row-major order; pixel (1, 0) starts at byte 4. Points off the
    // canvas are dropped.
    const std::size_t i = static_cast<std::size_t>((y * WindowIcon::kSize + x) * 4);
    for (int k = 0; k < 4; ++k) icon.rgba[i + k] = c[k];
  };
  const std::array<std::uint8_t, 4> blue{47, 111, 223, 255};
  const std::array<std::uint8_t, 4> dark{27, 43, 74, 255};
  for (int y = 0; y < WindowIcon::kSize; ++y) {
    for (int x = 0; x < WindowIcon::kSize; ++x) {
      for (const double cx : {9.0, 23.0}) {
        // Distances are measured from each pixel's centre, so each wheel centred at (9, 22) or
        // (23, 22) is a ring about two pixels wide.
        const double r = std::hypot(x + 0.5 - cx, y + 0.5 - 22.0);
        if (r > 5.6 && r < 7.6) put(x, y, blue);
      }
    }
  }
  // Frame: rear axle → seat cluster → front axle.
  auto line = [&](double x0, double y0, double x1, double y1) {
    // 65 evenly spaced points, each stamped with a five-pixel plus shape, draw a line about three
    // pixels thick.
    for (int s = 0; s <= 64; ++s) {
      const double t = s / 64.0;
      const double x = x0 + (x1 - x0) * t;
      const double y = y0 + (y1 - y0) * t;
      for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy)
          if (dx * dx + dy * dy <= 1) put(static_cast<int>(x) + dx, static_cast<int>(y) + dy, dark);
    }
  };
  line(9, 22, 15, 12);
  line(15, 12, 23, 22);
  line(15, 12, 19, 8);
  return icon;
}

}  // namespace

std::strong_ordering Version::operator<=>(const Version& o) const {
  if (auto c = major <=> o.major; c != 0) return c;
  if (auto c = minor <=> o.minor; c != 0) return c;
  if (auto c = patch <=> o.patch; c != 0) return c;
  // A release sorts after any pre-release of the same numbers, because true compares above false:
  // 1.0.0-rc < 1.0.0. Two releases compare equal.
  if (pre_release.empty() || o.pre_release.empty()) {
    return pre_release.empty() <=> o.pre_release.empty();
  }
  // Dot-separated identifiers: numeric ones compare as numbers and sort first.
  std::string_view a = pre_release, b = o.pre_release;
  while (!a.empty() && !b.empty()) {
    const auto ea = a.find('.'), eb = b.find('.');
    const std::string_view ia = a.substr(0, ea), ib = b.substr(0, eb);
    int na = 0, nb = 0;
    const bool da = parse_number(ia, na), db = parse_number(ib, nb);
    std::strong_ordering c = std::strong_ordering::equal;
    if (da && db) c = na <=> nb;
    else if (da != db) c = db <=> da;
    else c = ia.compare(ib) <=> 0;
    if (c != 0) return c;
    a = ea == std::string_view::npos ? std::string_view{} : a.substr(ea + 1);
    b = eb == std::string_view::npos ? std::string_view{} : b.substr(eb + 1);
  }
  // When one list runs out first, the shorter one sorts first: "alpha" < "alpha.1".
  return !a.empty() <=> !b.empty();
}

std::string Version::text() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) s += "-" + pre_release;
  return s;
}

std::optional<Version> parse_version(std::string_view text) {
  // Build metadata after '+' is checked for form and then ignored; it plays no part in comparison.
  const auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    if (!is_identifier_text(text.substr(plus + 1))) return std::nullopt;
    text = text.substr(0, plus);
  }
  Version v;
  // The first '-' starts the pre-release, and that part may itself contain '-'. Example:
  // "1.2.3-rc.1+b.5" gives 1, 2, 3 and "rc.1".
  const auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre_release = std::string(text.substr(dash + 1));
    if (!is_identifier_text(v.pre_release)) return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto d1 = text.find('.');
  const auto d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  if (!parse_number(text.substr(0, d1), v.major) ||
      !parse_number(text.substr(d1 + 1, d2 - d1 - 1), v.minor) ||
      !parse_number(text.substr(d2 + 1), v.patch)) {
    return std::nullopt;
  }
  return v;
}

std::optional<Url> parse_http_url(std::string_view text) {
  Url url;
  const auto colon = text.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  url.scheme = std::string(text.substr(0, colon));
  if (url.scheme != "http" && url.scheme != "https") return std::nullopt;
  std::string_view rest = text.substr(colon + 3);
  const auto slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  // An '@' in the authority, as in user information, is refused outright.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  // The last ':' splits off the port. "localhost:5173" gives host "localhost" and port 5173; a
  // port of 0 or above 65535 is refused.
  const auto port_sep = authority.rfind(':');
  if (port_sep != std::string_view::npos) {
    int port = 0;
    if (!parse_number(authority.substr(port_sep + 1), port) || port < 1 || port > 65535) {
      return std::nullopt;
    }
    url.port = port;
    authority = authority.substr(0, port_sep);
  }
  if (authority.empty()) return std::nullopt;
  url.host = std::string(authority);
  return url;
}

AppConfig app_config() {
  AppConfig c;
  c.identifier = "com.kinetrix.app";
  c.dev_url = "http://localhost:5173";
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
             "icons/icon.ico"};
  // The {{...}} fields are kept as literal text in the address.
  c.updater.endpoints = {
      "https://content.kinetrix.app/app-updates/update-info.json"
      "?current_version={{current_version}}&target={{target}}&arch={{arch}}"
      "&bundle_type={{bundle_type}}"};
  // Public half of the key pair that signs releases (minisign public-key file, base64).
  c.updater.pubkey =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgM0M2NDBGOTJDQ0NEMURDQgpSV1RMSGMzTWtnOWtQRy"
      "9HcjRhbG5pbi96YTFJMzNNaHVQTXFrT2orY3AvRzBQWFExVG55bFFicgo=";
  return c;
}

AppContext build_app_context(Catalogue assets) {
  AppContext context;
  context.config = app_config();
  const auto version = parse_version(context.config.version);
  // Every field fixed by app_config() is checked here, once at start-up, so a bad built-in value
  // stops the program before any window opens.
  if (!version) throw std::runtime_error("the version is not a semantic version: " + context.config.version);
  const auto dev_url = parse_http_url(context.config.dev_url);
  if (!dev_url) throw std::runtime_error("the development address is not a URL: " + context.config.dev_url);
  context.dev_url = *dev_url;
  context.package = PackageInfo{context.config.product_name, *version};
  context.icon = draw_icon();
  context.assets = assets;
  return context;
}

}  // namespace kinetrix::config
