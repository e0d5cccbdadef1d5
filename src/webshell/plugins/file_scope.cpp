// The files the dialogs handed out, and how they are reached: through their
// folder as it was when handed out, never through a symbolic link.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

#include "plugins.hpp"

namespace kinetrix::shell::plugins {

namespace fsys = std::filesystem;

namespace {

// A descriptor that is closed when it goes out of scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    const int f = fd;
    fd = -1;
    return f;
  }
};

// The handed-out path as it is compared: absolute, lexically normal.
std::optional<fsys::path> lexical(std::string_view path) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  const fsys::path p{std::string(path)};
  if (!p.is_absolute()) return std::nullopt;
  return p.lexically_normal();
}

// Kernel-side resolution with no link at any component, relative to `root`:
// the descriptor, -errno, or -ENOSYS where the kernel (or a sandbox) lacks it.
int openat2_nofollow(int root, const char* relative, std::uint64_t flags) {
  static std::atomic<bool> missing{false};
  if (missing.load(std::memory_order_relaxed)) return -ENOSYS;
  open_how how{};
  how.flags = flags;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, root, relative, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno == ENOSYS || errno == EPERM) {
      missing = true;
      return -ENOSYS;
    }
    return -errno;
  }
}

// The same, one component at a time: each opened without following a link
// and checked to be a folder before the next is looked up in it.
int walk_nofollow(const fsys::path& folder) {
  Fd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (at.fd < 0) return -errno;
  for (const auto& part : folder.relative_path()) {
    const std::string name = part.string();
    if (name.empty() || name == ".") continue;
    if (name == "..") return -EXDEV;
    Fd next(::openat(at.fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (next.fd < 0) return -errno;
    struct stat st {};
    if (::fstat(next.fd, &st) != 0) return -errno;
    if (S_ISLNK(st.st_mode)) return -ELOOP;
    if (!S_ISDIR(st.st_mode)) return -ENOTDIR;
    std::swap(at.fd, next.fd);
  }
  return at.release();
}

}  // namespace

void FileScope::allow(std::string_view path, FileAccess access) {
  const auto key = lexical(path);
  if (!key) return;
  // The file as it is now, links resolved (a chosen link stands for its
  // target); later uses go through this folder with no link followed.
  std::error_code ec;
  const fsys::path real = fsys::weakly_canonical(*key, ec);
  if (ec || real.filename().empty() || !real.has_parent_path()) return;
  Entry entry{real.parent_path(), real.filename().string(), access == FileAccess::ReadWrite};
  std::lock_guard lock(mutex_);
  const auto [it, added] = allowed_.try_emplace(key->string(), entry);
  if (!added) {
    const bool writable = it->second.writable || entry.writable;
    it->second = std::move(entry);
    it->second.writable = writable;
  }
}

std::optional<FileScope::Entry> FileScope::find(std::string_view path) const {
  const auto key = lexical(path);
  if (!key) return std::nullopt;
  std::lock_guard lock(mutex_);
  const auto it = allowed_.find(key->string());
  if (it == allowed_.end()) return std::nullopt;
  return it->second;
}

int FileScope::open_folder(const Entry& entry) const {
  if (kernel_resolve_) {
    Fd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root.fd < 0) return -errno;
    const std::string relative = entry.folder.relative_path().string();
    const int fd = openat2_nofollow(root.fd, relative.empty() ? "." : relative.c_str(),
                                    O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd != -ENOSYS) return fd;
  }
  return walk_nofollow(entry.folder);
}

namespace {

[[noreturn]] void fail(int err) { throw std::system_error(err, std::generic_category()); }

}  // namespace

PieceWriter::PieceWriter(int folder, std::string name) : name_(std::move(name)) {
  if (sodium_init() < 0) fail(EIO);
  folder_ = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  if (folder_ < 0) fail(errno);
  try {
    open_temp();
  } catch (...) {
    ::close(folder_);
    throw;
  }
}

void PieceWriter::open_temp() {
  // Keep the permissions of the file being replaced; a new file gets the usual ones.
  struct stat st {};
  mode_t mode = 0666;
  if (::fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) fail(ELOOP);
    if (!S_ISREG(st.st_mode)) fail(EISDIR);
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    fail(errno);
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode &= ~mask;
  }
  // A temporary name of our own beside the file, in the same folder.
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temp_ = "." + name_ + ".";
    for (int i = 0; i < 8; ++i) temp_ += kLetters[randombytes_uniform(sizeof kLetters - 1)];
    fd_ = ::openat(folder_, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd_ < 0 && errno != EEXIST) fail(errno);
  }
  if (fd_ < 0) fail(EEXIST);
  if (::fchmod(fd_, mode) != 0) give_up(errno);
}

PieceWriter::~PieceWriter() {
  if (fd_ >= 0) {
    ::close(fd_);
    ::unlinkat(folder_, temp_.c_str(), 0);
  }
  ::close(folder_);
}

void PieceWriter::give_up(int err) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ::unlinkat(folder_, temp_.c_str(), 0);
  fail(err);
}

void PieceWriter::append(std::string_view bytes) {
  if (fd_ < 0) fail(EBADF);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      give_up(errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

void PieceWriter::finish() {
  if (fd_ < 0) fail(EBADF);
  if (::fsync(fd_) != 0) give_up(errno);
  const int closed = ::close(fd_);
  fd_ = -1;
  if (closed != 0) give_up(errno);
  if (::renameat(folder_, temp_.c_str(), folder_, name_.c_str()) != 0) give_up(errno);
  // The rename itself reaches the disk with the folder.
  const int dir = ::openat(folder_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void write_atomically(int folder, const std::string& name, std::string_view bytes) {
  PieceWriter writer(folder, name);
  writer.append(bytes);
  writer.finish();
}

}  // namespace kinetrix::shell::plugins
