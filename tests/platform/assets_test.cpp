// Serving the embedded assets: decoding, media types, the page policy headers and failures.

#include "platform/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "platform/shell.hpp"

namespace vq::platform {
namespace {

// Serves entries of a small in-memory asset table and checks the status, body and headers that
// come back. The fixture compresses a page and a script with Brotli, pairs each stored form with
// its claimed decoded length, and builds the table from these with the script hashes. Tests then
// pass the table, a base policy and a request path to serve_asset. The last two tests need no
// table and call the media type and policy text functions directly.
std::vector<std::uint8_t> compress(const std::string& plain) {
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 16;
  std::vector<std::uint8_t> out(size);
  // The size variable goes in as the buffer's capacity and comes back as the number of bytes
  // written, so the buffer is cut to it afterwards. EXPECT is used because ASSERT macros need a
  // function returning void.
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

const std::vector<PolicyDirective> kPolicy = {
    {"default-src", {"'self'"}}, {"script-src", {"'self'"}}, {"frame-src", {"'none'"}}};

class AssetsTest : public ::testing::Test {
 protected:
  std::string page = "<!doctype html><title>Velquor</title><script>boot()</script>";
  std::string script = std::string(5000, 'x') + "console.log('hi')";
  std::vector<std::uint8_t> page_stored = compress(page);
  std::vector<std::uint8_t> script_stored = compress(script);
  std::vector<std::uint8_t> damaged = {0x1b, 0x03, 0x00, 0xff, 0xff};
  // Each entry holds a path, the stored bytes and the decoded length. The script is 5017
  // characters long, and short.js reuses its bytes but claims 5016.
  std::vector<Asset> assets = {
      {"/index.html", page_stored, page.size()},
      {"/assets/index-DbUIZguY.js", script_stored, script.size()},
      {"/assets/short.js", script_stored, script.size() - 1},
      {"/assets/broken.css", damaged, 10},
  };
  std::vector<std::string_view> global_hashes = {"'sha256-AAA='"};
  std::vector<std::string_view> page_only = {"'sha256-BBB='"};
  // The span only views page_only, so that member must be declared earlier and live as long as
  // this one.
  std::vector<std::pair<std::string_view, std::span<const std::string_view>>> pages = {
      {"/index.html", page_only}};
  AssetTable table{assets, global_hashes, pages};

  static std::string header(const AssetResponse& r, const std::string& name) {
    for (const auto& [n, v] : r.headers) {
      if (n == name) return v;
    }
    // A visible marker makes a missing header fail the comparison with readable text.
    return "(absent)";
  }
};

TEST_F(AssetsTest, PagesAreDecodedAndCarryThePolicyWithTheirHashes) {
  // An empty path and "/" both give the index page, and the query and fragment are dropped before
  // the lookup.
  for (const char* path : {"/index.html", "/", "", "/index.html?x=1#top"}) {
    auto r = serve_asset(table, kPolicy, path);
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.body, page);
    EXPECT_EQ(header(r, "Content-Type"), "text/html; charset=utf-8");
    // Hashes are appended to script-src alone, the global ones before those of the page.
    EXPECT_EQ(
        header(r, "Content-Security-Policy"),
        "default-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='; frame-src 'none'");
    EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff");
  }
  auto js = serve_asset(table, kPolicy, "/assets/index-DbUIZguY.js");
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.body, script);
  EXPECT_EQ(header(js, "Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(header(js, "Content-Security-Policy"),
            "default-src 'self'; script-src 'self' 'sha256-AAA='; frame-src 'none'");
}

TEST_F(AssetsTest, MissingAndDamagedAssetsAreErrorsNotPages) {
  auto missing = serve_asset(table, kPolicy, "/assets/../index.html.bak");
  EXPECT_EQ(missing.status, 404);
  // Paths are matched with their case.
  EXPECT_EQ(serve_asset(table, kPolicy, "/INDEX.HTML").status, 404);
  auto broken = serve_asset(table, kPolicy, "/assets/broken.css");
  EXPECT_EQ(broken.status, 500);
  // These bytes decode without trouble, but to 5017 characters instead of the claimed 5016, which
  // must be an error too.
  auto wrong_size = serve_asset(table, kPolicy, "/assets/short.js");
  EXPECT_EQ(wrong_size.status, 500);
  EXPECT_NE(wrong_size.body.find("expected"), std::string::npos) << wrong_size.body;
}

TEST(ContentTypes, ByExtension) {
  // The last extension decides, in either case: index.js.map counts as map. A dot in a folder
  // name, as in /assets.d/noext, is no extension.
  const std::pair<const char*, const char*> cases[] = {
      {"/a.css", "text/css; charset=utf-8"},
      {"/assets/pdf.worker.min-qwK7q_zL.mjs", "text/javascript; charset=utf-8"},
      {"/assets/inter-latin-400-normal-C38fXH4l.woff2", "font/woff2"},
      {"/assets/slide-img-one-DeiB_JCs.webp", "image/webp"},
      {"/assets/logo.SVG", "image/svg+xml"},
      {"/assets/tally-logo-DKlq25Zd.png", "image/png"},
      {"/assets/index.js.map", "application/json"},
      {"/assets.d/noext", "application/octet-stream"},
      {"/x.unknown", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(PolicyText, DirectivesInOrder) {
  std::vector<PolicyDirective> d = {{"default-src", {"'self'", "ipc:"}},
                                    {"object-src", {"'none'"}}};
  EXPECT_EQ(policy_text(d, {}), "default-src 'self' ipc:; object-src 'none'");
}

}  // namespace
}  // namespace vq::platform
