// The generated configuration: identity, window, page policy, embedded page.

#include "desktop/app_config.hpp"

#include <gtest/gtest.h>

#include "desktop/embedded_assets.hpp"
#include "platform/assets.hpp"

namespace vq::desktop {
namespace {

// Checks the configuration that generate_context builds, from fixed values to the page served out
// of the asset table. The first two tests compare identity, window and policy text with literals,
// so a changed value has to be changed here as well. The last one follows the path of a real
// request: the table and policy are taken from the configuration, serve_asset answers from them,
// and the policy header must match text built separately from the same hashes.
TEST(AppConfig, IdentityAndTheOneWindow) {
  auto config = generate_context();
  EXPECT_EQ(config.identifier, "in.velquor.desktop");
  EXPECT_EQ(config.product_name, "Velquor");
  EXPECT_EQ(config.version, "0.8.1");
  EXPECT_EQ(config.window.label, "main");
  EXPECT_EQ(config.window.title, "Velquor");
  EXPECT_EQ(config.window.width, 1280);
  EXPECT_EQ(config.window.height, 820);
  EXPECT_EQ(config.window.min_width, 1024);
  EXPECT_EQ(config.window.min_height, 720);
  EXPECT_TRUE(config.window.center);
  EXPECT_TRUE(config.window.resizable);
  EXPECT_EQ(config.window.page, "/index.html");
  EXPECT_EQ(config.open_pattern, "https?://.+");
  EXPECT_FALSE(config.automation);
  // The argument switches automation on, while devtools follows the build: off when NDEBUG is
  // defined, on otherwise.
  EXPECT_TRUE(generate_context(true).automation);
#if defined(NDEBUG)
  EXPECT_FALSE(config.devtools);
#else
  EXPECT_TRUE(config.devtools);
#endif
}

TEST(AppConfig, TheTenDirectivePagePolicy) {
  auto policy = page_policy();
  ASSERT_EQ(policy.size(), 10u);
  // No extra script hashes are passed, so this is the bare policy. The comparison is on the whole
  // text, so the order of directives and sources counts too.
  EXPECT_EQ(platform::policy_text(policy, {}),
            "default-src 'self' ipc: http://ipc.localhost; img-src 'self' data: "
            "https://*.velquor.in; connect-src 'self' ipc: http://ipc.localhost "
            "https://*.velquor.in wss://*.velquor.in; "
            "style-src 'self' 'unsafe-inline'; font-src 'self' data:; script-src 'self'; "
            "frame-src 'none'; object-src 'none'; base-uri 'self'; form-action 'self'");
}

TEST(AppConfig, TheEmbeddedPageIsServedUnderThePolicy) {
  auto config = generate_context();
  // Compared by address: the configuration must point at the one embedded table.
  ASSERT_EQ(config.assets, &embedded_assets());
  auto index = platform::serve_asset(*config.assets, config.page_policy, "/index.html");
  ASSERT_EQ(index.status, 200) << index.body;
  EXPECT_NE(index.body.find("<title>Velquor</title>"), std::string::npos) << index.body;
  // Without this flag a response lacking the header would skip the comparison in the loop and
  // pass.
  bool has_policy = false;
  for (const auto& [name, value] : index.headers) {
    if (name == "Content-Security-Policy") {
      has_policy = true;
      // The ten directives, the script sources extended by the table's hashes.
      std::vector<std::string_view> hashes(config.assets->script_hashes.begin(),
                                           config.assets->script_hashes.end());
      // Only the hashes filed under this page are added, after the table-wide ones.
      for (const auto& [page, extra] : config.assets->page_hashes) {
        if (page == "/index.html") hashes.insert(hashes.end(), extra.begin(), extra.end());
      }
      EXPECT_EQ(value, platform::policy_text(config.page_policy, hashes));
    }
  }
  EXPECT_TRUE(has_policy);
  // Every asset of the table decodes to its recorded size.
  for (const auto& asset : config.assets->assets) {
    auto plain = platform::brotli_decode(asset.stored, asset.plain_size);
    EXPECT_TRUE(plain) << asset.path << ": " << (plain ? "" : plain.error());
  }
  // The asset table may be compiled without a built front end; the script check then does not
  // apply.
  if (front_end_built()) {
    bool script = false;
    for (const auto& asset : config.assets->assets) {
      script = script || (asset.path.starts_with("/assets/") && asset.path.ends_with(".js"));
    }
    EXPECT_TRUE(script) << "a built front end has its script bundle";
  }
}

}  // namespace
}  // namespace vq::desktop
