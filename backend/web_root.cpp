/*
 * Builds the answer to a GET for the web front end, taking files from a canonicalised folder when
 * one was given and otherwise from the built-in catalogue. Both sources resolve a path by trying
 * it as given, with ".html", with "/index.html", and finally the start page. Every file goes out
 * through file_response, which picks the content type from the path that matched and sets the
 * caching headers.
 */
#include "web_root.hpp"

#include <fstream>
#include <sstream>

namespace kinetrix::backend {

namespace {

// Larger files in the folder are answered as not found rather than read into memory.
constexpr std::size_t kMaxServedFile = 64 * 1024 * 1024;

Response not_found() {
  return Response::error(ApiError(404, "not-found", "There is no such page."));
}

Response file_response(std::string_view path, std::string bytes) {
  Response r;
  r.content_type = std::string(config::content_type_for(path));
  r.body = std::move(bytes);
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  // Hashed asset names never change their bytes; pages are looked at each time.
  r.headers.emplace_back("Cache-Control",
                         path.starts_with("/assets/") ? "public, max-age=31536000, immutable" : "no-cache");
  return r;
}

}  // namespace

WebRoot::WebRoot(std::optional<config::Catalogue> catalogue, std::optional<std::filesystem::path> folder)
    : catalogue_(catalogue) {
  // The folder is canonicalised once here so that the prefix check in from_folder compares it with
  // paths canonicalised the same way.
  if (folder) folder_ = std::filesystem::weakly_canonical(*folder);
}

Response WebRoot::serve(std::string_view path) const {
  // A folder wins over the catalogue when both are present.
  if (folder_) return from_folder(path);
  if (catalogue_) return from_catalogue(path);
  return not_found();
}

Response WebRoot::from_catalogue(std::string_view path) const {
  const config::Asset* asset = config::resolve_request(*catalogue_, path);
  if (!asset) return not_found();
  auto bytes = config::decode(*asset);
  // A catalogue entry whose compressed bytes fail to unpack to their recorded size is a server
  // error, not a missing page.
  if (!bytes) return Response::error(ApiError(500, "internal", "A file of the built-in site is damaged."));
  return file_response(asset->path, std::string(bytes->begin(), bytes->end()));
}

Response WebRoot::from_folder(std::string_view path) const {
  // The same fallbacks as the catalogue, on files that stay inside the folder.
  const std::string key = config::normalise_request_path(path);
  const auto inside = [&](const std::string& rel) -> std::optional<std::filesystem::path> {
    if (rel.empty() || rel.find('\0') != std::string::npos) return std::nullopt;
    std::error_code ec;
    // The leading '/' is dropped because joining an absolute path would replace the folder instead
    // of extending it. Canonicalising resolves ".." and links, so "/../x" ends up outside the
    // folder and fails the check below.
    const auto full = std::filesystem::weakly_canonical(*folder_ / rel.substr(1), ec);
    if (ec) return std::nullopt;
    // The file must lie inside the folder: every component of the folder has to be a leading
    // component of the resolved path.
    const auto [end, _] = std::mismatch(folder_->begin(), folder_->end(), full.begin(), full.end());
    if (end != folder_->end()) return std::nullopt;
    if (!std::filesystem::is_regular_file(full, ec)) return std::nullopt;
    return full;
  };
  std::optional<std::filesystem::path> file;
  // The path that matched, not the one requested, names the content type; "/about" served from
  // "/about.html" goes out as text/html.
  std::string served = key.empty() ? std::string(config::kStartPage) : key;
  for (const std::string& candidate :
       {served, served + ".html", served + "/index.html", std::string(config::kStartPage)}) {
    if ((file = inside(candidate))) {
      served = candidate;
      break;
    }
  }
  if (!file) return not_found();
  std::error_code ec;
  // On error the size comes back as the largest value, which also exceeds the limit, so an
  // unreadable size ends in not_found.
  if (std::filesystem::file_size(*file, ec) > kMaxServedFile) return not_found();
  std::ifstream in(*file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) return Response::error(ApiError(500, "internal", "A file of the site could not be read."));
  return file_response(served, text.str());
}

}  // namespace kinetrix::backend
