// Runs the updater once against a given endpoint and key, as the update
// prompt would: check, then download and install with progress. Prints one
// line per step. Test tool only.
//
//   kinetrix_update_probe ENDPOINT PUBKEY_FILE CA_FILE INSTALL_DIR CURRENT_VERSION
#include <cstdio>
#include <fstream>
#include <sstream>

#include "updater/updater.hpp"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s ENDPOINT PUBKEY_FILE CA_FILE INSTALL_DIR CURRENT_VERSION\n", argv[0]);
    return 2;
  }
  using namespace kinetrix::updater;
  Settings settings;
  settings.endpoint = argv[1];
  std::ifstream key(argv[2]);
  std::stringstream text;
  text << key.rdbuf();
  settings.pubkey = text.str();
  settings.ca_file = argv[3];
  settings.install_dir = argv[4];
  settings.current_version = argv[5];
  std::printf("URL %s\n", endpoint_url(settings).c_str());
  try {
    const auto result = check(settings);
    if (!result.update) {
      std::printf("NO-UPDATE %s\n", result.note.c_str());
      return 0;
    }
    std::printf("UPDATE %s\n", nlohmann::json{{"version", result.update->version}, {"body", result.update->body}}.dump().c_str());
    download_and_install(settings, *result.update,
                         [](const nlohmann::json& event) { std::printf("EVENT %s\n", event.dump().c_str()); });
    std::printf("INSTALLED\n");
  } catch (const UpdateError& e) {
    std::printf("ERROR %s\n", e.what());
  }
  return 0;
}
