// Inputs of the engines' command-line tools (pivrax/cli, sondrel/cli): a file
// named on the command line, or standard input for "-". Whole JSON documents
// are read up to a size limit; recordings are read in chunks. Directories,
// FIFOs, devices and sockets are refused by name before anything is read, so
// neither tool waits on a pipe without a writer nor reads /dev/zero forever.
//
// The engines themselves do no I/O and never include this header.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "kinetrix/result.hpp"

namespace kinetrix::cli {

// The size limit of every JSON document the tools read.
inline constexpr std::size_t kJsonLimitBytes = std::size_t{16} * 1024 * 1024;

// "16 MiB" for a whole number of mebibytes, else the bytes.
inline std::string size_text(std::size_t bytes) {
  constexpr std::size_t kMiB = 1024 * 1024;
  if (bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

// The text without a UTF-8 byte-order mark at its start.
inline std::string_view without_bom(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

// One open input. Standard input can be taken once per process.
class InputFile {
 public:
  static Result<InputFile> open(std::string_view path) {
    if (path == "-") {
      if (stdin_taken()) return Error{"standard input (-) can be given only once"};
      stdin_taken() = true;
      return InputFile(STDIN_FILENO, false, "standard input", -1);
    }
    const std::string name(path);
    if (name.empty()) return Error{"an empty file name was given"};
    // Non-blocking, so that opening a FIFO without a writer does not wait; the
    // flag is cleared again for the regular file that is read.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Error{"cannot open " + name + ": " + std::strerror(errno)};
    InputFile file(fd, true, name, -1);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return Error{"cannot read " + name + ": " + std::strerror(errno)};
    if (S_ISDIR(st.st_mode)) return Error{name + " is a directory, not a file"};
    if (S_ISFIFO(st.st_mode)) {
      return Error{name +
                   " is a FIFO (named pipe), not a file; to read from a pipe, give - and pipe into standard input"};
    }
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return Error{name + " is a device, not a file"};
    if (S_ISSOCK(st.st_mode)) return Error{name + " is a socket, not a file"};
    if (!S_ISREG(st.st_mode)) return Error{name + " is not a regular file"};
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    file.size_ = static_cast<long long>(st.st_size);
    return file;
  }

  InputFile(InputFile&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), owned_(other.owned_), name_(std::move(other.name_)), size_(other.size_) {}
  InputFile& operator=(InputFile&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
      owned_ = other.owned_;
      name_ = std::move(other.name_);
      size_ = other.size_;
    }
    return *this;
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() { close(); }

  // The path as given, or "standard input".
  const std::string& name() const { return name_; }
  // The size of a regular file in bytes; -1 for standard input.
  long long size() const { return size_; }

  // Reads up to `size` bytes; 0 at the end of the input.
  Result<std::size_t> read(char* buffer, std::size_t size) {
    for (;;) {
      const ssize_t got = ::read(fd_, buffer, size);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno == EINTR) continue;
      return Error{"cannot read " + name_ + ": " + std::strerror(errno)};
    }
  }

 private:
  InputFile(int fd, bool owned, std::string name, long long size)
      : fd_(fd), owned_(owned), name_(std::move(name)), size_(size) {}

  void close() {
    if (owned_ && fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  static bool& stdin_taken() {
    static bool taken = false;
    return taken;
  }

  int fd_ = -1;
  bool owned_ = false;
  std::string name_;
  long long size_ = -1;
};

// The whole input, refused past `limit` bytes; `what` names the document in
// that message ("a bike's JSON").
inline Result<std::string> read_whole(std::string_view path, std::size_t limit, std::string_view what) {
  auto opened = InputFile::open(path);
  if (!opened) return Error{opened.error()};
  InputFile& in = opened.value();
  const auto too_large = [&] {
    return Error{in.name() + " is larger than " + size_text(limit) + ", the limit for " + std::string(what)};
  };
  if (in.size() > static_cast<long long>(limit)) return too_large();
  std::string out;
  char buffer[64 * 1024];
  for (;;) {
    auto got = in.read(buffer, sizeof buffer);
    if (!got) return Error{got.error()};
    if (got.value() == 0) break;
    if (out.size() + got.value() > limit) return too_large();
    out.append(buffer, got.value());
  }
  return out;
}

}  // namespace kinetrix::cli
