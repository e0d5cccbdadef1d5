/*
 * Parses minisign public keys and signature files, and checks a downloaded file's signature with
 * libsodium. Both kinds of text may arrive as written or wrapped in base64. file_text tells the
 * two forms apart by the leading untrusted comment, and lines splits the text. verify then checks,
 * in order, the layout, the algorithm, the key id, the signature over the data and the global
 * signature over the trusted comment. It answers with the first refusal it meets.
 */
#include "minisign.hpp"

#include <sodium.h>

#include <vector>

namespace kinetrix::updater {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// Strips carriage returns, blanks and tabs from the end, but only blanks and tabs from the front.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

// Splits on newlines and drops one carriage return per line, then drops trailing blank lines so a
// final newline adds none: "a\r\nb\n\n" gives "a" and "b".
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    const auto line = text.substr(0, nl);
    out.push_back(line.ends_with('\r') ? line.substr(0, line.size() - 1) : line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  while (!out.empty() && trim(out.back()).empty()) out.pop_back();
  return out;
}

// The text itself when it begins with an untrusted comment, else its base64 decoding.
std::optional<std::string> file_text(std::string_view text) {
  text = trim(text);
  if (text.starts_with(kUntrusted)) return std::string(text);
  auto decoded = decode_base64(text);
  if (decoded && trim(*decoded).starts_with(kUntrusted)) return decoded;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (sodium_init() < 0) return std::nullopt;
  // Every 4 base64 characters decode to at most 3 bytes, plus slack for an unpadded tail: 56
  // characters get a 45-byte buffer for a 42-byte key.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t len = 0;
  // Carriage returns and newlines inside the text are skipped rather than refused.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\r\n",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// Prints the bytes from the last to the first, two digits each.
std::string key_id_text(const std::array<std::uint8_t, 8>& id) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (int i = 7; i >= 0; --i) {
    out += digits[id[i] >> 4];
    out += digits[id[i] & 15];
  }
  return out;
}

std::optional<PublicKey> parse_public_key(std::string_view text, std::string& error) {
  // Set first so every early return below carries it; cleared only on success.
  error = "The update verification key is not a valid minisign public key.";
  std::string key_line;
  if (auto file = file_text(text)) {
    const auto ls = lines(*file);
    if (ls.size() < 2) return std::nullopt;
    key_line = std::string(trim(ls[1]));
  } else {
    key_line = std::string(trim(text));
  }
  const auto raw = decode_base64(key_line);
  // A key line decodes to 42 bytes: the algorithm "Ed" (2), the key id (8) and the Ed25519 key
  // (32).
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return std::nullopt;
  PublicKey key;
  std::copy(raw->begin() + 2, raw->begin() + 10, key.key_id.begin());
  std::copy(raw->begin() + 10, raw->end(), key.key.begin());
  error.clear();
  return key;
}

std::optional<std::string> signed_version(std::string_view comment) {
  constexpr std::string_view kField = "version:";
  std::optional<std::string> found;
  std::size_t i = 0;
  while (i < comment.size()) {
    while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < comment.size() && comment[i] != ' ' && comment[i] != '\t') ++i;
    const std::string_view field = comment.substr(start, i - start);
    // Words not starting with "version:" are skipped; "version:" alone yields an empty text.
    if (!field.starts_with(kField)) continue;
    if (found) return std::nullopt;  // two versions name none
    found = std::string(field.substr(kField.size()));
  }
  return found;
}

std::optional<std::string> verify(const PublicKey& key, std::string_view signature,
                                  std::span<const std::uint8_t> data, std::string* trusted_comment) {
  if (sodium_init() < 0) return "The update could not be verified: the cryptography library did not start.";
  const std::string invalid = "The update signature is not a valid minisign signature.";
  const auto file = file_text(signature);
  if (!file) return invalid;
  const auto ls = lines(*file);
  // Exactly four lines: untrusted comment, signature, trusted comment, global signature; trailing
  // blank lines were already dropped by lines.
  if (ls.size() != 4 || !ls[2].starts_with(kTrusted)) return invalid;
  const auto sig = decode_base64(trim(ls[1]));
  const auto global = decode_base64(trim(ls[3]));
  // The signature decodes to 74 bytes: algorithm (2), key id (8) and Ed25519 signature (64); the
  // global signature is a bare 64-byte signature.
  if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES) return invalid;

  const std::string algorithm = sig->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return "The update signature uses an unknown algorithm.";
  std::array<std::uint8_t, 8> id{};
  std::copy(sig->begin() + 2, sig->begin() + 10, id.begin());
  // A differing key id is refused before any cryptography, and the refusal names both ids, so a
  // wrong key can be told apart from a damaged file.
  if (id != key.key_id) {
    return "The update was signed with another key (key id " + key_id_text(id) + ") than the application's (key id " +
           key_id_text(key.key_id) + ").";
  }
  const auto* signature_bytes = reinterpret_cast<const unsigned char*>(sig->data() + 10);
  int rc = 0;
  // "ED" signs the 64-byte BLAKE2b digest of the data (generic hash with no key); "Ed" signs the
  // data itself.
  if (algorithm == "ED") {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(signature_bytes, digest.data(), digest.size(), key.key.data());
  } else {
    rc = crypto_sign_verify_detached(signature_bytes, data.data(), data.size(), key.key.data());
  }
  if (rc != 0) return "The update's signature does not match the downloaded file.";

  // The global signature covers the file's signature and the trusted comment.
  std::string signed_comment(sig->substr(10, 64));
  // The comment is taken after its "trusted comment: " prefix, so that prefix and its space are
  // not part of the signed bytes.
  signed_comment += ls[2].substr(kTrusted.size());
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.key.data()) != 0) {
    return "The trusted comment of the update's signature does not match its signature.";
  }
  // The comment is handed out only after both signatures hold.
  if (trusted_comment) *trusted_comment = std::string(ls[2].substr(kTrusted.size()));
  return std::nullopt;
}

}  // namespace kinetrix::updater
