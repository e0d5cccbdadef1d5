#include "zip.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>

#include "util.hpp"

namespace kinetrix::backend::rest {

namespace {

std::string with_thousands(std::size_t n) {
  std::string digits = std::to_string(n);
  // For "1234567" commas go in at index 4 and then at index 1, giving "1,234,567"; strings of
  // three digits or fewer stay as they are.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
  return digits;
}

// Rounds down to whole mebibytes: 5 242 880 gives "5 MiB", and anything under one mebibyte gives
// "0 MiB".
std::string mebibytes(std::size_t bytes) { return std::to_string(bytes / (1024 * 1024)) + " MiB"; }

}  // namespace

ZipWriter::ZipWriter() : archive_(archive_write_new()) {
  // A bytes-per-block value of 0 makes libarchive pass each write straight to write_block without
  // padding it to blocks, so take() sees output as soon as it is produced.
  if (!archive_ || archive_write_set_format_zip(archive_) != ARCHIVE_OK ||
      archive_write_zip_set_compression_deflate(archive_) != ARCHIVE_OK ||
      archive_write_set_bytes_per_block(archive_, 0) != ARCHIVE_OK ||
      archive_write_open(archive_, this, nullptr, &ZipWriter::write_block, nullptr) != ARCHIVE_OK) {
    // archive_error_string may return null, and with no archive the reason is empty; the half-made
    // archive is freed here because the destructor does not run when a constructor throws.
    const std::string why = archive_ ? archive_error_string(archive_) ? archive_error_string(archive_) : "" : "";
    if (archive_) archive_write_free(archive_);
    throw std::runtime_error("cannot start a ZIP archive: " + why);
  }
}

ZipWriter::~ZipWriter() {
  if (archive_) archive_write_free(archive_);
}

// libarchive calls this C-style callback with the `this` given to archive_write_open; returning
// the full size reports that every byte was taken.
long ZipWriter::write_block(struct archive*, void* self, const void* data, std::size_t size) {
  static_cast<ZipWriter*>(self)->out_.append(static_cast<const char*>(data), size);
  return static_cast<long>(size);
}

void ZipWriter::add(const std::string& name, std::string_view data, std::int64_t mtime_s) {
  if (finished_) throw std::logic_error("the ZIP archive is finished");
  std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
  archive_entry_set_pathname_utf8(entry.get(), name.c_str());
  archive_entry_set_filetype(entry.get(), AE_IFREG);
  archive_entry_set_perm(entry.get(), 0644);
  archive_entry_set_size(entry.get(), static_cast<la_int64_t>(data.size()));
  archive_entry_set_mtime(entry.get(), static_cast<time_t>(mtime_s), 0);
  // A short data write counts as a failure, just as a failed header does.
  if (archive_write_header(archive_, entry.get()) != ARCHIVE_OK ||
      archive_write_data(archive_, data.data(), data.size()) != static_cast<la_ssize_t>(data.size())) {
    const char* why = archive_error_string(archive_);
    throw std::runtime_error(std::string("cannot write a ZIP entry: ") + (why ? why : "unknown"));
  }
}

void ZipWriter::finish() {
  if (finished_) return;
  // Set before closing, so a failed close is not retried and later add calls throw.
  finished_ = true;
  if (archive_write_close(archive_) != ARCHIVE_OK) {
    const char* why = archive_error_string(archive_);
    throw std::runtime_error(std::string("cannot finish the ZIP archive: ") + (why ? why : "unknown"));
  }
}

std::string ZipWriter::take() { return std::exchange(out_, std::string()); }

void read_zip(std::string_view bytes, const ZipLimits& limits, std::string_view field,
              const std::function<void(const std::string& name, std::string& data)>& each) {
  const auto refuse = [&](const std::string& problem) { return invalid_argument(field, problem); };
  std::unique_ptr<struct archive, decltype(&archive_read_free)> a(archive_read_new(), &archive_read_free);
  archive_read_support_format_zip(a.get());
  if (bytes.empty() || archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    throw refuse("is not a ZIP archive");
  }
  std::size_t entries = 0;
  std::size_t total = 0;
  std::string data;
  char block[64 * 1024];
  while (true) {
    archive_entry* entry = nullptr;
    const int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      // ARCHIVE_WARN is accepted. A failure at the first header means the bytes are not a ZIP at
      // all; a failure later on means the archive is damaged.
      throw refuse(entries == 0 ? "is not a ZIP archive" : "is a damaged ZIP archive");
    }
    // Directory headers count too: with the default of 1000, the 1001st header is refused.
    if (++entries > limits.max_entries) throw refuse("holds more than " + with_thousands(limits.max_entries) + " entries");
    if (archive_entry_filetype(entry) == AE_IFDIR) continue;
    const char* raw_name = archive_entry_pathname_utf8(entry);
    if (!raw_name) raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name ? raw_name : "";
    if (archive_entry_is_encrypted(entry)) throw refuse("holds an encrypted entry (" + name + ")");
    data.clear();
    while (true) {
      const la_ssize_t n = archive_read_data(a.get(), block, sizeof(block));
      if (n == 0) break;
      if (n < 0) throw refuse("is a damaged ZIP archive (" + name + ")");
      const auto size = static_cast<std::size_t>(n);
      // Counts the bytes actually unpacked, not the sizes the headers declare, and refuses before
      // appending, so data never holds more than the cap.
      if (data.size() + size > limits.max_entry_bytes) {
        throw refuse("has an entry that unpacks to more than " + mebibytes(limits.max_entry_bytes) + " (" + name + ")");
      }
      total += size;
      if (total > limits.max_total_bytes) {
        throw refuse("unpacks to more than " + mebibytes(limits.max_total_bytes) + " in all");
      }
      data.append(block, size);
    }
    // data is reused and cleared before the next entry, so the callback may move from it or change
    // it.
    each(name, data);
  }
}

}  // namespace kinetrix::backend::rest
