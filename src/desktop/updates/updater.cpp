/*
 * Turns a channel's manifest into a Release, then fetches and verifies that release's package.
 * Updater::build vets the endpoint and the running version, Updater::check requests the manifest,
 * and read_manifest decides whether it offers something newer. The resulting Release carries the
 * address, signature and public key, so download_package and verify_package work from it without
 * the Updater. The caller must run verify_package on the downloaded bytes itself, since
 * downloading does not do it. Each step reports failure as text in std::expected, while an empty
 * optional means there is nothing newer.
 */
#include "desktop/updates/updater.hpp"

#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>

#include "desktop/updates/minisign.hpp"
#include "support/http_client.hpp"
#include "support/http_text.hpp"
#include "support/json.hpp"
#include "support/log_url.hpp"
#include "support/time.hpp"

namespace vq::desktop::updates {
namespace http = support::http;
using support::Json;

namespace {

// Folds just A to Z, independent of the locale; other bytes must match exactly. The length test
// comes first so that one index is valid for both views.
bool iequals_ascii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// A message may name the address, never its query (a presigned download address carries its
// signature there).

std::expected<std::optional<std::string>, std::string> optional_text(const Json& object,
                                                                     const char* key) {
  // Three outcomes: an absent or null key gives nothing, a string gives its text, even when empty,
  // and another type is an error. A manifest may therefore write "notes": null.
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    return std::unexpected(fmt::format("update manifest: \"{}\" is not a string", key));
  }
  return it->get<std::string>();
}

// Here null counts as missing, but an empty string passes. The text in `where` tells the reader of
// the message which object lacked the key, the manifest or a platform's entry.
std::expected<std::string, std::string> required_text(const Json& object, const char* key,
                                                      std::string_view where) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) {
    return std::unexpected(fmt::format("update manifest: {} has no \"{}\"", where, key));
  }
  if (!it->is_string()) {
    return std::unexpected(
        fmt::format("update manifest: \"{}\" of {} is not a string", key, where));
  }
  return it->get<std::string>();
}

std::expected<std::shared_ptr<http::HttpClient>, std::string> make_client(
    const UpdaterSettings& settings, std::chrono::milliseconds timeout) {
  // Redirects stay off because check_update_url has vetted only the address given, not one a
  // server might point to. https_only is off so that plain http to a loopback host can work; the
  // scheme rule is therefore kept by check_update_url, which must run before a request is sent.
  auto client = http::HttpClient::create({.timeout = timeout,
                                          .connect_timeout = settings.connect_timeout,
                                          .user_agent = settings.user_agent,
                                          .https_only = false,
                                          .follow_redirects = false});
  if (!client) return std::unexpected(client.error().display());
  return *client;
}

}  // namespace

Channel channel_from_env(const char* value) {
  // Four bytes that equal "beta" ignoring ASCII case are also four characters of valid UTF-8;
  // every other value, valid Unicode or not, is the stable channel.
  if (value != nullptr && iequals_ascii(value, "beta")) return Channel::Beta;
  return Channel::Stable;
}

std::string status_text(int status) {
  static constexpr std::pair<int, std::string_view> kReasons[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return fmt::format("{} {}", status, reason);
  }
  return std::to_string(status);
}

std::expected<void, std::string> check_update_url(std::string_view url) {
  // libcurl needs a terminated string, which a string_view does not promise.
  const std::string text(url);
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  // With no flags set, libcurl does not guess a scheme, so an address written without one is
  // refused here as invalid.
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return std::unexpected(fmt::format("invalid update address \"{}\"", support::url_for_log(url)));
  }
  // curl_url_get allocates the text it returns, so it is copied out and released with curl_free,
  // which accepts null. A part that cannot be read comes back empty, and an empty scheme matches
  // neither test below.
  auto part = [&](CURLUPart which) {
    char* value = nullptr;
    std::string out;
    if (curl_url_get(handle.get(), which, &value, 0) == CURLUE_OK && value != nullptr) out = value;
    curl_free(value);
    return out;
  };
  const std::string scheme = part(CURLUPART_SCHEME);
  // The host matters for http alone; https passes with any host.
  if (iequals_ascii(scheme, "https")) return {};
  if (iequals_ascii(scheme, "http") && http::is_loopback_host(part(CURLUPART_HOST))) return {};
  return std::unexpected(fmt::format("refused update address \"{}\": only https is allowed",
                                     support::url_for_log(url)));
}

// The whole form is checked before the versions are compared, so a malformed manifest is an error
// even when it offers nothing newer. A missing entry for this platform, by contrast, is reported
// only once the version is newer.
std::expected<std::optional<Release>, std::string> read_manifest(std::string_view body,
                                                                 const SemVer& current,
                                                                 const UpdaterSettings& settings) {
  auto parsed = support::parse_json_strict(body, true);
  if (!parsed) return std::unexpected("update manifest is not valid JSON: " + parsed.error());
  const Json& manifest = *parsed;
  if (!manifest.is_object())
    return std::unexpected(std::string("update manifest is not an object"));

  auto version_text = required_text(manifest, "version", "the manifest");
  if (!version_text) return std::unexpected(version_text.error());
  auto version = SemVer::parse(*version_text);
  if (!version) return std::unexpected("update manifest: " + version.error());
  auto notes = optional_text(manifest, "notes");
  if (!notes) return std::unexpected(notes.error());
  auto pub_date = optional_text(manifest, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  // The date is parsed only to validate it; the release keeps the manifest's own text.
  if (*pub_date && !support::parse_rfc3339(**pub_date)) {
    return std::unexpected(std::string("update manifest: \"pub_date\" is not an RFC 3339 date"));
  }

  // The manifest's form holds whatever its version: "platforms", or else the one platform's
  // "url" and "signature". Only which entry this program takes waits for a newer version.
  const auto platforms = manifest.find("platforms");
  // A null "platforms" counts as absent and falls back to the top-level fields. An empty object
  // still counts as present, so a newer version then fails for want of this platform.
  const bool per_platform = platforms != manifest.end() && !platforms->is_null();
  if (per_platform && !platforms->is_object()) {
    return std::unexpected(std::string("update manifest: \"platforms\" is not an object"));
  }
  if (!per_platform) {
    // Only the presence and type matter here; the values are read again below, through the entry
    // chosen.
    for (const char* key : {"url", "signature"}) {
      if (auto text = required_text(manifest, key, "the manifest"); !text) {
        return std::unexpected(text.error());
      }
    }
  }

  // An equal version counts as current, and an older one is not offered as a downgrade: with 1.4.0
  // running, manifests for 1.4.0 and 1.3.9 both give nothing, while 1.4.1 goes on.
  if (!(*version > current)) return std::nullopt;

  // Points into the parsed document, which lives until the function returns. Starting at the
  // manifest itself lets both forms share the reading of "url" and "signature" below.
  const Json* entry = &manifest;
  std::string where = "the manifest";
  if (per_platform) {
    const auto it = platforms->find(settings.target);
    if (it == platforms->end()) {
      return std::unexpected(
          fmt::format("update manifest has no release for the platform \"{}\"", settings.target));
    }
    if (!it->is_object()) {
      return std::unexpected(
          fmt::format("update manifest: the platform \"{}\" is not an object", settings.target));
    }
    entry = &*it;
    where = fmt::format("the platform \"{}\"", settings.target);
  }
  auto url = required_text(*entry, "url", where);
  if (!url) return std::unexpected(url.error());
  auto signature = required_text(*entry, "signature", where);
  if (!signature) return std::unexpected(signature.error());

  // The key and target come from the program's settings, not from the manifest, so a manifest
  // cannot choose the key its package is checked against.
  return Release{.version = version->to_string(),
                 .download_url = std::move(*url),
                 .signature = std::move(*signature),
                 .notes = std::move(*notes),
                 .pub_date = std::move(*pub_date),
                 .public_key = settings.public_key,
                 .target = settings.target};
}

std::expected<Updater, std::string> Updater::build(const UpdaterSettings& settings,
                                                   Channel channel) {
  std::string endpoint =
      channel == Channel::Beta ? settings.beta_endpoint : settings.stable_endpoint;
  // Vetting the endpoint once is enough: the Updater keeps this copy and check() requests exactly
  // it.
  if (auto ok = check_update_url(endpoint); !ok) return std::unexpected(ok.error());
  auto current = SemVer::parse(settings.current_version, false);
  if (!current) return std::unexpected("the running version is unusable: " + current.error());
  return Updater(settings, std::move(endpoint), std::move(*current));
}

// Failures are told apart in order: no response, a status that is not a success, then a body that
// broke off. The last test keeps a partly received manifest from being parsed.
std::expected<std::optional<Release>, std::string> Updater::check() const {
  auto client = make_client(settings_, settings_.manifest_timeout);
  if (!client) return std::unexpected(client.error());
  http::HttpRequest request{.method = "GET", .url = endpoint_};
  request.header("Accept", "application/json");
  auto response = (*client)->send(request);
  if (!response) {
    return std::unexpected("update manifest request failed: " + response.error().display());
  }
  if (!response->success()) {
    return std::unexpected("update manifest request failed with status: " +
                           status_text(response->status));
  }
  if (response->body_error) {
    return std::unexpected("update manifest request failed: " + response->body_error->display());
  }
  return read_manifest(response->body, current_, settings_);
}

std::expected<std::string, std::string> download_package(const UpdaterSettings& settings,
                                                         const Release& release) {
  // This address comes from the manifest, so the check made on the endpoint says nothing about it
  // and it needs its own.
  if (auto ok = check_update_url(release.download_url); !ok) return std::unexpected(ok.error());
  // Uses the download limit, 30 minutes by default, where a manifest request gets 60 seconds.
  auto client = make_client(settings, settings.download_timeout);
  if (!client) return std::unexpected(client.error());
  http::HttpRequest request{.method = "GET", .url = release.download_url};
  request.header("Accept", "application/octet-stream");
  auto response = (*client)->send(request);
  if (!response) return std::unexpected("Download request failed: " + response.error().display());
  if (!response->success()) {
    return std::unexpected("Download request failed with status: " + status_text(response->status));
  }
  // A success status arrives before the body does, so a transfer that broke off is caught here and
  // its partial bytes are dropped.
  if (response->body_error) {
    return std::unexpected("Download request failed: " + response->body_error->display());
  }
  return std::move(response->body);
}

namespace {

// The "name:value" fields of a trusted comment, separated by tabs ("timestamp:1700000000\tfile:x").
std::optional<std::string_view> comment_field(std::string_view comment, std::string_view name) {
  // Looking for "file" in "timestamp:1700000000\tfile:x", the first field does not match, the text
  // up to and including the tab is cut off, and the next pass returns "x". The first match wins,
  // and the result is a view into `comment`, which must outlive it.
  while (!comment.empty()) {
    const auto tab = comment.find('\t');
    std::string_view field = comment.substr(0, tab);
    // The colon must follow the name directly, so "filename:x" does not answer for "file". The
    // size test keeps that index in range; "file:" gives an empty value, not nothing.
    if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':') {
      return field.substr(name.size() + 1);
    }
    if (tab == std::string_view::npos) break;
    comment.remove_prefix(tab + 1);
  }
  return std::nullopt;
}

// The last path segment of an address, without its query or fragment, percent-decoded: a signing
// tool names the file as it lies on disk ("Velquor Setup.run"), while its address carries the
// name encoded ("Velquor%20Setup.run"). A segment that does not decode cleanly (a stray "%", or a
// NUL byte) is kept as it stands.
std::string file_name_of(std::string_view url) {
  // The query goes first because it may hold a slash: in "a/b.run?p=x/y" the last slash would
  // otherwise yield "y" and not "b.run".
  url = url.substr(0, url.find_first_of("?#"));
  if (const auto slash = url.rfind('/'); slash != std::string_view::npos) {
    url.remove_prefix(slash + 1);
  }
  return support::http::decode_path_segment(url).value_or(std::string(url));
}

}  // namespace

std::expected<void, std::string> verify_package(const Release& release,
                                                std::span<const std::uint8_t> package) {
  // This must stay first: the comment fields read below come from the signature text itself and
  // mean something only after it has verified.
  if (auto ok = minisign::verify_base64(release.public_key, release.signature, package); !ok) {
    return ok;
  }
  // The trusted comment is covered by the global signature: where it names the package's file or
  // version, a validly signed older package offered under a newer manifest is refused.
  auto signature = minisign::decode_signature(release.signature);
  if (!signature) return std::unexpected(signature.error());
  const std::string& comment = signature->trusted_comment;
  // A comment without this field skips the comparison, and the same holds for "version" below. The
  // name must match byte for byte, including case.
  if (auto file = comment_field(comment, "file")) {
    const std::string offered = file_name_of(release.download_url);
    if (*file != offered) {
      return std::unexpected(fmt::format(
          "signature verification failed: the signature is for the file \"{}\", not \"{}\"", *file,
          offered));
    }
  }
  if (auto version = comment_field(comment, "version")) {
    // Compared as parsed versions, not as text, so a signed "v1.4.0" matches an offered "1.4.0".
    // If either side does not parse, that counts as a mismatch.
    auto signed_version = SemVer::parse(*version);
    auto offered = SemVer::parse(release.version);
    if (!signed_version || !offered || *signed_version != *offered) {
      return std::unexpected(
          fmt::format("signature verification failed: the signature is for version {}, not {}",
                      *version, release.version));
    }
  }
  return {};
}

}  // namespace vq::desktop::updates
