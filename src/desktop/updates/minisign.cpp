/*
 * Parses minisign keys and signatures and checks data against them. Text passes through line
 * splitting, Base64 decoding and checks of length and algorithm before bytes are copied into a
 * PublicKey or Signature, so a successful parse yields complete fields. verify_base64 runs the
 * whole path, key first, then signature, then verify, and the first error ends it. verify wants
 * matching key ids, then a good signature over the data, then a good global signature over the
 * signature and the trusted comment.
 */
#include "desktop/updates/minisign.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "support/base64.hpp"

namespace vq::desktop::updates::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// sodium_init returns 1 when the library was already set up, so both 0 and 1 count as ready. The
// static runs it once and keeps the result, failure included, for the life of the process.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string hex_id(const std::array<std::uint8_t, 8>& id) {
  std::uint64_t n = 0;
  // Starts at the last byte, so the first stored byte ends up lowest: 01 followed by seven zero
  // bytes prints as 0000000000000001.
  for (std::size_t i = id.size(); i-- > 0;) n = (n << 8) | id[i];
  return fmt::format("{:016X}", n);
}

// Lines split at LF with a CR before it dropped; empty lines at the end are not counted.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into the caller's text, so they are valid only while that string lives.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    // Without an LF, lf is npos and substr takes the rest, which becomes the last line.
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::expected<std::vector<std::uint8_t>, std::string> decode_bytes(std::string_view text) {
  auto decoded = support::base64_decode(text);
  if (!decoded) return std::unexpected(std::string("not valid Base64"));
  return std::vector<std::uint8_t>(decoded->begin(), decoded->end());
}

}  // namespace

std::string PublicKey::key_id_hex() const { return hex_id(key_id); }
std::string Signature::key_id_hex() const { return hex_id(key_id); }

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  auto decoded = support::base64_decode(text);
  if (!decoded) return std::unexpected(std::string("not valid Base64"));
  return decoded;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  const auto lines = split_lines(text);
  std::string_view key_line;
  if (lines.size() == 1) {
    key_line = lines[0];
  } else if (lines.size() == 2) {
    if (!lines[0].starts_with(kUntrustedPrefix)) {
      return std::unexpected(
          std::string("invalid public key: the first line should start with \"untrusted "
                      "comment: \""));
    }
    key_line = lines[1];
  } else {
    return std::unexpected(
        fmt::format("invalid public key: expected a comment line and a key line, found {} lines",
                    lines.size()));
  }
  auto bytes = decode_bytes(key_line);
  if (!bytes) return std::unexpected("invalid public key: the key line is " + bytes.error());
  // 42 is 2 algorithm bytes, 8 of key id and 32 of key; insisting on the exact size keeps the
  // indexing and copies below in range.
  if (bytes->size() != 42) {
    return std::unexpected(
        fmt::format("invalid public key: the key line holds {} bytes, expected 42", bytes->size()));
  }
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    return std::unexpected(std::string("invalid public key: unsupported key algorithm"));
  }
  PublicKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<PublicKey, std::string> decode_public_key(std::string_view base64) {
  auto text = base64_decode(base64);
  if (!text) return std::unexpected("invalid public key: the setting is " + text.error());
  // The parser copies what it keeps into the PublicKey, so the decoded text may go away on return.
  return parse_public_key(*text);
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  const auto lines = split_lines(text);
  // Empty lines at the end were already dropped, so a final newline does no harm, but an empty
  // line in between counts and is refused.
  if (lines.size() != 4) {
    return std::unexpected(
        fmt::format("invalid signature: expected 4 lines, found {}", lines.size()));
  }
  if (!lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected(
        std::string("invalid signature: the first line should start with \"untrusted comment: \""));
  }
  auto sig = decode_bytes(lines[1]);
  if (!sig) return std::unexpected("invalid signature: the signature line is " + sig.error());
  // 74 is 2 algorithm bytes, 8 of key id and 64 of signature.
  if (sig->size() != 74) {
    return std::unexpected(fmt::format(
        "invalid signature: the signature line holds {} bytes, expected 74", sig->size()));
  }
  Signature out;
  if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
    out.algorithm = Algorithm::Prehashed;
  } else if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
    out.algorithm = Algorithm::Legacy;
  } else {
    return std::unexpected(std::string("invalid signature: unsupported signature algorithm"));
  }
  std::copy_n(sig->begin() + 2, 8, out.key_id.begin());
  std::copy_n(sig->begin() + 10, 64, out.signature.begin());
  if (!lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(
        std::string("invalid signature: the third line should start with \"trusted comment: \""));
  }
  // The prefix is cut off because the global signature covers the comment's text without it;
  // keeping it would make verify fail.
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_bytes(lines[3]);
  if (!global) {
    return std::unexpected("invalid signature: the global signature line is " + global.error());
  }
  if (global->size() != 64) {
    return std::unexpected(fmt::format(
        "invalid signature: the global signature holds {} bytes, expected 64", global->size()));
  }
  std::copy_n(global->begin(), 64, out.global_signature.begin());
  return out;
}

std::expected<Signature, std::string> decode_signature(std::string_view base64) {
  auto text = base64_decode(base64);
  if (!text) return std::unexpected("invalid signature: the signature text is " + text.error());
  return parse_signature(*text);
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> data) {
  if (!sodium_ready()) return std::unexpected(std::string("libsodium could not be initialised"));
  // A differing id names another key and gets its own message. A matching id proves nothing by
  // itself, so both signatures are still checked.
  if (signature.key_id != key.key_id) {
    return std::unexpected(
        fmt::format("signature verification failed: the signature's key id {} is not the public "
                    "key's id {}",
                    signature.key_id_hex(), key.key_id_hex()));
  }
  int rc = 0;
  if (signature.algorithm == Algorithm::Prehashed) {
    // The hash must be the full 64 bytes and made without a key (the null and 0 below), as that is
    // the message a prehashed signature covers.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    rc = crypto_sign_verify_detached(signature.signature.data(), hash.data(), hash.size(),
                                     key.key.data());
  } else {
    rc = crypto_sign_verify_detached(signature.signature.data(), data.data(), data.size(),
                                     key.key.data());
  }
  if (rc != 0) {
    return std::unexpected(
        std::string("signature verification failed: the signature does not match the file"));
  }
  // Rebuilds the signed message: the 64 signature bytes directly followed by the comment, so a
  // 10-byte comment gives 74 bytes. Another order or a separator between them would not verify.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0) {
    return std::unexpected(std::string(
        "signature verification failed: the trusted comment does not match its signature"));
  }
  return {};
}

std::expected<void, std::string> verify_base64(std::string_view public_key_base64,
                                               std::string_view signature_base64,
                                               std::span<const std::uint8_t> data) {
  auto key = decode_public_key(public_key_base64);
  if (!key) return std::unexpected(key.error());
  auto signature = decode_signature(signature_base64);
  if (!signature) return std::unexpected(signature.error());
  return verify(*key, *signature, data);
}

}  // namespace vq::desktop::updates::minisign
