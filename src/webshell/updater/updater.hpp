// The updater: asks the update endpoint for a newer version, downloads it with
// progress, verifies it against the configured minisign key, and replaces the
// installed application folder in one step. Nothing that fails verification
// is ever unpacked into place.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace kinetrix::updater {

// The kind of installed package this build updates: a folder unpacked from a
// gzip-compressed tar archive.
inline constexpr const char* kBundleType = "tarball";

// The file that marks a folder as an installed application folder. The updater
// replaces only a folder that holds it, with an archive that holds it at its
// root, so it never swaps out a folder that is not the application's own.
inline constexpr const char* kBundleMarker = "kinetrix.bundle";

struct Settings {
  std::string endpoint;         // template with {{current_version}}, {{target}}, {{arch}}, {{bundle_type}}
  std::string pubkey;           // minisign public key (file text, its base64, or the key line)
  std::string current_version;  // the running version
  std::string target = "linux";
  std::string arch;             // the machine's architecture; empty: this machine's
  std::string bundle_type = kBundleType;
  std::string install_dir;      // the application folder the update replaces
  std::string ca_file;          // trust only these certificate authorities; empty: the system's
};

struct Update {
  std::string version;
  std::string current_version;
  std::string body;  // release notes
  std::string date;
  std::string url;
  std::string signature;
};

// A failure of the check, the download, the verification or the install: one
// English sentence.
class UpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The machine's architecture as the endpoint expects it ("x86_64", "aarch64", …).
std::string machine_arch();

// The endpoint with its placeholders filled (each value percent-encoded).
std::string endpoint_url(const Settings& settings);

struct CheckResult {
  std::optional<Update> update;  // nothing: no newer version
  std::string note;              // why there is none
};

CheckResult check(const Settings& settings);

// Progress events: {"event": "Started", "data": {"contentLength": n|null}},
// {"event": "Progress", "data": {"chunkLength": n}}, {"event": "Finished", "data": {}}.
using ProgressSink = std::function<void(const nlohmann::json& event)>;

// Downloads, verifies and installs; throws UpdateError.
void download_and_install(const Settings& settings, const Update& update, const ProgressSink& progress);

// Unpacks a verified archive and swaps it with the installed folder.
void install_archive(const std::string& archive, const std::string& install_dir);

}  // namespace kinetrix::updater
