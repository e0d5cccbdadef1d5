// ZIP archives through libarchive: a writer whose output is taken piece by
// piece (so a download can be streamed), and a reader with caps on the
// number of entries and the bytes they unpack to, whatever the archive's own
// headers claim (an archive that unpacks to far more than it holds is
// refused before anything of it is used).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

struct archive;

namespace kinetrix::backend::rest {

class ZipWriter {
 public:
  ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;
  ~ZipWriter();

  // One deflated file entry.
  void add(const std::string& name, std::string_view data, std::int64_t mtime_s);
  // Writes the central directory; nothing may be added afterwards.
  void finish();
  // The archive's bytes written since the last call.
  std::string take();
  std::size_t pending() const { return out_.size(); }

 private:
  static long write_block(struct archive*, void* self, const void* data, std::size_t size);
  struct archive* archive_ = nullptr;
  std::string out_;
  bool finished_ = false;
};

struct ZipLimits {
  std::size_t max_entries = 1000;
  std::size_t max_entry_bytes = 5 * 1024 * 1024;
  std::size_t max_total_bytes = 100 * 1024 * 1024;
};

// Reads every file entry of an archive in memory and hands it on (name,
// unpacked bytes). Directories are passed over. Throws ApiError 400
// invalid-argument naming `field` for bytes that are not a ZIP archive, a
// damaged or encrypted one, and one over the limits.
void read_zip(std::string_view bytes, const ZipLimits& limits, std::string_view field,
              const std::function<void(const std::string& name, std::string& data)>& each);

}  // namespace kinetrix::backend::rest
