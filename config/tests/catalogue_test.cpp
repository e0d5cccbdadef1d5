/*
 * Exercises the catalogue through its public functions. The tests cover resolve_request's fallback
 * chain on the fixture build, decoding and content types, and a damaged stream. They also check
 * that the stored script hashes agree with the scripts' decoded bytes in both the fixture and the
 * embedded catalogue.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "catalogue.hpp"

namespace kinetrix::config {
Catalogue fixture_catalogue();  // built from config/tests/fixture-dist
}

namespace {

using kinetrix::config::Catalogue;

std::string served_path(const Catalogue& c, std::string_view target) {
  const auto* asset = kinetrix::config::resolve_request(c, target);
  return asset ? std::string(asset->path) : "<none>";
}

TEST(CatalogueServing, FollowsTheFallbackChain) {
  const Catalogue c = kinetrix::config::fixture_catalogue();
  struct Case {
    std::string_view target;
    std::string_view served;
  };
  // Exact, case-sensitive lookup means a case-changed or unknown path falls through every fallback
  // to the start page.
  const Case cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"index.html", "/index.html"},  // the window's start page, without the slash
      {"/main", "/index.html"},       // a client-side route
      {"/main/", "/index.html"},
      {"/account?tab=team#top", "/index.html"},
      {"/about", "/about.html"},        // ".html" form
      {"/docs", "/docs/index.html"},    // "/index.html" form
      {"/docs/", "/docs/index.html"},
      {"/assets/main-AbCd1234.js?v=3", "/assets/main-AbCd1234.js"},  // query ignored
      {"/assets/main-AbCd1234.js#x", "/assets/main-AbCd1234.js"},
      {"/assets/%6Dain-AbCd1234.js", "/assets/main-AbCd1234.js"},  // percent-decoded
      {"/ASSETS/main-AbCd1234.js", "/index.html"},  // case-changed path is not found
      {"/assets/Main-AbCd1234.js", "/index.html"},
      {"/favicon.svg", "/favicon.svg"},
      {"/%zz", "/index.html"},  // malformed escape is kept literally and not found
  };
  for (const auto& c2 : cases) {
    EXPECT_EQ(served_path(c, c2.target), c2.served) << "request " << c2.target;
  }
}

TEST(CatalogueServing, DecodesFilesAndTypesThem) {
  const Catalogue c = kinetrix::config::fixture_catalogue();
  const auto* script = c.find("/assets/main-AbCd1234.js");
  ASSERT_NE(script, nullptr);
  const auto bytes = kinetrix::config::decode(*script);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "export const answer = 42;\n");

  EXPECT_EQ(kinetrix::config::content_type_for("/assets/a.js"), "text/javascript");
  EXPECT_EQ(kinetrix::config::content_type_for("/index.html"), "text/html");
  EXPECT_EQ(kinetrix::config::content_type_for("/a.css"), "text/css");
  EXPECT_EQ(kinetrix::config::content_type_for("/f.woff2"), "font/woff2");
  EXPECT_EQ(kinetrix::config::content_type_for("/f.woff"), "font/woff");
  EXPECT_EQ(kinetrix::config::content_type_for("/x.svg"), "image/svg+xml");
  EXPECT_EQ(kinetrix::config::content_type_for("/x.png"), "image/png");
  EXPECT_EQ(kinetrix::config::content_type_for("/robots.txt"), "text/plain");
  EXPECT_EQ(kinetrix::config::content_type_for("/blob"), "application/octet-stream");
}

TEST(CatalogueServing, DamagedStreamDecodesToNothing) {
  // These bytes are not a valid brotli stream, so decode must give back nothing.
  const unsigned char garbage[] = {0xff, 0x00, 0x13, 0x37};
  const kinetrix::config::Asset asset{"/x.js", garbage, sizeof garbage, 10};
  EXPECT_FALSE(kinetrix::config::decode(asset));
}

// Every script of a catalogue has exactly one hash, equal to the one recomputed
// from its decoded bytes, and no other file has one.
void expect_script_hashes_match(const Catalogue& c) {
  // A multiset is used, so two scripts with equal bytes each need their own stored hash, and an
  // extra stored copy is caught.
  std::multiset<std::string> expected;
  for (const auto& asset : c.assets) {
    // Scripts are the files ending in .js or .mjs, and only they may have a stored hash.
    const bool script = asset.path.ends_with(".js") || asset.path.ends_with(".mjs");
    if (!script) continue;
    const auto bytes = kinetrix::config::decode(asset);
    // An ASSERT inside a void helper returns only from the helper; the calling test goes on.
    ASSERT_TRUE(bytes) << asset.path;
    expected.insert(kinetrix::config::script_hash(*bytes));
  }
  std::multiset<std::string> stored(c.script_hashes.begin(), c.script_hashes.end());
  EXPECT_EQ(stored, expected);
  // The 53 characters are two quotes, "sha256-" and the 44 base64 characters of a 32-byte digest.
  for (const auto& h : stored) EXPECT_EQ(h.size(), 53u) << h;
}

TEST(CatalogueHashes, FixtureScriptsHaveExactlyOneMatchingHash) {
  const Catalogue c = kinetrix::config::fixture_catalogue();
  // Two stored hashes, together with the equality check in the helper, mean the fixture build
  // holds exactly two scripts.
  EXPECT_EQ(c.script_hashes.size(), 2u);
  expect_script_hashes_match(c);
}

TEST(CatalogueHashes, EmbeddedFrontEndIsCompleteAndConsistent) {
  const Catalogue c = kinetrix::config::embedded_catalogue();
  ASSERT_NE(c.find("/index.html"), nullptr);
  EXPECT_TRUE(c.page_hashes.empty());
  // Strictly increasing neighbours show both byte-order sorting and that no path appears twice.
  for (std::size_t i = 1; i < c.assets.size(); ++i) {
    EXPECT_LT(c.assets[i - 1].path, c.assets[i].path) << "catalogue must be sorted";
  }
  for (const auto& asset : c.assets) {
    EXPECT_TRUE(asset.path.starts_with("/")) << asset.path;
    // Every embedded asset must decode, not only the scripts that the hash check decodes.
    EXPECT_TRUE(kinetrix::config::decode(asset)) << asset.path;
  }
  expect_script_hashes_match(c);
}

}  // namespace
