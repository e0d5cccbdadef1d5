// The data folder: private (0700), holding the database, the pictures, the
// signing secret (0600, random per folder) and the lock file that names the
// URL of the back-end running on it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "store.hpp"
#include "tokens.hpp"

namespace kinetrix::backend {

inline constexpr const char* kLockFile = "backend.lock";
inline constexpr const char* kSecretFile = "signing.key";
inline constexpr const char* kBlobFolder = "blobs";
inline constexpr const char* kTestTokenFile = "test-control.token";
inline constexpr const char* kUploadsFolder = "uploads";  // large request bodies on their way in

// Another back-end holds the folder; `url` is where it answers ("" when it
// has not said yet).
struct FolderBusy : StartError {
  std::string url;
  FolderBusy(const std::string& line, std::string url_) : StartError(line), url(std::move(url_)) {}
};

class DataFolder {
 public:
  // Makes or opens the folder, takes its lock (FolderBusy when another
  // back-end has it) and reads or makes the secret. StartError otherwise.
  explicit DataFolder(const std::filesystem::path& root);
  DataFolder(const DataFolder&) = delete;
  DataFolder& operator=(const DataFolder&) = delete;
  ~DataFolder();

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path database() const { return root_ / kDatabaseFile; }
  std::filesystem::path blobs() const { return root_ / kBlobFolder; }
  const Secret& secret() const { return secret_; }

  // Writes {"url", "pid"} into the lock file for other instances to read.
  void publish(const std::string& url);
  // Writes a private file (0600) in the folder.
  void write_private(const char* name, const std::string& text);

 private:
  std::filesystem::path root_;
  Secret secret_{};
  int lock_fd_ = -1;
};

// The URL named in the lock file of a folder whose back-end runs, waiting up
// to `wait_ms` for a starting one to write it.
std::optional<std::string> running_backend_url(const std::filesystem::path& root, int wait_ms = 3000);

}  // namespace kinetrix::backend
