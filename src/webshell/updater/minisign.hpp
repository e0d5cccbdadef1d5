// Verification of minisign signatures (Ed25519): the plain form "Ed" over the
// file itself and the prehashed form "ED" over its BLAKE2b-512 digest, the key
// id check, and the global signature over the trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kinetrix::updater {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A minisign public key: the text of a public-key file (an untrusted comment
// line and the key line), that text encoded as base64, or the key line alone.
// Nothing, with `error` set, when it is none of these.
std::optional<PublicKey> parse_public_key(std::string_view text, std::string& error);

// The key id as minisign prints it (16 upper-case hex digits).
std::string key_id_text(const std::array<std::uint8_t, 8>& id);

// Checks `data` against a signature file's text (or that text as base64).
// Nothing when the signature holds, with `trusted_comment` (when given) set to
// the comment the signature covers; otherwise the refusal sentence.
std::optional<std::string> verify(const PublicKey& key, std::string_view signature,
                                  std::span<const std::uint8_t> data, std::string* trusted_comment = nullptr);

// The value of the "version:" field of a trusted comment (fields separated by
// blanks or tabs, as in "timestamp:1 file:kinetrix.tar.gz version:3.2.0").
std::optional<std::string> signed_version(std::string_view trusted_comment);

// Standard base64 with padding; nothing when the text is not base64.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace kinetrix::updater
