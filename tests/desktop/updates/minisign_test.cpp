/*
 * Tests the minisign verifier with keys and signatures made by the real minisign program, so both
 * sides of the format are exercised. Signature files are split into lines, altered in one place
 * and joined again, then passed through check() to verify_base64(). The main table also asks the
 * program itself about most cases and demands the same verdict; where the verifier is deliberately
 * stricter, a separate test states what it refuses. Two key pairs are made on first use and shared
 * by the tests.
 */
#include "desktop/updates/minisign.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "desktop/updates/minisign_tool.hpp"

namespace vq::desktop::updates::minisign {
namespace {

using test::base64_encode;
using test::bytes_of;
using test::MinisignKey;

const std::string kPackage = "#!/bin/sh\necho installing velquor 0.9.0\n";

// Keys are costly to make (a process each), so the table shares them.
const MinisignKey& signer() {
  // Made on the first call. If the constructor throws because minisign is missing, the static
  // stays unmade and the next call tries again.
  static const MinisignKey key;
  return key;
}
// A second, unrelated pair, for signatures that must fail although they are well formed.
const MinisignKey& other_signer() {
  static const MinisignKey key;
  return key;
}

// Splits at line feeds only, so a carriage return stays in its line. A final line feed opens no
// extra line: "a\nb\n" gives two lines, and an empty text gives none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto lf = text.find('\n', start);
    // Without a further line feed lf is npos, and the huge length is cut by substr() to what
    // remains.
    lines.push_back(text.substr(start, lf - start));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  return lines;
}

// Puts a line feed after each line, the last included, so it undoes lines_of() for a text that
// ends with one.
std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Replaces the decoded bytes [offset, offset + patch.size()) of a Base64 line.
std::string patch_line(const std::string& line, std::size_t offset, const std::string& patch) {
  // The line has to decode and reach at least to the offset, or replace() throws. In key and
  // signature lines alike, bytes 0 and 1 are the algorithm tag and bytes 2 to 9 the key id, which
  // is where the tests patch.
  auto bytes = base64_decode(line);
  EXPECT_TRUE(bytes.has_value());
  bytes->replace(offset, patch.size(), patch);
  return base64_encode(*bytes);
}

TEST(MinisignKeyTest, ReadsTheToolsPublicKeyFileItsKeyLineAndItsBase64) {
  const auto& key = signer();
  auto from_file = parse_public_key(key.public_key_file());
  ASSERT_TRUE(from_file.has_value()) << from_file.error();
  // Index 1 is the key line, below the comment.
  auto from_line = parse_public_key(lines_of(key.public_key_file())[1]);
  ASSERT_TRUE(from_line.has_value()) << from_line.error();
  auto from_base64 = decode_public_key(key.public_key_base64());
  ASSERT_TRUE(from_base64.has_value()) << from_base64.error();
  EXPECT_EQ(from_file->key, from_line->key);
  EXPECT_EQ(from_file->key, from_base64->key);
  // The tool names the key id in the comment as we print it, less leading zeros.
  std::string id = from_file->key_id_hex();
  // find_first_not_of() gives the count of leading zeros: "00A1" becomes "A1". For an id of zeros
  // only it gives npos, and the minimum then leaves a single 0.
  id.erase(0, std::min(id.find_first_not_of('0'), id.size() - 1));
  EXPECT_NE(key.public_key_file().find("minisign public key " + id + "\n"), std::string::npos)
      << key.public_key_file();
}

TEST(MinisignKeyTest, TheBuiltInKeyHasTheConfiguredShape) {
  // 152 characters of Base64 holding a 114-byte key file of two 56-character lines.
  const std::string setting =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEJDOUU0NzgxQTUzM0VDRTUKUldUbDdET2xnVWVl"
      "dkw1T3czS0FMZmdTT2JiWlM0SFNlWEZKMWduQVdsRUZabXVVcmtKLzJRbisK";
  // Two lines of 56 characters with their line feeds are 114 bytes, and 114 / 3 * 4 is 152, with
  // no padding.
  ASSERT_EQ(setting.size(), 152u);
  auto text = base64_decode(setting);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->size(), 114u);
  auto key = decode_public_key(setting);
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_EQ(key->key_id_hex(), "BC9E4781A533ECE5");
}

TEST(MinisignKeyTest, RefusesMalformedKeys) {
  const auto lines = lines_of(signer().public_key_file());
  // Keys carry the tag Ed, while ED marks a prehashed signature. The two differ only in case, so a
  // key tagged ED has to be refused.
  const std::string sig_alg_key = patch_line(lines[1], 0, "ED");
  struct Case {
    const char* name;
    std::string text;
    const char* error;
  };
  // The unpadded row drops one of 56 characters, and 55 is no multiple of four. The short key has
  // the tag and the 8 bytes of an id but none of the 32 key bytes, so 10 bytes arrive where 42 are
  // expected.
  const Case cases[] = {
      {"empty", "", "found 0 lines"},
      {"three lines", join({lines[0], lines[1], lines[1]}), "found 3 lines"},
      {"no comment prefix", join({"comment: x", lines[1]}), "should start with"},
      {"not base64", join({lines[0], "RWQ*notbase64*"}), "not valid Base64"},
      {"unpadded base64", join({lines[0], lines[1].substr(0, lines[1].size() - 1)}),
       "not valid Base64"},
      {"short key", join({lines[0], base64_encode("Ed12345678")}), "expected 42"},
      {"other algorithm", join({lines[0], sig_alg_key}), "unsupported key algorithm"},
  };
  for (const auto& c : cases) {
    auto key = parse_public_key(c.text);
    ASSERT_FALSE(key.has_value()) << c.name;
    EXPECT_NE(key.error().find(c.error), std::string::npos) << c.name << ": " << key.error();
    // The prefix tells a reader of the log that the key is at fault, not the signature.
    EXPECT_TRUE(key.error().starts_with("invalid public key")) << c.name;
  }
  EXPECT_FALSE(decode_public_key("not base64!").has_value());
}

// What the verifier answers for a signature file, and what the reference tool says of the same.
struct Verdict {
  bool ok;
  // Empty when ok is true.
  std::string error;
};

// Takes the signature file as plain text and encodes it here, because verify_base64() expects the
// whole file in Base64. The key is already encoded.
Verdict check(const std::string& key_base64, const std::string& signature_file,
              const std::string& data) {
  auto r = verify_base64(key_base64, base64_encode(signature_file), bytes_of(data));
  return {r.has_value(), r ? std::string() : r.error()};
}

TEST(MinisignVerifyTest, AgreesWithTheReferenceToolOnEveryCase) {
  const auto& key = signer();
  // A prehashed signature covers a BLAKE2b hash of the file, a legacy one the bytes of the file
  // itself. Both kinds have to verify.
  const std::string prehashed = key.sign(kPackage, "timestamp:1 file:velquor-0.9.0");
  const std::string legacy = key.sign(kPackage, "legacy release", true);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature, which covers the signature and the trusted comment together.
  const auto p = lines_of(prehashed);
  const auto l = lines_of(legacy);
  ASSERT_EQ(p.size(), 4u);
  // Trusted comments as the tool writes them: tabs, UTF-8, control characters, spaces at the end,
  // a comment that looks like the prefix, a long one.
  const std::string unusual = key.sign(kPackage,
                                       "tab\there \xC3\xBCn\xC3\xAF"
                                       "c\xC3\xB8"
                                       "d\xC3\xA9 \x01\x7f  ");
  const std::string nested = key.sign(kPackage, "trusted comment: nested");
  const std::string long_comment = key.sign(kPackage, std::string(4000, 'c'), true);
  // Makes sure the tool kept the tab and the UTF-8 bytes; otherwise the case below would test an
  // ordinary comment.
  ASSERT_NE(unusual.find("trusted comment: tab\there \xC3\xBC"), std::string::npos) << unusual;
  std::string no_final_lf = prehashed;
  no_final_lf.pop_back();

  // Same key id as ours, other key bytes: the id check passes, the signature cannot.
  const auto key_lines = lines_of(other_signer().public_key_file());
  auto own = parse_public_key(key.public_key_file());
  ASSERT_TRUE(own.has_value());
  // Eight raw bytes, which overwrite the id of the other signer's key from offset 2 on. The 32 key
  // bytes after it stay foreign.
  const std::string own_id(own->key_id.begin(), own->key_id.end());
  const std::string impostor_key_file = join({key_lines[0], patch_line(key_lines[1], 2, own_id)});

  struct Case {
    const char* name;
    std::string key_base64;
    // Plain text, not Base64, so the same value can go to check() and to the tool.
    std::string signature_file;
    std::string data;
    // A part of the message is enough; it shows that the refusal came from the intended step and
    // not from an earlier one.
    const char* error;  // nullptr: accepted
    bool reference;     // also run through `minisign -V` with the signer's key
  };
  // Three rows skip the tool: two because it would use the signer's key instead of the row's, and
  // the one with five lines because it does not mind text after the fourth. The trusted comment of
  // the legacy signature is genuine and from the same key, yet is refused, since the global
  // signature ties a comment to one signature. A legacy signature retagged ED fails because the
  // verifier then checks it against the hash of the file.
  const Case cases[] = {
      {"valid prehashed", key.public_key_base64(), prehashed, kPackage, nullptr, true},
      {"valid legacy", key.public_key_base64(), legacy, kPackage, nullptr, true},
      {"crlf line ends", key.public_key_base64(),
       p[0] + "\r\n" + p[1] + "\r\n" + p[2] + "\r\n" + p[3] + "\r\n", kPackage, nullptr, true},
      {"crlf line ends, none after the last line", key.public_key_base64(),
       p[0] + "\r\n" + p[1] + "\r\n" + p[2] + "\r\n" + p[3], kPackage, nullptr, true},
      {"no line end after the last line", key.public_key_base64(), no_final_lf, kPackage, nullptr,
       true},
      {"blank lines after the last line", key.public_key_base64(), prehashed + "\n\r\n\n", kPackage,
       nullptr, true},
      {"unusual trusted comment", key.public_key_base64(), unusual, kPackage, nullptr, true},
      {"trusted comment that repeats the prefix", key.public_key_base64(), nested, kPackage,
       nullptr, true},
      {"long trusted comment", key.public_key_base64(), long_comment, kPackage, nullptr, true},
      {"trusted comment lost its spaces at the end", key.public_key_base64(),
       join({lines_of(unusual)[0], lines_of(unusual)[1],
             lines_of(unusual)[2].substr(0, lines_of(unusual)[2].size() - 2),
             lines_of(unusual)[3]}),
       kPackage, "trusted comment does not match", true},
      {"space before the signature line", key.public_key_base64(),
       join({p[0], " " + p[1], p[2], p[3]}), kPackage, "signature line is not valid Base64", true},
      {"space after the global signature", key.public_key_base64(),
       join({p[0], p[1], p[2], p[3] + " "}), kPackage, "global signature line is not valid Base64",
       true},
      {"tampered file", key.public_key_base64(), prehashed, kPackage + " ",
       "does not match the file", true},
      {"tampered file, legacy", key.public_key_base64(), legacy, "#" + kPackage,
       "does not match the file", true},
      {"tampered trusted comment", key.public_key_base64(),
       join({p[0], p[1], "trusted comment: timestamp:1 file:velquor-9.9.9", p[3]}), kPackage,
       "trusted comment does not match", true},
      {"trusted comment of the legacy signature", key.public_key_base64(),
       join({p[0], p[1], l[2], p[3]}), kPackage, "trusted comment does not match", true},
      {"other key", other_signer().public_key_base64(), prehashed, kPackage, "key id", false},
      {"same key id, other key", base64_encode(impostor_key_file), prehashed, kPackage,
       "does not match the file", false},
      {"key id changed in the signature", key.public_key_base64(),
       join({p[0], patch_line(p[1], 2, "12345678"), p[2], p[3]}), kPackage, "key id", true},
      {"prehashed tag on a legacy signature", key.public_key_base64(),
       join({l[0], patch_line(l[1], 0, "ED"), l[2], l[3]}), kPackage, "does not match the file",
       true},
      {"unknown algorithm", key.public_key_base64(),
       join({p[0], patch_line(p[1], 0, "XY"), p[2], p[3]}), kPackage, "unsupported signature",
       true},
      {"three lines", key.public_key_base64(), join({p[0], p[1], p[2]}), kPackage,
       "expected 4 lines", true},
      {"five lines", key.public_key_base64(), join({p[0], p[1], p[2], p[3], p[3]}), kPackage,
       "expected 4 lines", false},
      {"no untrusted prefix", key.public_key_base64(), join({"comment", p[1], p[2], p[3]}),
       kPackage, "untrusted comment", true},
      {"no trusted prefix", key.public_key_base64(),
       join({p[0], p[1], p[2].substr(std::string("trusted ").size()), p[3]}), kPackage,
       "trusted comment: ", true},
      {"signature line not base64", key.public_key_base64(), join({p[0], "%%%%", p[2], p[3]}),
       kPackage, "signature line is not valid Base64", true},
      {"short signature", key.public_key_base64(),
       join({p[0], base64_encode("ED1234567890"), p[2], p[3]}), kPackage, "expected 74", true},
      {"global signature not base64", key.public_key_base64(), join({p[0], p[1], p[2], "@@@@"}),
       kPackage, "global signature line is not valid Base64", true},
      {"short global signature", key.public_key_base64(),
       join({p[0], p[1], p[2], base64_encode("0123456789")}), kPackage, "expected 64", true},
      {"empty", key.public_key_base64(), "", kPackage, "expected 4 lines, found 0", true},
  };
  for (const auto& c : cases) {
    const auto verdict = check(c.key_base64, c.signature_file, c.data);
    if (c.error == nullptr) {
      EXPECT_TRUE(verdict.ok) << c.name << ": " << verdict.error;
    } else {
      EXPECT_FALSE(verdict.ok) << c.name;
      EXPECT_NE(verdict.error.find(c.error), std::string::npos) << c.name << ": " << verdict.error;
    }
    // The tool has to accept exactly the rows that expect no error, so a wrong expectation in the
    // table shows up as well.
    if (c.reference) {
      EXPECT_EQ(key.reference_verifies(c.data, c.signature_file), c.error == nullptr) << c.name;
    }
  }
}

// Bytes that no signature covers are refused, where the tool reads past them: a carriage return
// inside a line (the tool cuts the line there, so text after it would go unchecked) and lines
// after the global signature.
TEST(MinisignVerifyTest, RefusesTextTheSignaturesDoNotCover) {
  const auto& key = signer();
  const auto p = lines_of(key.sign(kPackage, "velquor 0.9.0"));
  struct Case {
    const char* name;
    std::string signature_file;
    const char* error;
  };
  // A carriage return directly before the line feed is a line end, as the CRLF rows above show.
  // Anywhere else it belongs to the line: in the trusted comment it breaks the global signature,
  // and in a signature line it is no Base64.
  const Case cases[] = {
      {"text after a carriage return in the trusted comment",
       join({p[0], p[1], p[2] + "\r; version 9.9.9", p[3]}), "trusted comment does not match"},
      {"text after a carriage return in the global signature line",
       join({p[0], p[1], p[2], p[3] + "\rjunk"}), "global signature line is not valid Base64"},
      {"a line after the global signature", join({p[0], p[1], p[2], p[3], "extra"}),
       "expected 4 lines, found 5"},
  };
  // The tool is not asked here, because its answer differs.
  for (const auto& c : cases) {
    const auto verdict = check(key.public_key_base64(), c.signature_file, kPackage);
    EXPECT_FALSE(verdict.ok) << c.name;
    EXPECT_NE(verdict.error.find(c.error), std::string::npos) << c.name << ": " << verdict.error;
  }
}

TEST(MinisignVerifyTest, SignatureTextThatIsNotBase64IsRefused) {
  // Calls verify_base64() directly, since check() would encode the text and so make it valid. This
  // is the outer encoding around the whole file, with a message distinct from those about a single
  // line.
  auto r = verify_base64(signer().public_key_base64(), "not*base64", bytes_of(kPackage));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "invalid signature: the signature text is not valid Base64");
}

TEST(MinisignVerifyTest, EmptyAndLargeFilesVerify) {
  const auto& key = signer();
  // A file of no bytes still has a valid signature.
  const std::string empty;
  EXPECT_TRUE(check(key.public_key_base64(), key.sign(empty), empty).ok);
  // The 17 extra bytes keep the size off any round block size, so a last, partly filled block is
  // read too.
  std::string large(3 * 1024 * 1024 + 17, '\0');
  // i * 131 alone repeats every 256 bytes. Adding i >> 9 shifts the pattern by one every 512
  // bytes: byte 0 is 0 and byte 512 is 1, so blocks that are swapped or read twice would be
  // noticed.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 131 + (i >> 9));
  const std::string prehashed = key.sign(large);
  const std::string legacy = key.sign(large, "x", true);
  EXPECT_TRUE(check(key.public_key_base64(), prehashed, large).ok);
  EXPECT_TRUE(check(key.public_key_base64(), legacy, large).ok);
  // Flips one bit in the middle of the file, while both signatures still belong to the unchanged
  // bytes.
  large[large.size() / 2] ^= 1;
  EXPECT_FALSE(check(key.public_key_base64(), prehashed, large).ok);
  EXPECT_FALSE(check(key.public_key_base64(), legacy, large).ok);
}

}  // namespace
}  // namespace vq::desktop::updates::minisign
