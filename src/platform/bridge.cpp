/*
 * Translates between the page's JSON messages and the host's calls, and writes the scripts that
 * carry host messages back. A call comes in through the relay script, is checked by
 * read_page_call, and is answered with an envelope from ok_envelope or error_envelope. Events and
 * channel messages go the other way as script text from emit_script and channel_script. The
 * remaining functions check arguments of shell commands before a backend acts on them. Malformed
 * input comes back as an error text, and no state is kept between calls.
 */
#include "platform/bridge.hpp"

#include "support/base64.hpp"

namespace vq::platform::bridge {

using support::Json;

// Checks run from the command name outwards, so that later refusals can name the command. The
// first failed check decides the text.
std::expected<PageCall, std::string> read_page_call(const Json& message) {
  if (!message.is_object()) return std::unexpected(std::string("message must be an object"));
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty()) {
    return std::unexpected(std::string("message needs a command name in `cmd`"));
  }
  PageCall call;
  call.command = cmd->get<std::string>();
  auto args = message.find("args");
  auto bytes = message.find("bytes");
  // A null member counts as absent: `args: null` next to base64 `bytes` is a plain bytes call, and
  // `args: null` alone gives the empty object.
  bool has_args = args != message.end() && !args->is_null();
  bool has_bytes = bytes != message.end() && !bytes->is_null();
  if (has_args && has_bytes) {
    return std::unexpected("message for " + call.command + " carries both `args` and `bytes`");
  }
  if (has_bytes) {
    if (!bytes->is_string()) {
      return std::unexpected("`bytes` of " + call.command + " must be base64 text");
    }
    // Trailing "=" signs may be left out: "AQI" stands for the bytes 1 and 2, just as "AQI=" does.
    auto decoded =
        support::base64_decode(bytes->get_ref<const std::string&>(), /*padding_optional=*/true);
    if (!decoded) return std::unexpected("`bytes` of " + call.command + " is not base64");
    call.payload = support::BytesPayload{std::move(*decoded)};
    return call;
  }
  if (has_args) {
    if (!args->is_object()) {
      return std::unexpected("`args` of " + call.command + " must be an object");
    }
    call.payload = *args;
  } else {
    call.payload = Json::object();
  }
  return call;
}

Json ok_envelope(Json value) {
  Json out = Json::object();
  out["ok"] = true;
  out["value"] = std::move(value);
  return out;
}

// A failed command is still an answered call: the relay wraps this envelope in a reply whose own
// `ok` is true. The relay's `ok` is false only when the handler's promise rejects, as it does for
// a refused message.
Json error_envelope(Json error) {
  Json out = Json::object();
  out["ok"] = false;
  out["error"] = std::move(error);
  return out;
}

std::string command_not_found(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

namespace {
// Walks the arguments depth first. An object counts as a channel only when the key is its sole
// member; with other members beside it, it is searched like any other object. The set folds
// repeats, so a list holding channel 3 twice yields {3}.
void collect_channels(const Json& value, std::set<std::int64_t>& out, int depth) {
  // Bounds the recursion: values nested deeper than 64 levels are not searched, and channels in
  // them are not reported.
  if (depth > 64) return;
  if (value.is_object()) {
    auto it = value.find(support::kChannelKey);
    if (it != value.end() && value.size() == 1) {
      if (it->is_number_unsigned() || it->is_number_integer()) {
        auto id = it->get<std::int64_t>();
        // This also drops unsigned numbers from 2^63 upwards, which turn negative in the
        // conversion to a signed 64-bit value.
        if (id > 0) out.insert(id);
      }
      return;
    }
    for (const auto& [key, member] : value.items()) collect_channels(member, out, depth + 1);
  } else if (value.is_array()) {
    for (const auto& member : value) collect_channels(member, out, depth + 1);
  }
}
}  // namespace

std::set<std::int64_t> channel_ids(const Json& args) {
  std::set<std::int64_t> out;
  collect_channels(args, out, 0);
  return out;
}

std::string script_json(const Json& value) {
  // The -1 keeps the text on one line. Without the replace handler, dump would throw on invalid
  // UTF-8, and a single bad byte in a payload would end the call with an exception.
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

// Prefixes go in as a JSON array, which is also a valid script literal. A call is cancelled only
// after it parses and has a numeric id, so an event the relay cannot answer stays unclaimed.
// Starting from Promise.resolve() turns an exception thrown by postMessage into a rejection, which
// becomes an `ok: false` reply. The reply is joined in as raw text, so the host must answer with
// valid JSON.
std::string relay_script(const std::vector<std::string>& page_prefixes) {
  return std::string(R"js((() => {
  "use strict";
  if (window !== window.top) return;
  const pages = )js") +
         script_json(Json(page_prefixes)) + R"js(;
  if (!pages.some((p) => location.href.startsWith(p))) return;
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.)js" +
         kHandlerName + R"js(;
  if (!handler) return;
  const answer = (id, body) => window.dispatchEvent(new CustomEvent(")js" +
         kReplyEvent + R"js(", {detail: JSON.stringify(Object.assign({id}, body))}));
  window.addEventListener(")js" +
         kCallEvent + R"js(", (event) => {
    if (typeof event.detail !== "string") return;
    let request;
    try { request = JSON.parse(event.detail); } catch (e) { return; }
    if (!request || typeof request.id !== "number") return;
    event.preventDefault();
    // The host answers the envelope's JSON text, passed on as it came so that members keep their
    // order (a value handed between worlds does not keep it).
    Promise.resolve().then(() => handler.postMessage(request.message)).then(
        (reply) => window.dispatchEvent(new CustomEvent(")js" +
         kReplyEvent +
         R"js(", {detail: '{"id":' + request.id + ',"ok":true,"reply":' + reply + '}'})),
        (err) => answer(request.id, {ok: false, error: String((err && err.message) || err)}));
  });
})();)js";
}

std::string emit_script(std::string_view event, const Json& payload) {
  // The leading test makes the script do nothing on a page that has not set up its host object.
  // The name is passed as JSON text too, so quotes in it cannot end the string early.
  return "window.__vqHost&&window.__vqHost.emit(" + script_json(Json(std::string(event))) + "," +
         script_json(payload) + ");";
}

std::string channel_script(std::int64_t id, const Json& message) {
  return "window.__vqHost&&window.__vqHost.channel(" + std::to_string(id) + "," +
         script_json(message) + ");";
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  // Taken as unsigned char because isalnum is undefined for negative values. "file:open" passes;
  // "file open" and "file.open" do not.
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

bool url_allowed(std::string_view pattern, std::string_view url) {
  // Matched by hand: std::regex recurses once per character, so a long link would exhaust the
  // main thread's stack. The configuration's one pattern is web links; any other is refused.
  if (pattern != kWebLinkPattern) return false;
  std::string_view rest = url;
  if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else {
    return false;
  }
  if (rest.empty()) return false;
  // What the pattern's "." refuses (line ends), and every other control character, which no
  // link needs and which a launcher's command line must not see.
  for (unsigned char c : rest) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::expected<std::string, std::string> read_open_url_args(const Json& args) {
  // On a value that is not an object, find gives end(), so both cases end in the same error.
  auto it = args.find("url");
  if (!args.is_object() || it == args.end()) {
    return std::unexpected(
        std::string("invalid args for shell:open_url: missing required key url"));
  }
  if (!it->is_string()) {
    return std::unexpected(std::string("invalid args for shell:open_url: `url` must be text"));
  }
  return it->get<std::string>();
}

// Missing or null options keep their defaults. The first bad member fails the whole call, so a
// partly read filter list is never returned.
std::expected<OpenDialogOptions, std::string> read_open_dialog_args(const Json& args) {
  auto fail = [](std::string why) {
    return std::unexpected("invalid args for shell:open_dialog: " + std::move(why));
  };
  OpenDialogOptions options;
  if (!args.is_object()) return fail("arguments must be an object");
  if (auto it = args.find("multiple"); it != args.end() && !it->is_null()) {
    if (!it->is_boolean()) return fail("`multiple` must be a boolean");
    options.multiple = it->get<bool>();
  }
  if (auto it = args.find("filters"); it != args.end() && !it->is_null()) {
    if (!it->is_array()) return fail("`filters` must be a list");
    for (const auto& f : *it) {
      if (!f.is_object()) return fail("each filter must be an object");
      FileFilter filter;
      auto name = f.find("name");
      if (name == f.end() || !name->is_string()) return fail("a filter needs a text `name`");
      filter.name = name->get<std::string>();
      auto exts = f.find("extensions");
      if (exts == f.end() || !exts->is_array()) return fail("a filter needs a list `extensions`");
      for (const auto& e : *exts) {
        if (!e.is_string()) return fail("extensions must be text");
        std::string ext = e.get<std::string>();
        // The GTK backend turns each extension into a file name pattern, where these characters
        // would act as wildcards or path separators: "p*" would match far more than one file type.
        // A dot is allowed, so "tar.gz" passes.
        if (ext.empty() || ext.find_first_of("/*?[]\\") != std::string::npos) {
          return fail("extension `" + ext + "` is not a plain file extension");
        }
        filter.extensions.push_back(std::move(ext));
      }
      options.filters.push_back(std::move(filter));
    }
  }
  return options;
}

}  // namespace vq::platform::bridge
