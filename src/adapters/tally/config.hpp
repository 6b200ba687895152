#pragma once
// Where the Tally gateway is: read once from "TALLY_HOST" and "TALLY_PORT", loopback addresses
// only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vq::tally {

struct GatewayAddress {
  std::string host = "127.0.0.1";  // the address in its usual text form, without brackets
  bool ipv6 = false;
  std::uint16_t port = 9000;

  // "127.0.0.1:9000" or "[::1]:9000".
  std::string authority() const;
  std::string url() const { return "http://" + authority(); }
};

// The largest answer taken from the gateway: far above a year's export of a large company, so that
// whatever else listens on the port cannot make the program hold gigabytes. A larger answer fails
// as a body that could not be read.
inline constexpr std::size_t kMaxGatewayAnswer = 512u * 1024 * 1024;

struct TallyClientConfig {
  GatewayAddress address;
  std::chrono::milliseconds request_timeout{30000};
  std::chrono::milliseconds connect_timeout{2000};
  std::chrono::milliseconds probe_timeout{4000};
  std::size_t max_answer = kMaxGatewayAnswer;  // bytes of an answer's body, as they arrive
};

// Builds the configuration from the two values as the environment holds them (absent: nullptr). A
// host that is not a loopback address is refused with an ERROR event and gives 127.0.0.1:9000.
TallyClientConfig tally_client_config_from_values(const char* host, const char* port);

// The same from the process environment; never fails.
TallyClientConfig tally_client_config_from_env();

}  // namespace vq::tally
