/*
 * Tests the back-end host in two parts. One checks how read_setting turns the setting file into a
 * Local, Production or Team choice. The other builds a Host from a data path, a setting path and
 * fixed production origins, then reads its location back through the plug-in's "location"
 * operation. Each test works in its own temporary directory, which TempDir deletes afterwards
 * together with whatever the host wrote there.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "backend_host.hpp"

namespace kinetrix::backend_host {
namespace {

// mkdtemp fills in the XXXXXX suffix in place, which is why the pattern is a writable string. The
// destructor removes the directory with all its contents.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kinetrix-host-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// These origins are what a Host reports when the setting names production, so the tests compare
// replies against them.
const ProductionOrigins kProduction{"https://api.example.org", "https://app.example.org"};

// Builds the plug-in for `host` and runs one operation with empty arguments. `reply` is only
// filled if the plug-in answers before invoke returns; otherwise a default Reply comes back.
// host_ref is unused.
shell::Reply ask(const Host& host_ref, std::shared_ptr<const Host> host, const char* op = "location") {
  (void)host_ref;
  auto p = plugin(std::move(host));
  shell::Reply reply;
  p->invoke(op, shell::Json::object(), shell::PluginContext{}, [&](shell::Reply r) { reply = std::move(r); });
  return reply;
}

TEST(BackendHost, SettingFileTable) {
  TempDir dir;
  const auto file = dir.path() / "backend.json";
  // A missing setting file means the local back-end.
  EXPECT_EQ(read_setting(file).kind, Setting::Kind::Local);  // no file
  struct Case {
    const char* text;
    bool ok;
    Setting::Kind kind;
    const char* origin;
  };
  // Accepted cases show the host lower-cased, a trailing slash dropped and an explicit port kept.
  // Plain http is accepted for the loopback address and refused for a named host. A path, another
  // scheme, a non-string value and text that is not JSON all throw.
  const Case cases[] = {
      {R"({"server": "production"})", true, Setting::Kind::Production, ""},
      {R"({"server": "https://Kinetrix.Team.example"})", true, Setting::Kind::Team, "https://kinetrix.team.example"},
      {R"({"server": "https://team.example:8443/"})", true, Setting::Kind::Team, "https://team.example:8443"},
      {R"({"server": "http://127.0.0.1:5000"})", true, Setting::Kind::Team, "http://127.0.0.1:5000"},
      {R"({"server": "http://team.example"})", false, Setting::Kind::Local, ""},
      {R"({"server": "https://team.example/path"})", false, Setting::Kind::Local, ""},
      {R"({"server": "ftp://team.example"})", false, Setting::Kind::Local, ""},
      {R"({"server": 3})", false, Setting::Kind::Local, ""},
      {R"(not json)", false, Setting::Kind::Local, ""},
  };
  for (const auto& c : cases) {
    // trunc rewrites the file for each case, so no text from an earlier case remains.
    std::ofstream(file, std::ios::trunc) << c.text;
    if (!c.ok) {
      EXPECT_THROW(read_setting(file), std::runtime_error) << c.text;
      continue;
    }
    const Setting s = read_setting(file);
    EXPECT_EQ(s.kind, c.kind) << c.text;
    EXPECT_EQ(s.origin, c.origin) << c.text;
  }
}

TEST(BackendHost, LocalBackEndAnswersItsLocationAndASecondAppSharesIt) {
  TempDir dir;
  const Paths paths{dir.path() / "data" / "kinetrix" / "backend", dir.path() / "config" / "backend.json"};
  auto host = std::make_shared<Host>(paths, kProduction);
  ASSERT_TRUE(host->location()) << host->failure();
  EXPECT_EQ(host->location()->kind, "local");
  EXPECT_TRUE(host->location()->api_origin.starts_with("http://127.0.0.1:"));
  // A local back-end serves the web pages from the same origin as its API.
  EXPECT_EQ(host->web_origin(), host->location()->api_origin);
  const auto reply = ask(*host, host);
  ASSERT_TRUE(reply.ok);
  EXPECT_EQ(reply.value, (shell::Json{{"kind", "local"},
                                      {"apiOrigin", host->location()->api_origin},
                                      {"webOrigin", host->location()->api_origin}}));
  // Exactly owner read, write and execute, with nothing for group or others.
  EXPECT_EQ(std::filesystem::status(paths.data_dir).permissions(), std::filesystem::perms::owner_all);

  // A second Host on the same paths reports the API origin of the running one instead of a new
  // one.
  Host second(paths, kProduction);
  ASSERT_TRUE(second.location());
  EXPECT_EQ(second.location()->api_origin, host->location()->api_origin);
  EXPECT_FALSE(ask(*host, host, "start").ok);
  host->stop();
}

TEST(BackendHost, SettingNamesAnotherServerOrWhyThereIsNone) {
  TempDir dir;
  const Paths paths{dir.path() / "data", dir.path() / "backend.json"};
  std::ofstream(paths.setting_file) << R"({"server": "production"})";
  auto production = std::make_shared<Host>(paths, kProduction);
  EXPECT_EQ(ask(*production, production).value,
            (shell::Json{{"kind", "production"}, {"apiOrigin", kProduction.api}, {"webOrigin", kProduction.web}}));
  // A production setting must not start anything local, so the data directory is never created.
  EXPECT_FALSE(std::filesystem::exists(paths.data_dir));  // nothing local was started

  std::ofstream(paths.setting_file, std::ios::trunc) << R"({"server": "https://team.example"})";
  auto team = std::make_shared<Host>(paths, kProduction);
  EXPECT_EQ(ask(*team, team).value,
            (shell::Json{{"kind", "team"}, {"apiOrigin", "https://team.example"}, {"webOrigin", "https://team.example"}}));

  // Plain http to a named host is refused. The refusal names the setting file and the value, and
  // no web origin is reported.
  std::ofstream(paths.setting_file, std::ios::trunc) << R"({"server": "http://team.example"})";
  auto wrong = std::make_shared<Host>(paths, kProduction);
  const auto refusal = ask(*wrong, wrong);
  EXPECT_FALSE(refusal.ok);
  EXPECT_EQ(refusal.error, "The back-end setting in " + paths.setting_file.string() +
                               " cannot be used: \"http://team.example\" would carry sign-ins unencrypted; use https.");
  EXPECT_FALSE(wrong->web_origin());

  std::filesystem::remove(paths.setting_file);
  std::filesystem::create_directories(paths.data_dir);
  // A data file that is not a database makes start-up fail, and failure() gives the reason behind
  // a fixed prefix.
  std::ofstream(paths.data_dir / "kinetrix.db") << "not a database";
  auto damaged = std::make_shared<Host>(paths, kProduction);
  EXPECT_FALSE(damaged->location());
  EXPECT_TRUE(damaged->failure().starts_with("The local back-end could not start: the database ")) << damaged->failure();
}

}  // namespace
}  // namespace kinetrix::backend_host
