/*
 * Turns the raw TALLY_HOST and TALLY_PORT texts into a TallyClientConfig that points at a loopback
 * address. Host and port are read apart, each keeping its default without a log event when absent
 * or unreadable. The loopback check then runs on the merged address and can put both back to their
 * defaults.
 */
#include "adapters/tally/config.hpp"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "support/log.hpp"
#include "support/text.hpp"

namespace vq::tally {
namespace {

constexpr const char* kTarget = "vq_adapter_tally::config";

std::optional<std::uint16_t> parse_port(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint32_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps n from ever wrapping: 70000 stops at its last digit, since
    // 7000 * 10 + 0 is over 65535.
    if (n > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(n);
}

}  // namespace

std::string GatewayAddress::authority() const {
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

TallyClientConfig tally_client_config_from_values(const char* host_value, const char* port_value) {
  TallyClientConfig config;
  GatewayAddress addr;
  if (host_value && support::is_valid_utf8(host_value)) {
    in_addr v4{};
    in6_addr v6{};
    char text[INET6_ADDRSTRLEN] = {};
    // inet_pton takes only the strict dotted-decimal form and the whole value.
    if (inet_pton(AF_INET, host_value, &v4) == 1) {
      inet_ntop(AF_INET, &v4, text, sizeof text);
      addr.host = text;
      addr.ipv6 = false;
    } else if (inet_pton(AF_INET6, host_value, &v6) == 1) {
      // Writing the parsed address back gives one spelling, so 0:0:0:0:0:0:0:1 becomes ::1 and
      // passes the text comparison below.
      inet_ntop(AF_INET6, &v6, text, sizeof text);
      addr.host = text;
      addr.ipv6 = true;
    }
  }
  if (port_value && support::is_valid_utf8(port_value)) {
    if (auto p = parse_port(port_value)) addr.port = *p;
  }
  bool loopback;
  if (addr.ipv6) {
    loopback = addr.host == "::1";
  } else {
    loopback = addr.host.starts_with("127.");
  }
  if (!loopback) {
    VQ_ERROR(kTarget, "refusing non-loopback Tally host", {"host", addr.host});
    // The port goes back too: a refused host with port 9100 ends at 9000.
    addr = GatewayAddress{};
  }
  config.address = addr;
  return config;
}

TallyClientConfig tally_client_config_from_env() {
  return tally_client_config_from_values(std::getenv("TALLY_HOST"), std::getenv("TALLY_PORT"));
}

}  // namespace vq::tally
