/*
 * Recognizes picture formats by their leading bytes and converts picture addresses between the
 * form a client sends, the stored form and the form a client loads. It also writes picture bytes
 * to uniquely named files and removes files no blob record names. stored_picture_address reduces
 * loopback addresses of this back-end to bare paths. picture_address then prefixes those paths
 * with whatever origin the back-end has now, so stored addresses survive a change of port.
 */
#include "images.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <stdexcept>

#include "sqlite.hpp"
#include "util.hpp"

namespace kinetrix::backend {

std::optional<std::string> sniff_image(std::string_view b) {
  // Each format is recognized by its fixed signature at the start; for WebP the four size bytes
  // between "RIFF" and "WEBP" are skipped. Inputs shorter than a signature give nothing.
  if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8)) return "image/png";
  if (b.size() >= 3 && b.substr(0, 3) == "\xff\xd8\xff") return "image/jpeg";
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "image/webp";
  return std::nullopt;
}

namespace {

bool picture_name(std::string_view name) {
  // 1 to 64 letters, digits, '-' or '_': a name can never hold '/' or '.', so it cannot reach
  // outside the picture folder.
  if (name.empty() || name.size() > 64) return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The picture path of a loopback address ("http://127.0.0.1:PORT/storage/o/NAME"
// and the like), or nothing.
std::optional<std::string> loopback_picture(std::string_view address) {
  std::string_view rest = address;
  if (!rest.starts_with("http://")) return std::nullopt;
  rest.remove_prefix(7);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view host = rest.substr(0, slash);
  const std::string_view path = rest.substr(slash);
  if (host.starts_with("[::1]")) {
    host.remove_prefix(5);
  } else {
    const auto colon = host.find(':');
    const std::string_view name = host.substr(0, colon);
    if (name != "127.0.0.1" && name != "localhost") return std::nullopt;
    host.remove_prefix(name.size());
  }
  if (!host.empty()) {  // the port
    if (host.size() < 2 || host.size() > 6 || host[0] != ':') return std::nullopt;
    for (const char c : host.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
    }
  }
  if (!path.starts_with(kPicturePrefix) || !picture_name(path.substr(kPicturePrefix.size()))) return std::nullopt;
  return std::string(path);
}

}  // namespace

std::string picture_path(std::string_view name) { return std::string(kPicturePrefix) + std::string(name); }

std::string stored_picture_address(std::string_view field, std::string_view address) {
  if (address.empty()) return {};
  // Paths under the prefix must name a valid picture; "/storage/o/a/b" is refused.
  if (address.starts_with(kPicturePrefix)) {
    if (!picture_name(address.substr(kPicturePrefix.size()))) throw invalid_argument(field, "is not a picture of this server");
    return std::string(address);
  }
  if (auto path = loopback_picture(address)) return *path;
  // Any other http(s) address is kept verbatim, including loopback ones that do not name a picture
  // of this back-end.
  if (!address.starts_with("https://") && !address.starts_with("http://")) {
    throw invalid_argument(field, "must be an http or https address or a picture path of this server");
  }
  return std::string(address);
}

std::string picture_address(std::string_view origin, std::string_view stored) {
  if (stored.starts_with(kPicturePrefix) && picture_name(stored.substr(kPicturePrefix.size()))) {
    return std::string(origin) + std::string(stored);
  }
  if (const auto path = loopback_picture(stored)) {
    const std::string probe = std::string(origin) + *path;
    if (loopback_picture(probe)) return probe;  // only a back-end on this machine answers them
  }
  return std::string(stored);
}

std::string store_blob(const std::filesystem::path& folder, std::string_view bytes) {
  const std::string name = random_token(32);
  const auto file = folder / name;
  // O_EXCL makes creation fail rather than overwrite an existing file of the same name.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + file.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // Writes interrupted by a signal are retried, and partial writes continue from `done` until
    // every byte is out.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int err = errno;
      ::close(fd);
      ::unlink(file.c_str());
      throw std::runtime_error("cannot write " + file.string() + ": " + std::strerror(err));
    }
    done += static_cast<std::size_t>(n);
  }
  // Flushing before the name is returned lets the caller record the blob only once its bytes are
  // on disk. Every failure path removes the partial file.
  if (::fsync(fd) != 0) {
    const int err = errno;
    ::close(fd);
    ::unlink(file.c_str());
    throw std::runtime_error("cannot flush " + file.string() + ": " + std::strerror(err));
  }
  ::close(fd);
  return name;
}

std::size_t collect_orphan_blobs(Db& db, const std::filesystem::path& folder) {
  std::set<std::string, std::less<>> named;
  auto& list = db.cached("SELECT name FROM blobs");
  while (list.step()) named.insert(list.text(0));
  // Resetting lets the cached statement be reused by later calls.
  list.reset();
  std::size_t removed = 0;
  std::error_code ec;
  // Errors go to `ec` instead of throwing: an unreadable folder removes nothing, and only
  // successful removals are counted.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (!entry.is_regular_file(ec) || named.contains(entry.path().filename().string())) continue;
    if (std::filesystem::remove(entry.path(), ec)) ++removed;
  }
  return removed;
}

}  // namespace kinetrix::backend
