/*
 * Checks the resolved grant table of the default PermissionAuthority, the sentence check returns
 * for each kind of refusal, and which URLs is_own_page accepts. Each call uses window "main" and
 * kOwnPage unless the case is about the window or the page, so each refusal isolates one of
 * check's three tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "permissions.hpp"

namespace {

using kinetrix::config::is_own_page;
using kinetrix::config::PermissionAuthority;

// This URL passes is_own_page, so the page test never causes a refusal in the table tests.
constexpr const char* kOwnPage = "kinetrix://localhost/index.html";

TEST(Permissions, TableHas114OrderedKeysWithTheDoubleGrantResolvedToOne) {
  const PermissionAuthority authority;
  const auto keys = authority.keys();
  ASSERT_EQ(keys.size(), 114u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // A sorted list with no two equal neighbours has no duplicate keys.
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());

  const auto& declared = kinetrix::config::declared_grants();
  // The 115 declared grants resolve to 114 keys because plugin:window|is_maximized is declared
  // twice.
  EXPECT_EQ(declared.size(), 115u);
  EXPECT_EQ(std::count_if(declared.begin(), declared.end(),
                          [](const auto& g) { return g.key == "plugin:window|is_maximized"; }),
            2);
  // The doubled key still grants: an empty optional means the call may run.
  EXPECT_FALSE(authority.check("plugin:window|is_maximized", "main", kOwnPage));

  std::map<std::string, int> per_plugin;
  for (const auto& key : keys) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    // Skips the 7 characters of "plugin:" and takes the text up to "|", so "plugin:menu|popup"
    // counts for "menu".
    per_plugin[key.substr(7, key.find('|') - 7)]++;
  }
  // window counts 35: its 28 reads plus 8 writes, less the doubled is_maximized.
  const std::map<std::string, int> expected{{"app", 8},      {"backend", 1}, {"dialog", 3},  {"event", 4},   {"fs", 5},
                                            {"image", 5},    {"menu", 22},   {"path", 8},    {"process", 2},
                                            {"resources", 1}, {"tray", 12},  {"updater", 4}, {"webview", 4},
                                            {"window", 35}};
  EXPECT_EQ(per_plugin, expected);
}

TEST(Permissions, GrantsTheOperationsThePageCallsAndRefusesOthers) {
  const PermissionAuthority authority;
  for (const char* key : {"plugin:dialog|open", "plugin:dialog|save", "plugin:dialog|message",
                          "plugin:fs|read_text_file", "plugin:fs|write_text_file", "plugin:fs|write_file",
                          "plugin:updater|check", "plugin:updater|download_and_install", "plugin:process|restart",
                          "plugin:event|listen", "plugin:event|unlisten", "plugin:window|is_maximized",
                          "plugin:window|close", "plugin:window|minimize", "plugin:window|toggle_maximize",
                          "plugin:window|set_cursor_icon", "plugin:window|start_dragging",
                          "plugin:window|internal_toggle_maximize", "plugin:backend|location"}) {
    EXPECT_EQ(authority.check(key, "main", kOwnPage), std::nullopt) << key;
  }
  // Not in the table, a near miss in letter case, another window, the shell's own commands.
  const auto title = authority.check("plugin:window|set_title", "main", kOwnPage);
  ASSERT_TRUE(title);
  EXPECT_EQ(*title, "The operation plugin:window|set_title is not permitted for the application's pages.");
  // Keys match exactly, so a letter-case change is refused. read_file and a command without the
  // "plugin:" prefix are simply absent from the table.
  EXPECT_TRUE(authority.check("plugin:window|Close", "main", kOwnPage));
  EXPECT_TRUE(authority.check("plugin:fs|read_file", "main", kOwnPage));
  EXPECT_TRUE(authority.check("open_external_url", "main", kOwnPage));
  // A granted key called from a window other than main gets the window sentence, which names the
  // label.
  const auto other = authority.check("plugin:window|close", "settings", kOwnPage);
  ASSERT_TRUE(other);
  EXPECT_EQ(*other, "The operation plugin:window|close is not permitted for the window settings.");
}

TEST(Permissions, OnlyTheApplicationsOwnPagesAreServed) {
  const PermissionAuthority authority;
  // A granted key from main still fails the page test, and this sentence is the one
  // foreign_page_refusal builds.
  const auto remote = authority.check("plugin:window|close", "main", "https://example.com/index.html");
  ASSERT_TRUE(remote);
  EXPECT_EQ(*remote,
            "The call plugin:window|close was refused because it did not come from one of the application's own "
            "pages.");

  struct Case {
    const char* url;
    bool own;
  };
  // Scheme and host compare without case, and a path, query or fragment is allowed. Any other
  // scheme, a user part, a port, a longer host or a missing "//" makes the URL foreign.
  const Case cases[] = {
      {"kinetrix://localhost/index.html", true},
      {"kinetrix://localhost", true},
      {"KINETRIX://LocalHost/main?x=1#y", true},
      // Served by whatever listens on loopback, never by the shell.
      {"http://kinetrix.localhost/main", false},
      {"https://kinetrix.localhost", false},
      {"http://kinetrix.localhost:80/", false},
      {"kinetrix.localhost://localhost/", false},
      {"kinetrix://localhost.example.com/", false},
      {"kinetrix://evil@localhost/", false},
      {"kinetrix://localhost:8080/", false},
      {"http://localhost/", false},
      {"https://kinetrix.localhost.example.com/", false},
      {"https://evil.kinetrix.localhost/", false},
      {"file:///index.html", false},
      {"about:blank", false},
      {"data:text/html,kinetrix://localhost", false},
      {"", false},
      {"kinetrix:localhost", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_page(c.url), c.own) << c.url;
}

}  // namespace
