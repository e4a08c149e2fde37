#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "framework/asset_table.hpp"
#include "shell/app_context.hpp"

namespace qv::test {
framework::EmbeddedAssetRecord fixture_asset_record();
}

namespace qv::shell {
namespace {

constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; connect-src 'self' "
    "ipc: http://127.0.0.1:* http://localhost:* ws://127.0.0.1:* ws://localhost:*; img-src 'self' data: blob:; "
    "font-src 'self' data:";

std::string base64_decode(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t size = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return {};
  }
  out.resize(size);
  return out;
}

class CompiledContext : public ::testing::Test {
 protected:
  const framework::Context context = app_context_entry(qv::test::fixture_asset_record());
};

TEST_F(CompiledContext, CarriesTheIdentityAndBuildSettings) {
  EXPECT_EQ(context.product_name, "Quorvel Go");
  EXPECT_EQ(context.main_binary_name, "Quorvel Go");
  EXPECT_EQ(context.version, "4.2.1");
  EXPECT_EQ(context.identifier, "com.quorvel.go");
  EXPECT_EQ(context.dev_url, "http://localhost:1422/");
  EXPECT_EQ(context.frontend_dist, "../dist");
  EXPECT_EQ(context.bundle_icons,
            (std::vector<std::string>{"icons/prod/32x32.png", "icons/prod/128x128.png", "icons/prod/128x128@2x.png",
                                      "icons/prod/icon.icns", "icons/prod/icon.ico"}));
  EXPECT_EQ(context.external_bins, std::vector<std::string>{"sidecars/quorvel-cli"});
  EXPECT_TRUE(context.global_bridge);

  EXPECT_EQ(context.package.name, "Quorvel Go");
  EXPECT_EQ(context.package.version.to_string(), "4.2.1");
  EXPECT_EQ(context.package.version, (util::SemVer{4, 2, 1, {}, {}}));
  EXPECT_EQ(context.package.description, "Quorvel Go");
  EXPECT_EQ(context.package.package_name, "quorvel-desktop-command");
  EXPECT_FALSE(context.package.authors.empty());
}

TEST_F(CompiledContext, ListsTheMainWindowWithoutCreatingIt) {
  ASSERT_EQ(context.windows.size(), 1u);
  const auto& main = context.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_FALSE(main.title.has_value());
  EXPECT_EQ(main.width, 800);
  EXPECT_EQ(main.height, 600);
  EXPECT_FALSE(main.create);
}

TEST_F(CompiledContext, CarriesThePolicyExactly) {
  ASSERT_TRUE(context.csp.has_value());
  EXPECT_EQ(*context.csp, kPolicy);
  EXPECT_EQ(context.csp->size(), 235u);
}

TEST_F(CompiledContext, CarriesTheDeepLinkSchemeAndTheUpdaterFeed) {
  EXPECT_EQ(context.settings_for("deep-link"), nlohmann::json::parse(R"({"desktop": {"schemes": ["quorvel-go"]}})"));
  EXPECT_TRUE(context.settings_for("store").is_null());

  const auto& updater = context.settings_for("updater");
  ASSERT_EQ(updater.size(), 2u);
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  const auto endpoint = updater.at("endpoints")[0].get<std::string>();
  EXPECT_TRUE(endpoint.starts_with("https://")) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/go4/latest-desktop.json")) << endpoint;

  // The key is a minisign public-key file in Base64: a comment line, then
  // "Ed", an 8-byte key id and the 32-byte Ed25519 public key in Base64.
  const auto pubkey = updater.at("pubkey").get<std::string>();
  EXPECT_EQ(pubkey.size(), 152u);
  const std::string file = base64_decode(pubkey);
  ASSERT_TRUE(file.starts_with("untrusted comment: ")) << file;
  const auto newline = file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  ASSERT_TRUE(file.ends_with("\n"));
  const std::string key = base64_decode(file.substr(newline + 1, file.size() - newline - 2));
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
}

TEST_F(CompiledContext, OwnsTheAssetTableAndTheDefaultIcon) {
  ASSERT_NE(context.assets, nullptr);
  EXPECT_EQ(context.assets->keys().size(), qv::test::fixture_asset_record().files.size());
  EXPECT_TRUE(context.assets->get("/index.html").has_value());

  EXPECT_EQ(context.default_icon.width, 32u);
  EXPECT_EQ(context.default_icon.height, 32u);
  ASSERT_EQ(context.default_icon.rgba.size(), 4096u);
  // The icon is not blank: some pixels are opaque, the corners transparent.
  EXPECT_EQ(context.default_icon.rgba[3], 0);
  bool opaque = false;
  for (std::size_t i = 3; i < 4096; i += 4) opaque = opaque || context.default_icon.rgba[i] == 255;
  EXPECT_TRUE(opaque);
}

}  // namespace
}  // namespace qv::shell
