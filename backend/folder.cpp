/*
 * Sets up a data folder that only one back-end can use at a time. The constructor makes or checks
 * the folder and takes an exclusive flock on the lock file. It then makes the blob folder and
 * loads the signing secret, or makes a random one and writes it through a temporary file and a
 * rename. publish later writes the URL and pid into the same locked file, and running_backend_url
 * lets another process read them; if that process can take the lock itself, no back-end is
 * running. The destructor wipes the secret and empties the lock file, and closing the descriptor
 * releases the lock.
 */
#include "folder.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <sodium.h>

#include "util.hpp"

namespace kinetrix::backend {

namespace {

std::string sys_error() { return std::strerror(errno); }

// Makes the folder (and its parents) when missing; it must be a real folder
// of this user, and is made private.
void prepare_private_folder(const std::filesystem::path& dir) {
  // Errors from exists and create_directories are not acted on; the mkdir call and the lstat
  // checks below raise StartError for any real failure.
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) {
    std::filesystem::create_directories(dir.parent_path(), ec);
    // Only the last part of the path gets mode 0700. EEXIST is accepted, so a folder another
    // process made in the meantime still passes.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      throw StartError("cannot create the data folder " + dir.string() + ": " + sys_error());
    }
  }
  struct stat st {};
  // lstat rather than stat, so a symbolic link at this path fails the S_ISDIR test instead of
  // being followed.
  if (::lstat(dir.c_str(), &st) != 0) throw StartError("cannot read the data folder " + dir.string() + ": " + sys_error());
  if (!S_ISDIR(st.st_mode)) throw StartError("the data folder " + dir.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) throw StartError("the data folder " + dir.string() + " belongs to another user");
  // Any mode other than exactly 0700 is reset with chmod; a folder already at 0700 is left as it
  // is.
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    throw StartError("cannot make the data folder " + dir.string() + " private: " + sys_error());
  }
}

// Reads with pread at the count of bytes read so far, starting from offset 0, so the descriptor's
// own position is neither used nor moved; it stops at end of file or on the first error.
std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::pread(fd, buf, sizeof(buf), static_cast<off_t>(out.size()))) > 0) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// Empty for text that is not JSON, not an object, or has no string url; callers take empty as not
// published yet.
std::string url_in(const std::string& text) {
  const Json j = read_json(text).value_or(Json());
  if (j.is_object() && j.contains("url") && j["url"].is_string()) return j["url"].get<std::string>();
  return {};
}

}  // namespace

DataFolder::DataFolder(const std::filesystem::path& root) : root_(std::filesystem::absolute(root)) {
  prepare_private_folder(root_);

  const auto lock = root_ / kLockFile;
  lock_fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd_ < 0) throw StartError("cannot open the lock file " + lock.string() + ": " + sys_error());
  // Another process may be looking at the lock for a moment (shared): retry briefly.
  bool locked = false;
  // Up to 10 non-blocking tries 20 ms apart, about 200 ms in all, before the folder counts as
  // busy.
  for (int attempt = 0; attempt < 10 && !locked; ++attempt) {
    locked = ::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0;
    if (!locked) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!locked) {
    ::close(lock_fd_);
    lock_fd_ = -1;
    // The descriptor is closed first, so the holder's lock is the only one; running_backend_url
    // then waits up to its default 3000 ms for that back-end to publish.
    const auto url = running_backend_url(root_).value_or("");
    throw FolderBusy("the data folder " + root_.string() + " is in use by the back-end at " +
                         (url.empty() ? std::string("an unknown address") : url),
                     url);
  }
  // Clears whatever an earlier run left, so readers find no URL until publish is called.
  if (::ftruncate(lock_fd_, 0) != 0) throw StartError("cannot write the lock file: " + sys_error());

  prepare_private_folder(blobs());

  const auto secret_file = root_ / kSecretFile;
  // O_NOFOLLOW makes a symbolic link in place of the secret fail to open. Only ENOENT leads to a
  // new secret; any other open error stops startup.
  int fd = ::open(secret_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0) {
    const std::string bytes = read_all(fd);
    struct stat st {};
    // A secret readable by group or others is narrowed to 0600; a failing fchmod is not reported.
    if (::fstat(fd, &st) == 0 && (st.st_mode & 0077) != 0) ::fchmod(fd, 0600);
    ::close(fd);
    // The file must hold exactly as many bytes as Secret; a shorter or longer file stops startup
    // rather than being padded or cut.
    if (bytes.size() != secret_.size()) {
      throw StartError("the signing secret " + secret_file.string() + " is damaged (wrong length)");
    }
    std::memcpy(secret_.data(), bytes.data(), secret_.size());
  } else if (errno == ENOENT) {
    randombytes_buf(secret_.data(), secret_.size());
    // The temporary file is fsynced and then renamed over the final name, so the key file is never
    // seen half written. A leftover temporary from an earlier run is unlinked first so that O_EXCL
    // can succeed.
    const auto tmp = root_ / (std::string(kSecretFile) + ".new");
    ::unlink(tmp.c_str());
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, secret_.data(), secret_.size()) != static_cast<ssize_t>(secret_.size()) ||
        ::fsync(fd) != 0) {
      if (fd >= 0) ::close(fd);
      throw StartError("cannot write the signing secret " + secret_file.string() + ": " + sys_error());
    }
    ::close(fd);
    if (::rename(tmp.c_str(), secret_file.c_str()) != 0) {
      throw StartError("cannot write the signing secret " + secret_file.string() + ": " + sys_error());
    }
  } else {
    throw StartError("cannot read the signing secret " + secret_file.string() + ": " + sys_error());
  }
}

DataFolder::~DataFolder() {
  sodium_memzero(secret_.data(), secret_.size());
  if (lock_fd_ >= 0) {
    if (::ftruncate(lock_fd_, 0) != 0) {
      // the lock goes with the descriptor anyway
    }
    ::close(lock_fd_);
  }
}

void DataFolder::publish(const std::string& url) {
  const std::string text = Json{{"url", url}, {"pid", ::getpid()}}.dump() + "\n";
  // Truncating before writing at offset 0 keeps a short URL from leaving bytes of a longer earlier
  // one.
  if (::ftruncate(lock_fd_, 0) != 0 || ::pwrite(lock_fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) {
    throw StartError("cannot write the lock file: " + sys_error());
  }
}

void DataFolder::write_private(const char* name, const std::string& text) {
  const auto file = root_ / name;
  ::unlink(file.c_str());
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    if (fd >= 0) ::close(fd);
    throw StartError("cannot write " + file.string() + ": " + sys_error());
  }
  ::close(fd);
}

// Answers nullopt when the lock file is missing or its lock is free. While the lock is held but
// the file names no URL yet, it polls every 50 ms until wait_ms has passed; with wait_ms 0 it
// looks once.
std::optional<std::string> running_backend_url(const std::filesystem::path& root, int wait_ms) {
  const auto lock = root / kLockFile;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  while (true) {
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    // A free lock means nobody runs there, whatever the file still says.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    const std::string url = held ? url_in(read_all(fd)) : std::string();
    ::close(fd);
    if (!held) return std::nullopt;
    if (!url.empty()) return url;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace kinetrix::backend
