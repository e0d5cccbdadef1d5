// Pure rules of the sign-in and of outside links: origin check, launch URL,
// query decoding, the allow list and the navigation guard's decision.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "auth.hpp"
#include "external.hpp"
#include "hosts.hpp"
#include "navigation.hpp"
#include "web_origins.hpp"

namespace {

using kinetrix::auth::allowed_web_origin;
using kinetrix::navigation::Decision;

// These two origins are passed in explicitly, so most cases do not depend on the build's own
// origins.
const std::vector<std::string> kOrigins = {"https://app.kinetrix.app", "https://dev.kinetrix.app"};

std::string https(std::string_view host, std::string_view rest = "") {
  return "https://" + std::string(host) + std::string(rest);
}

// The scheme and host must match exactly in lower case, with no port (not even 443), no user part,
// no trailing dot and no stray characters after the host. A path, query or fragment is dropped,
// leaving only the origin.
TEST(AllowedWebOrigin, ReducesToOneOfTheTwoOriginsOrNothing) {
  const std::optional<std::string> none;
  const std::string prod = kOrigins[0];
  const std::string dev = kOrigins[1];
  const struct {
    std::string url;
    std::optional<std::string> origin;
  } cases[] = {
      {"https://app.kinetrix.app", prod},
      {"https://app.kinetrix.app/", prod},
      {"https://dev.kinetrix.app/auth/desktop?x=1#frag", dev},
      {"https://app.kinetrix.app?next=/x", prod},
      {"https://app.kinetrix.app#top", prod},
      {"https://app.kinetrix.app:443/", none},
      {"https://APP.kinetrix.app/", none},
      {"HTTPS://app.kinetrix.app/", none},
      {"http://app.kinetrix.app/", none},
      {"https://app.kinetrix.app./", none},
      {"https://user@app.kinetrix.app/", none},
      {"https://app.kinetrix.app.evil.example/", none},
      {"https://app.kinetrix.app evil/", none},
      {"https://app.kinetrix.app\x7f/", none},
      {"https://app.kinetrix.app\xc2\x85/", none},
      {"https:///app.kinetrix.app", none},
      {"https://", none},
      {"app.kinetrix.app", none},
      {"ftp://app.kinetrix.app", none},
      {"", none},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(allowed_web_origin(c.url, kOrigins), c.origin) << c.url;
  }
  // A test origin given in place of the built-in ones may use plain http.
  EXPECT_EQ(allowed_web_origin("http://127.0.0.1:5173/auth", {"http://127.0.0.1:5173"}), "http://127.0.0.1:5173");
  // The built-in pair is the build's production and development origin.
  EXPECT_EQ(kinetrix::auth::default_web_origins(),
            (std::vector<std::string>{std::string(kinetrix::hosts::kWebOriginProduction),
                                      std::string(kinetrix::hosts::kWebOriginDevelopment)}));
}

// The URL is the origin plus /auth/desktop, the port in decimal and the state percent-encoded.
// Only letters, digits and - . _ ~ stay as they are; every other byte becomes %XX in upper-case
// hex, e.g. a space becomes %20 and & becomes %26. An empty state still leaves "state=".
TEST(LaunchUrl, CarriesPortAndPercentEncodedState) {
  using kinetrix::auth::launch_url;
  EXPECT_EQ(launch_url("https://app.kinetrix.app", 8123, "a b/\xc3\xbc"),
            "https://app.kinetrix.app/auth/desktop?port=8123&state=a%20b%2F%C3%BC");
  EXPECT_EQ(launch_url("https://dev.kinetrix.app", 65535, "AZaz09-._~"),
            "https://dev.kinetrix.app/auth/desktop?port=65535&state=AZaz09-._~");
  EXPECT_EQ(launch_url("https://app.kinetrix.app", 1024, "&=+%?#"),
            "https://app.kinetrix.app/auth/desktop?port=1024&state=%26%3D%2B%25%3F%23");
  EXPECT_EQ(launch_url("https://app.kinetrix.app", 80, ""), "https://app.kinetrix.app/auth/desktop?port=80&state=");
}

// Turns + into a space and decodes %XX with hex digits in either case. A % not followed by two hex
// digits stays literal, so "%%41" keeps the first % and decodes the rest to "A". Decoded bytes
// that are not valid UTF-8 become U+FFFD, either once for a cut-off sequence or once per byte, as
// the cases show.
TEST(PercentDecode, DecodesBytesAndReplacesBadUtf8) {
  const std::string fffd = "\xef\xbf\xbd";
  const struct {
    std::string in, out;
  } cases[] = {
      {"a%2Bb+c", "a+b c"},
      {"%zz", "%zz"},
      {"%4", "%4"},
      {"%", "%"},
      {"100%", "100%"},
      {"%%41", "%A"},
      {"%41%62", "Ab"},
      {"%c3%BC", "\xc3\xbc"},
      {"\xc3\xbc", "\xc3\xbc"},
      {"%ff", fffd},
      {"%C3", fffd},
      {"%E2%82x", fffd + "x"},
      {"%F0%28", fffd + "("},
      {"%ED%A0%80", fffd + fffd + fffd},
      {"%F4%90%80%80", fffd + fffd + fffd + fffd},
      {"%F0%9F%98%80", "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kinetrix::auth::percent_decode(c.in), c.out) << c.in;
  }
}

// Names are decoded before they are compared, and the first matching pair wins. A part without "="
// is skipped ("code&code=2" gives "2"). The value runs from the first "=", so "code=a=b" gives
// "a=b", and "error=" gives an empty value where a bare "error" gives none.
TEST(QueryParam, FirstDecodedMatchWins) {
  using kinetrix::auth::query_param;
  const std::optional<std::string> none;
  const struct {
    std::string query, name;
    std::optional<std::string> value;
  } cases[] = {
      {"code=abc&state=s", "code", "abc"},
      {"code=abc&state=s", "state", "s"},
      {"%63ode=abc", "code", "abc"},
      {"code=1&code=2", "code", "1"},
      {"code&code=2", "code", "2"},
      {"code=", "code", ""},
      {"code=a=b", "code", "a=b"},
      {"state=a%2Bb+c", "state", "a+b c"},
      {"code=%zz", "code", "%zz"},
      {"codex=1&xcode=2", "code", none},
      {"", "code", none},
      {"&&", "code", none},
      {"error", "error", none},
      {"error=", "error", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(query_param(c.query, c.name), c.value) << c.query << " / " << c.name;
  }
}

// Some entries are exact pages that match only as written, with no extra path or trailing slash.
// Others are hosts that allow any path, port, query or fragment, with scheme and host compared in
// any case. A user part, subdomains, look-alike suffixes, plain http and non-web schemes are
// refused.
TEST(IsAllowed, FollowsTheAllowList) {
  namespace hosts = kinetrix::hosts;
  const std::string prod(hosts::kWebOriginProduction);
  const std::string dev(hosts::kWebOriginDevelopment);
  const struct {
    std::string url;
    bool allowed;
  } cases[] = {
      {prod + "/account?tab=team#x", true},
      {dev + "/", true},
      {prod, true},
      {std::string(hosts::kVectorMapPage), true},
      {std::string(hosts::kVectorMapPage) + "pricing", false},
      {std::string(hosts::kTerrainPage), true},
      {std::string(hosts::kTerrainPage) + "/", false},
      {std::string(hosts::kOpenMapPage), true},
      {"http" + std::string(hosts::kOpenMapPage).substr(5), false},
      {https(hosts::kMakerHost), true},
      {https(hosts::kMakerHost, "/terms"), true},
      {https(hosts::kMakerHost, ":8443/privacy?x=1"), true},
      {https(hosts::kMakerHost, "?x"), true},
      {https(hosts::kMakerHost, "#x"), true},
      {"HTTPS://KINETRIX.APP/Terms", true},
      {https(hosts::kAssistantHostA, "/new"), true},
      {https(hosts::kAssistantHostB, "/"), true},
      {https(hosts::kCadHost, "/documents"), true},
      {https("user@" + std::string(hosts::kMakerHost), "/"), false},
      {https(std::string(hosts::kMakerHost) + "@evil.example", "/"), false},
      {https("www." + std::string(hosts::kMakerHost), "/"), false},
      {https(std::string(hosts::kMakerHost) + ".evil.example", "/"), false},
      {"http://" + std::string(hosts::kMakerHost) + "/", false},
      {"", false},
      {"https://", false},
      {"mailto:support@kinetrix.app", false},
      {"javascript:alert(1)", false},
      {"data:text/html,hello", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kinetrix::external::is_allowed(c.url), c.allowed) << c.url;
  }
}

// The route map's attributions link to the pages of config/map-pages.json:
// each one is a real https page that the allow list lets open, and only as
// written.
TEST(IsAllowed, OpensTheMapAttributionPagesThePageLinksTo) {
  // KINETRIX_MAP_PAGES_FILE is a path defined at build time, and the file must hold exactly three
  // entries.
  std::ifstream in(KINETRIX_MAP_PAGES_FILE);
  ASSERT_TRUE(in) << KINETRIX_MAP_PAGES_FILE;
  const auto pages = nlohmann::json::parse(in);
  ASSERT_EQ(pages.size(), 3U);
  for (const auto& [name, value] : pages.items()) {
    const std::string url = value.get<std::string>();
    EXPECT_TRUE(url.starts_with("https://")) << name << ": " << url;
    const std::string host = url.substr(8, url.find('/', 8) - 8);
    // Reserved test domains are rejected, so every entry must name a real site.
    EXPECT_FALSE(host.ends_with(".example") || host.ends_with(".test") || host.ends_with(".invalid")) << url;
    EXPECT_TRUE(kinetrix::external::is_allowed(url)) << url;
    EXPECT_EQ(kinetrix::navigation::decide(url), Decision::OpenExternal) << url;
    // Any appended character or query makes the URL disallowed, which confirms these pages match
    // only exactly.
    EXPECT_FALSE(kinetrix::external::is_allowed(url + "x")) << url;
    EXPECT_FALSE(kinetrix::external::is_allowed(url + "?x=1")) << url;
  }
}

// The own scheme and host in any case, and about:blank or about:srcdoc, stay in the window.
// Allowed outside pages open externally. Everything else is blocked, including the own name over
// http or https and the own scheme with a port, another host or a user part.
TEST(NavigationDecision, OwnPageStaysAllowedLinksLeaveTheRestIsDropped) {
  namespace hosts = kinetrix::hosts;
  const std::string prod(hosts::kWebOriginProduction);
  const struct {
    std::string url;
    Decision decision;
  } cases[] = {
      {"kinetrix://localhost/index.html", Decision::Allow},
      {"kinetrix://localhost/main?bike=1#x", Decision::Allow},
      {"KINETRIX://LOCALHOST/", Decision::Allow},
      // Not served by the shell: anything on loopback could answer there.
      {"http://kinetrix.localhost/", Decision::Block},
      {"https://kinetrix.localhost/account", Decision::Block},
      {"https://kinetrix.localhost:443/", Decision::Block},
      {"http://kinetrix.localhost:80/", Decision::Block},
      {"http://kinetrix.localhost:8080/", Decision::Block},
      {"https://kinetrix.localhost:8443/", Decision::Block},
      {"kinetrix://localhost:1234/", Decision::Block},
      {"kinetrix://elsewhere/", Decision::Block},
      {"kinetrix://user@localhost/", Decision::Block},
      {"http://localhost/", Decision::Block},
      {"about:blank", Decision::Allow},
      {"about:srcdoc", Decision::Allow},
      {prod + "/auth/desktop?status=success", Decision::OpenExternal},
      {std::string(hosts::kVectorMapPage), Decision::OpenExternal},
      {std::string(hosts::kVectorMapPage) + "maps", Decision::Block},
      {"https://KINETRIX.APP:8443/a?b=c", Decision::OpenExternal},
      {https(hosts::kCadHost, "/signin"), Decision::OpenExternal},
      {https("user@" + std::string(hosts::kMakerHost), "/"), Decision::Block},
      {https("docs." + std::string(hosts::kMakerHost), "/"), Decision::Block},
      {"http://" + std::string(hosts::kAssistantHostA) + "/", Decision::Block},
      {"mailto:support@kinetrix.app", Decision::Block},
      {"data:text/html,<p>x</p>", Decision::Block},
      {"blob:kinetrix://localhost/1b4e28ba-2fa1-11d2-883f-0016d3cca427", Decision::Block},
      {"file:///etc/passwd", Decision::Block},
      {"https://example.com/", Decision::Block},
      {"", Decision::Block},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kinetrix::navigation::decide(c.url), c.decision) << c.url;
  }
}

}  // namespace
