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

// Where a stored picture is handed out: a path on this back-end, so the address
// holds whatever port the back-end listens on next time.
inline constexpr std::string_view kPicturePrefix = "/storage/o/";
std::string picture_path(std::string_view name);

// A picture address from a client (a user's or team's picture), as it is
// stored: an http(s) address, a picture path of this back-end, or "" for none.
// An address on a loopback host that names one of this back-end's pictures is
// stored as its path, since its port does not outlive the run. Anything else
// is an invalid-argument error naming `field`.
std::string stored_picture_address(std::string_view field, std::string_view address);

// A stored picture address as a client loads it from the back-end at
// `origin`: a picture path (or an address an earlier run on this machine
// handed out) under that origin; any other address as it is.
std::string picture_address(std::string_view origin, std::string_view stored);

// Writes the bytes to a new private file (0600) in `folder`, flushed to disk;
// answers its name.
std::string store_blob(const std::filesystem::path& folder, std::string_view bytes);

class Db;
// Removes the files of `folder` that no picture record names: left by a back-end
// stopped between writing a picture and recording it, or between replacing a
// picture and removing the old file. Run while nothing uploads (at start-up);
// answers how many went.
std::size_t collect_orphan_blobs(Db& db, const std::filesystem::path& folder);

}  // namespace kinetrix::backend
