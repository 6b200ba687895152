/*
 * Answers page requests from a static table of brotli-compressed assets. serve_asset trims the
 * path, looks it up through AssetTable::find, unpacks the stream with brotli_decode, and builds
 * the headers with content_type_for and policy_text. Failures become ordinary responses with
 * status 404 or 500 and a plain text body. The functions keep no state between calls, and the
 * table's views must stay valid while they run.
 */
#include "platform/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

#include "platform/shell.hpp"

namespace vq::platform {

// A linear search by exact, case-sensitive path; with duplicate paths the first entry wins. The
// returned pointer refers into the table's own storage and must not outlive it.
const Asset* AssetTable::find(std::string_view path) const {
  for (const auto& asset : assets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

std::expected<std::string, std::string> brotli_decode(std::span<const std::uint8_t> stored,
                                                      std::size_t expected) {
  std::string out;
  out.resize(expected);
  std::size_t decoded = expected;
  // One extra byte of room tells a stream longer than announced from an exact fit.
  out.resize(expected + 1);
  // In: the room in the buffer; out: the bytes written. With 10 bytes expected the room is 11, so
  // an 11-byte stream decodes and fails the size check below, while one of 12 bytes does not fit
  // and is reported as damaged.
  decoded = out.size();
  BrotliDecoderResult result = BrotliDecoderDecompress(stored.size(), stored.data(), &decoded,
                                                       reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS) {
    return std::unexpected(std::string("damaged brotli stream"));
  }
  if (decoded != expected) {
    return std::unexpected("brotli stream holds " + std::to_string(decoded) + " bytes, expected " +
                           std::to_string(expected));
  }
  // Drops the spare byte, which would otherwise end up in the body as a trailing zero.
  out.resize(decoded);
  return out;
}

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".pdf", "application/pdf"},
  }};
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: in "/v1.2/readme" the dot is at 3 and the
  // slash at 5, so the file has no extension.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  // Only the last extension counts, in lower case: "app.js.map" gives ".map" and "LOGO.PNG" gives
  // ".png".
  std::string ext(path.substr(dot));
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [suffix, type] : kTypes) {
    if (suffix == ext) return std::string(type);
  }
  return "application/octet-stream";
}

std::string policy_text(std::span<const PolicyDirective> directives,
                        std::span<const std::string_view> extra_script_sources) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    for (const auto& s : d.sources) {
      out += ' ';
      out += s;
    }
    // The extra sources have no other place to go: a policy without a "script-src" directive drops
    // them.
    if (d.name == "script-src") {
      for (const auto& s : extra_script_sources) {
        out += ' ';
        out += s;
      }
    }
  }
  return out;
}

AssetResponse serve_asset(const AssetTable& table, std::span<const PolicyDirective> policy,
                          std::string_view path) {
  // Cuts at whichever mark comes first, so "/a.js?v=1#top" becomes "/a.js".
  auto cut = path.find_first_of("?#");
  if (cut != std::string_view::npos) path = path.substr(0, cut);
  if (path.empty() || path == "/") path = "/index.html";

  AssetResponse response;
  const Asset* asset = table.find(path);
  if (!asset) {
    response.status = 404;
    response.reason = "Not Found";
    response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    response.body = "not found: " + std::string(path);
    return response;
  }
  auto plain = brotli_decode(asset->stored, asset->plain_size);
  if (!plain) {
    response.status = 500;
    response.reason = "Internal Server Error";
    response.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
    response.body = "cannot decode " + std::string(path) + ": " + plain.error();
    return response;
  }
  std::vector<std::string_view> hashes(table.script_hashes.begin(), table.script_hashes.end());
  for (const auto& [page, extra] : table.page_hashes) {
    // Compared with the trimmed path, so a request for "/" gets the hashes listed for
    // "/index.html". The loop goes on after a match, and several entries for one page add up.
    if (page == path) hashes.insert(hashes.end(), extra.begin(), extra.end());
  }
  response.body = std::move(*plain);
  response.headers = {
      {"Content-Type", content_type_for(path)},
      {"Content-Security-Policy", policy_text(policy, hashes)},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-cache"},
  };
  return response;
}

}  // namespace vq::platform
