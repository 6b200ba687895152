#pragma once
// One call from the page to the back end, as the shell hands it over: the command name, its payload
// and the means to answer it. The command table consumes it; the shell builds it from a bridge
// message.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "support/json.hpp"

namespace vq::support {

// A progress channel back to the page. Messages arrive at the page in the order they were sent.
// `send` answers false when the message could not be delivered (page gone, window closed); senders
// may ignore it.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual bool send(const Json& message) = 0;
};

// The bytes of a raw-bytes call.
struct BytesPayload {
  std::string bytes;
};

struct Invocation {
  std::string command;
  // A JSON object of camelCase arguments, or raw bytes.
  std::variant<Json, BytesPayload> payload;
  // Exactly one of these is called, once, from any thread.
  std::function<void(Json value)> resolve;
  std::function<void(Json error)> reject;
  // Opens the channel the page passed as an argument value {"__vqChannel": id}; null when the id is
  // unknown or the shell has no channels (tests).
  std::function<std::shared_ptr<Channel>(std::int64_t id)> open_channel;
};

// The key under which the page passes a channel id inside an argument value.
inline constexpr const char* kChannelKey = "__vqChannel";

}  // namespace vq::support
