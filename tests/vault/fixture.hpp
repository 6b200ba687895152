/*
 * Gives the vault tests their shared helpers: a protector whose output can be read, fixed wrapping
 * keys and a reader for whole files. A test hands VisibleProtector or a key_of key to a vault,
 * writes through it, then compares read_all with the bytes it expects. The protector refuses by
 * returning an error, and throws while throw_on_protect is set.
 */
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include "adapters/vault/file_vault.hpp"
#include "adapters/vault/protector.hpp"
#include "support/base64.hpp"
#include "support/common/temp_dir.hpp"

namespace vq::vault::testing {

// A transparent stand-in for the per-user protection, so that written forms are predictable:
// the marker, the name, ":", the plain bytes. It refuses what another name sealed.
class VisibleProtector final : public DataProtector {
 public:
  std::expected<std::string, std::string> protect(std::string_view name,
                                                  std::string_view plain) const override {
    if (throw_on_protect) throw std::runtime_error("protector exploded");
    return std::string(kSealMarker) + std::string(name) + ":" + std::string(plain);
  }
  std::expected<std::string, std::string> unprotect(std::string_view name,
                                                    std::string_view sealed) const override {
    std::string head = std::string(kSealMarker) + std::string(name) + ":";
    if (!sealed.starts_with(head)) return std::unexpected(std::string("not sealed for this name"));
    return std::string(sealed.substr(head.size()));
  }
  std::string source() const override { return "visible"; }
  bool throw_on_protect = false;
};

// Seed 7 gives the bytes 7, 8, 9 and so on, wrapping past 255; different seeds give different
// keys.
inline WrappingKey key_of(std::uint8_t seed) {
  WrappingKey k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i);
  return k;
}

// A file that cannot be opened reads as empty text.
inline std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace vq::vault::testing
