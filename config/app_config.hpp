// The application's fixed configuration and the application context built
// from it at start-up. Nothing here is read from disk or from the user.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue.hpp"
#include "permissions.hpp"

namespace kinetrix::config {

struct Version {
  int major = 0;
  int minor = 0;
  int patch = 0;
  std::string pre_release;  // empty for a release

  // Semantic-version precedence: a pre-release sorts before its release.
  std::strong_ordering operator<=>(const Version& other) const;
  bool operator==(const Version& other) const { return (*this <=> other) == 0; }
  std::string text() const;
};

// Semantic version "MAJOR.MINOR.PATCH[-PRE][+BUILD]"; nothing when it does not parse.
std::optional<Version> parse_version(std::string_view text);

// An absolute http(s) URL split into its parts; nothing when it does not parse.
struct Url {
  std::string scheme;
  std::string host;
  std::optional<int> port;
  std::string path;
};
std::optional<Url> parse_http_url(std::string_view text);

enum class TitleBarStyle { Visible, Transparent, Overlay };

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Kinetrix";
  double width = 1200.0;
  double height = 900.0;
  bool hidden_title = true;
  TitleBarStyle title_bar_style = TitleBarStyle::Overlay;
  bool drag_drop_enabled = false;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
};

struct AppConfig {
  std::string product_name = "Kinetrix";
  std::string version = "3.1.4";
  std::string identifier;
  WindowConfig window;
  std::string dev_url;
  std::string frontend_dist = "../dist";
  std::vector<std::string> icons;
  UpdaterConfig updater;
  bool content_security_policy = false;
  bool local_file_protocol = false;
};

struct PackageInfo {
  std::string name;
  Version version;
};

// 32 x 32 RGBA.
struct WindowIcon {
  static constexpr int kSize = 32;
  std::array<std::uint8_t, kSize * kSize * 4> rgba{};
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  WindowIcon icon;
  Url dev_url;
  PermissionAuthority permissions;  // resolved from the declared grants
  Catalogue assets;
};

// The configuration as built into this executable.
AppConfig app_config();

// Builds the application context around the embedded catalogue. Throws
// std::runtime_error when a fixed value does not parse.
AppContext build_app_context(Catalogue assets);

}  // namespace kinetrix::config
