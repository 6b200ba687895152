#pragma once
// Key pairs and signatures made at test time with Debian's `minisign` tool, so that the verifier is
// checked against the reference implementation and no private key lives in the repository.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/common/temp_dir.hpp"

namespace vq::test {

class MinisignKey {
 public:
  // Generates a fresh unencrypted key pair in a temporary folder of its own.
  MinisignKey();

  // The public-key file's text ("untrusted comment: ...\n<key line>\n").
  const std::string& public_key_file() const { return public_key_file_; }
  // Its Base64, as the updater settings carry it.
  std::string public_key_base64() const;

  // The signature file's text for `data` (prehashed unless `legacy`).
  std::string sign(std::string_view data, std::string_view trusted_comment = "release",
                   bool legacy = false) const;
  // The same, Base64-encoded as a manifest carries it.
  std::string sign_base64(std::string_view data, std::string_view trusted_comment = "release",
                          bool legacy = false) const;

  // Whether `minisign -V` accepts `signature_file` for `data` with this key.
  bool reference_verifies(std::string_view data, std::string_view signature_file) const;

 private:
  TempDir dir_;
  std::string public_key_file_;
};

std::string base64_encode(std::string_view bytes);

// Runs a shell command line built from test-owned paths; answers its exit status.
int run_command(const std::string& command);

std::vector<std::uint8_t> bytes_of(std::string_view text);

}  // namespace vq::test
