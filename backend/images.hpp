// Pictures of users and teams: PNG, JPEG or WebP (told by their bytes, not by
// what the client claims), at most 5 MiB, kept as files under unguessable names.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kinetrix::backend {

inline constexpr std::size_t kMaxImageBytes = 5 * 1024 * 1024;

// "image/png", "image/jpeg", "image/webp", or nothing.
std::optional<std::string> sniff_image(std::string_view bytes);

// Writes the bytes to a new private file (0600) in `folder`, flushed to disk;
// answers its name.
std::string store_blob(const std::filesystem::path& folder, std::string_view bytes);

}  // namespace kinetrix::backend
