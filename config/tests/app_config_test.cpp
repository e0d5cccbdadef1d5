/*
 * Pins the fixed application configuration, the context built from it, and the rules parse_version
 * uses to accept and order versions.
 */
#include <gtest/gtest.h>

#include "app_config.hpp"

namespace {

using kinetrix::config::parse_version;

TEST(AppConfig, FixedValues) {
  const auto c = kinetrix::config::app_config();
  EXPECT_EQ(c.product_name, "Kinetrix");
  EXPECT_EQ(c.version, "3.1.4");
  EXPECT_EQ(c.window.label, "main");
  EXPECT_EQ(c.window.url, "index.html");
  EXPECT_EQ(c.window.title, "Kinetrix");
  EXPECT_EQ(c.window.width, 1200.0);
  EXPECT_EQ(c.window.height, 900.0);
  EXPECT_TRUE(c.window.hidden_title);
  EXPECT_FALSE(c.window.drag_drop_enabled);
  EXPECT_FALSE(c.local_file_protocol);
  EXPECT_FALSE(c.content_security_policy);
  EXPECT_EQ(c.frontend_dist, "../dist");
  ASSERT_EQ(c.updater.endpoints.size(), 1u);
  const std::string& endpoint = c.updater.endpoints[0];
  // Only the scheme, path and placeholders of the endpoint are pinned, not its host.
  EXPECT_TRUE(endpoint.starts_with("https://"));
  EXPECT_NE(endpoint.find("/app-updates/update-info.json?current_version={{current_version}}"
                          "&target={{target}}&arch={{arch}}&bundle_type={{bundle_type}}"),
            std::string::npos);
  // Only the key's length is checked, not its content.
  EXPECT_EQ(c.updater.pubkey.size(), 152u);
}

TEST(AppConfig, ContextCarriesPackageAndIcon) {
  const auto context = kinetrix::config::build_app_context({});
  EXPECT_EQ(context.package.name, "Kinetrix");
  EXPECT_EQ(context.package.version.text(), "3.1.4");
  EXPECT_EQ(context.icon.rgba.size(), 4096u);
}

TEST(Versions, ParseAndOrder) {
  ASSERT_TRUE(parse_version("3.1.4"));
  EXPECT_EQ(parse_version("3.1.4")->patch, 4);
  EXPECT_TRUE(parse_version("1.0.0-beta.2+build.7"));
  // Each rejected text breaks a different rule: missing parts, a non-numeric part, a leading zero,
  // an empty pre-release or an empty identifier inside it, or a prefix.
  for (const char* bad : {"", "3", "3.1", "3.1.x", "03.1.4", "3.1.4-", "3.1.4-a..b", "v3.1.4"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
  EXPECT_LT(*parse_version("3.1.4"), *parse_version("3.1.10"));
  EXPECT_LT(*parse_version("3.1.4"), *parse_version("3.2.0"));
  // A pre-release ranks below its release, and when the leading identifiers are equal the shorter
  // list ranks lower.
  EXPECT_LT(*parse_version("3.1.4-rc.1"), *parse_version("3.1.4"));
  EXPECT_LT(*parse_version("3.1.4-alpha"), *parse_version("3.1.4-alpha.1"));
  // Numeric identifiers compare as numbers (2 before 10), and a numeric identifier ranks below an
  // alphanumeric one.
  EXPECT_LT(*parse_version("3.1.4-alpha.2"), *parse_version("3.1.4-alpha.10"));
  EXPECT_LT(*parse_version("3.1.4-9"), *parse_version("3.1.4-beta"));
  // Build metadata after "+" plays no part in the comparison.
  EXPECT_EQ(*parse_version("3.1.4+a"), *parse_version("3.1.4+b"));
}

}  // namespace
