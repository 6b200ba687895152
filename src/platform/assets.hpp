#pragma once
// The embedded front end: a static table of assets, each stored as one brotli stream, and the
// answer the scheme handler gives for a path (status, headers with Content-Type and the page
// policy, body).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vq::platform {

struct PolicyDirective;

struct Asset {
  std::string_view path;                 // "/index.html", "/assets/index-DbUIZguY.js"
  std::span<const std::uint8_t> stored;  // brotli stream
  std::size_t plain_size = 0;
};

struct AssetTable {
  std::span<const Asset> assets;
  // Hash sources ("'sha256-...'") added to the script sources of every page.
  std::span<const std::string_view> script_hashes;
  // Further hash sources per page path.
  std::span<const std::pair<std::string_view, std::span<const std::string_view>>> page_hashes;

  const Asset* find(std::string_view path) const;
};

// Decodes a brotli stream; fails with a text when the stream is damaged or its size differs from
// `expected`.
std::expected<std::string, std::string> brotli_decode(std::span<const std::uint8_t> stored,
                                                      std::size_t expected);

// The media type by file extension (with "; charset=utf-8" for text); "application/octet-stream"
// otherwise.
std::string content_type_for(std::string_view path);

// The policy text: directives joined by "; ", each "name src src ...", with `extra_script_sources`
// appended to "script-src".
std::string policy_text(std::span<const PolicyDirective> directives,
                        std::span<const std::string_view> extra_script_sources);

struct AssetResponse {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

// The answer for a request of our scheme: the asset's plain bytes with Content-Type, the page
// policy (for every asset; pages get their hashes) and no-sniff; 404 for a path the table lacks;
// 500 when a stored stream does not decode. The query and fragment of `path` are ignored; "/" means
// "/index.html".
AssetResponse serve_asset(const AssetTable& table, std::span<const PolicyDirective> policy,
                          std::string_view path);

}  // namespace vq::platform
