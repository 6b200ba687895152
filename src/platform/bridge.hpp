#pragma once
// The page <-> host wire forms of the command bridge, as pure functions (every backend shares
// them).
//
// Page -> host: `window.webkit.messageHandlers.vq.postMessage({cmd, args})` or `{cmd, bytes:
// <base64>}`; the host resolves the promise with {"ok": true, "value": v} or {"ok": false, "error":
// e}. Host -> page: `window.__vqHost.emit(name, payload)` and `window.__vqHost.channel(n,
// message)`.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/shell.hpp"
#include "support/invocation.hpp"
#include "support/json.hpp"

namespace vq::platform::bridge {

inline constexpr const char* kHandlerName = "vq";

// The script world the message handler lives in. The page's own world has no handler at all: the
// relay script below runs in this world in the top frame only, and passes the page's calls on. A
// frame of another or an opaque origin cannot dispatch an event on the top window, so it cannot
// reach the host; a frame of the page's own origin could reach the top page anyway.
inline constexpr const char* kBridgeWorld = "vq-bridge";
// The page dispatches `kCallEvent` on its window (cancelable, `detail` the JSON text of
// {"id": n, "message": {...}}); the relay cancels it, which tells the page that a host took the
// call, and answers with `kReplyEvent` (`detail` the JSON text of {"id": n, "ok": true, "reply":
// envelope} or {"id": n, "ok": false, "error": text}). The handler answers the envelope as JSON
// text, which the relay puts into its reply as it came.
inline constexpr const char* kCallEvent = "vq-host-call";
inline constexpr const char* kReplyEvent = "vq-host-reply";

// The relay, for a top frame whose address begins with one of `page_prefixes` (our scheme's
// origin and, in development builds, the dev server); on any other page it does nothing.
std::string relay_script(const std::vector<std::string>& page_prefixes);

struct PageCall {
  std::string command;
  std::variant<support::Json, support::BytesPayload> payload;
};

// Reads one page message. A message that is not of the contract's form is refused with a text (the
// page's postMessage then rejects with it): not an object, no text `cmd`, `args` not an object,
// `bytes` not base64 text, or both `args` and `bytes`. A message without either carries empty
// arguments.
std::expected<PageCall, std::string> read_page_call(const support::Json& message);

support::Json ok_envelope(support::Json value);
support::Json error_envelope(support::Json error);

// "Command <name> not found"
std::string command_not_found(std::string_view command);

// Every channel id the arguments carry ({"__vqChannel": n} at any depth, n a positive integer).
std::set<std::int64_t> channel_ids(const support::Json& args);

// Compact JSON with every non-ASCII character escaped and invalid UTF-8 replaced, so that the text
// can stand inside a script.
std::string script_json(const support::Json& value);
std::string emit_script(std::string_view event, const support::Json& payload);
std::string channel_script(std::int64_t id, const support::Json& message);

// Letters, digits, '-', '/', ':' and '_'; not empty.
bool valid_event_name(std::string_view name);

// The link-opening pattern of the configuration: web links.
inline constexpr std::string_view kWebLinkPattern = "https?://.+";

// Whether `url` matches `pattern` as a whole. Only `kWebLinkPattern` is known (every other
// pattern refuses every link); a link holding a control character is refused.
bool url_allowed(std::string_view pattern, std::string_view url);

// {url}
std::expected<std::string, std::string> read_open_url_args(const support::Json& args);
// {multiple?: bool, filters?: [{name, extensions: [text]}]}
std::expected<OpenDialogOptions, std::string> read_open_dialog_args(const support::Json& args);

}  // namespace vq::platform::bridge
