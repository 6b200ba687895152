#pragma once
// Verification of minisign signatures (Ed25519 over libsodium).
//
// A public key is the two-line minisign key file (an untrusted comment, then the Base64 of "Ed",
// the 8-byte key id and the 32-byte Ed25519 key), or that key line alone. A signature file has
// four lines: the untrusted comment, the Base64 of the algorithm ("ED": the signature covers the
// BLAKE2b-512 hash of the file; "Ed", the legacy form: the file itself), the key id and the
// 64-byte signature; the trusted comment; and the global signature, which covers the signature
// and the trusted comment together so that the comment cannot be changed. All of it is checked:
// algorithm, key id, the file's signature and the global signature.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace vq::desktop::updates::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};

  // The key id as minisign prints it: 16 upper-case hex digits (the id read as a little-endian
  // 64-bit number).
  std::string key_id_hex() const;
};

enum class Algorithm { Prehashed, Legacy };

struct Signature {
  Algorithm algorithm = Algorithm::Prehashed;
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};

  std::string key_id_hex() const;
};

// The key file's text (or its key line alone).
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);
// The Base64 of the key file's text, as the updater settings carry it.
std::expected<PublicKey, std::string> decode_public_key(std::string_view base64);

// The signature file's text.
std::expected<Signature, std::string> parse_signature(std::string_view text);
// The Base64 of the signature file's text, as a release manifest carries it.
std::expected<Signature, std::string> decode_signature(std::string_view base64);

// Checks `signature` of `data` against `key`; the trusted comment is verified too.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const std::uint8_t> data);

// Decodes both Base64 texts and verifies.
std::expected<void, std::string> verify_base64(std::string_view public_key_base64,
                                               std::string_view signature_base64,
                                               std::span<const std::uint8_t> data);

// Standard Base64 with padding, nothing else allowed.
std::expected<std::string, std::string> base64_decode(std::string_view text);

}  // namespace vq::desktop::updates::minisign
