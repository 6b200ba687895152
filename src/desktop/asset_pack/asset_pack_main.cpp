// Build tool: packs a built front end (a folder such as app/dist) into the program's asset table.
//
//   vq_asset_pack <dist folder> <out.cpp> <out.bin>
//
// Every file becomes one brotli stream in <out.bin>; <out.cpp> embeds that blob with `.incbin` and
// defines the table (path, stream, plain size) plus the SHA-256 hash sources of the inline scripts
// of each HTML page, which the shell adds to that page's script sources. When the folder holds no
// index.html, the table gets a one-page notice that the front end was not built.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotBuiltPage = R"(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Velquor</title></head>
<body style="font-family:sans-serif;margin:3rem">
<h1>Velquor</h1>
<p id="vq-not-built">The front end was not built. Run <code>cd app &amp;&amp; npm run build</code>, then build the program again.</p>
</body>
</html>
)";

struct Entry {
  std::string path;
  std::string plain;
  std::string stored;
  std::vector<std::string> inline_hashes;
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The best quality costs seconds per megabyte; past a few megabytes (source maps) a lower one gives
// nearly the same size in a fraction of the time.
std::string compress(const std::string& plain) {
  int quality = plain.size() > (2u << 20) ? 9 : BROTLI_MAX_QUALITY;
  std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
  if (size == 0) size = plain.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                             reinterpret_cast<const uint8_t*>(plain.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::cerr << "vq_asset_pack: brotli failed\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

std::string base64(const unsigned char* data, std::size_t n) {
  std::string out(4 * ((n + 2) / 3) + 1, '\0');
  int len =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(len));
  return out;
}

std::string sha256_source(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  return "'sha256-" + base64(digest, len) + "'";
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The bodies of <script> elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  std::string low = lower(html);
  std::size_t at = 0;
  while ((at = low.find("<script", at)) != std::string::npos) {
    std::size_t tag_end = low.find('>', at);
    if (tag_end == std::string::npos) break;
    std::string tag = low.substr(at, tag_end - at);
    std::size_t close = low.find("</script", tag_end);
    if (close == std::string::npos) break;
    bool external =
        tag.find(" src=") != std::string::npos || tag.find(" src =") != std::string::npos;
    std::string body = html.substr(tag_end + 1, close - tag_end - 1);
    if (!external && !body.empty()) out.push_back(body);
    at = close;
  }
  return out;
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// A path inside the quoted operand of `.incbin`, itself inside a C++ string literal.
std::string asm_path(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == '"' || c == '\\') {
      std::cerr << "vq_asset_pack: unusable character in " << path << "\n";
      std::exit(1);
    }
    out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: vq_asset_pack <dist folder> <out.cpp> <out.bin>\n";
    return 2;
  }
  fs::path dist = argv[1];
  fs::path out_cpp = argv[2];
  fs::path out_bin = argv[3];

  std::vector<Entry> entries;
  bool built = fs::is_regular_file(dist / "index.html");
  if (built) {
    for (const auto& item : fs::recursive_directory_iterator(dist)) {
      if (!item.is_regular_file()) continue;
      std::string rel = "/" + fs::relative(item.path(), dist).generic_string();
      Entry e;
      e.path = rel;
      e.plain = read_file(item.path());
      entries.push_back(std::move(e));
    }
  } else {
    std::cerr << "vq_asset_pack: " << (dist / "index.html").string()
              << " is missing; embedding the front-end-not-built page\n";
    entries.push_back(Entry{"/index.html", kNotBuiltPage, {}, {}});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });

  std::ofstream bin(out_bin, std::ios::binary | std::ios::trunc);
  std::vector<std::size_t> offsets;
  std::size_t offset = 0;
  for (auto& e : entries) {
    e.stored = compress(e.plain);
    if (e.path.ends_with(".html")) {
      for (const auto& script : inline_scripts(e.plain))
        e.inline_hashes.push_back(sha256_source(script));
    }
    offsets.push_back(offset);
    bin.write(e.stored.data(), static_cast<std::streamsize>(e.stored.size()));
    offset += e.stored.size();
  }
  bin.close();
  if (!bin) {
    std::cerr << "vq_asset_pack: cannot write " << out_bin << "\n";
    return 1;
  }

  std::ostringstream cpp;
  cpp << "// Generated by vq_asset_pack from " << dist.generic_string() << "; do not edit.\n"
      << "#include <cstdint>\n#include <span>\n#include <string_view>\n#include <utility>\n\n"
      << "#include \"desktop/embedded_assets.hpp\"\n\n"
      << "__asm__(\".section .rodata\\n\"\n"
      << "        \".balign 16\\n\"\n"
      << "        \"vq_embedded_asset_blob:\\n\"\n"
      << "        \".incbin \\\"" << asm_path(fs::absolute(out_bin).string()) << "\\\"\\n\"\n"
      << "        \".byte 0\\n\"\n"
      << "        \".previous\\n\");\n"
      << "extern \"C\" const std::uint8_t vq_embedded_asset_blob[];\n\n"
      << "namespace vq::desktop {\nnamespace {\n";
  // Hashes per page.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].inline_hashes.empty()) continue;
    cpp << "constexpr std::string_view kPageHashes" << i << "[] = {";
    for (const auto& h : entries[i].inline_hashes) cpp << cpp_string(h) << ", ";
    cpp << "};\n";
  }
  cpp << "const platform::Asset kAssets[] = {\n";
  for (std::size_t i = 0; i < entries.size(); ++i) {
    cpp << "    {" << cpp_string(entries[i].path) << ", {vq_embedded_asset_blob + " << offsets[i]
        << ", " << entries[i].stored.size() << "}, " << entries[i].plain.size() << "},\n";
  }
  cpp << "};\n";
  cpp << "const std::pair<std::string_view, std::span<const std::string_view>> kPageHashTable[] = "
         "{\n";
  std::size_t pages = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!entries[i].path.ends_with(".html")) continue;
    ++pages;
    cpp << "    {" << cpp_string(entries[i].path) << ", ";
    if (entries[i].inline_hashes.empty()) {
      cpp << "{}";
    } else {
      cpp << "kPageHashes" << i;
    }
    cpp << "},\n";
  }
  if (pages == 0) cpp << "    {\"\", {}},\n";
  cpp << "};\n"
      << "}  // namespace\n\n"
      << "const platform::AssetTable& embedded_assets() {\n"
      << "  static const platform::AssetTable table{kAssets, {}, std::span(kPageHashTable, "
      << pages << ")};\n"
      << "  return table;\n}\n\n"
      << "bool front_end_built() { return " << (built ? "true" : "false") << "; }\n\n"
      << "}  // namespace vq::desktop\n";

  // Leave the file untouched when nothing changed, so that the build does not recompile it.
  std::string text = cpp.str();
  if (!fs::exists(out_cpp) || read_file(out_cpp) != text) {
    std::ofstream out(out_cpp, std::ios::trunc);
    out << text;
    if (!out) {
      std::cerr << "vq_asset_pack: cannot write " << out_cpp << "\n";
      return 1;
    }
  }
  return 0;
}
