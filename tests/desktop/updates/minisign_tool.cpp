/*
 * Drives the minisign command line program for the tests, so that keys, signatures and reference
 * verdicts come from it and not from the code under test. A MinisignKey makes its pair in a
 * temporary folder when constructed; signing and verifying then write their inputs there as files
 * and run the program on them.
 */
#include "desktop/updates/minisign_tool.hpp"

#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

#include "support/base64.hpp"

namespace vq::test {
namespace {

// Keeps spaces and $ from the shell, but a path must not contain a single quote itself.
std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

}  // namespace

int run_command(const std::string& command) {
  const int status = std::system(command.c_str());
  // A shell that could not be started or was ended by a signal gives -1, which no exit code can
  // equal, as those run from 0 to 255.
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string base64_encode(std::string_view bytes) { return support::base64_encode(bytes); }

std::vector<std::uint8_t> bytes_of(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

MinisignKey::MinisignKey() {
  // -W makes a secret key without a password, so nothing waits for input.
  const int rc = run_command("minisign -G -W -p " + quoted(dir_.file("key.pub")) + " -s " +
                             quoted(dir_.file("key.sec")) + " >/dev/null 2>&1");
  if (rc != 0) throw std::runtime_error("minisign -G failed; is minisign installed?");
  public_key_file_ = dir_.read("key.pub");
}

std::string MinisignKey::public_key_base64() const { return base64_encode(public_key_file_); }

std::string MinisignKey::sign(std::string_view data, std::string_view trusted_comment,
                              bool legacy) const {
  // Shared by all keys and atomic, so no two calls in this process use the same file name.
  static std::atomic<int> counter{0};
  const std::string name = "data-" + std::to_string(counter++);
  dir_.write(name, data);
  // The comment reaches the shell through "$(cat ...)", whose output is not parsed again, so
  // quotes and $ in it stay literal. Line feeds at its end are dropped.
  dir_.write(name + ".tc", trusted_comment);
  const std::string command = std::string("minisign -S") + (legacy ? " -l" : "") + " -s " +
                              quoted(dir_.file("key.sec")) + " -m " + quoted(dir_.file(name)) +
                              " -x " + quoted(dir_.file(name + ".minisig")) + " -t \"$(cat " +
                              quoted(dir_.file(name + ".tc")) + ")\" >/dev/null 2>&1";
  if (run_command(command) != 0) throw std::runtime_error("minisign -S failed");
  return dir_.read(name + ".minisig");
}

std::string MinisignKey::sign_base64(std::string_view data, std::string_view trusted_comment,
                                     bool legacy) const {
  return base64_encode(sign(data, trusted_comment, legacy));
}

// Uses this key's public half, and answers true only for exit code 0.
bool MinisignKey::reference_verifies(std::string_view data, std::string_view signature_file) const {
  static std::atomic<int> counter{0};
  const std::string name = "check-" + std::to_string(counter++);
  dir_.write(name, data);
  dir_.write(name + ".minisig", signature_file);
  return run_command("minisign -V -p " + quoted(dir_.file("key.pub")) + " -m " +
                     quoted(dir_.file(name)) + " -x " + quoted(dir_.file(name + ".minisig")) +
                     " >/dev/null 2>&1") == 0;
}

}  // namespace vq::test
