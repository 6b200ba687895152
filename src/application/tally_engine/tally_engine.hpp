#pragma once
// The Tally engine of the Tally commands. It holds its own handle to the same Tally gateway
// implementation as the application state's `tally` field (one client, one remembered company
// idiom), and turns the gateway's product probe into the connection status the page polls.

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ports/tally.hpp"
#include "support/record.hpp"

namespace vq::app {

// What the connection card shows. The five booleans are always equal: the probe sets every
// readiness flag when it succeeds and none when it fails.
struct ConnectionStatus {
  bool connected = false;
  bool installed = false;
  bool running = false;
  bool odbc_enabled = false;
  bool port_reachable = false;
  ports::TallyProduct product = ports::TallyProduct::Unknown;
  std::optional<std::string> version;  // the gateway's banner, not a parsed version
  std::optional<std::string> company;
  std::vector<std::string> companies;  // the open company alone, or empty
  std::optional<std::string> message;

  static constexpr auto fields() {
    using support::field;
    using T = ConnectionStatus;
    return std::tuple{field("connected", &T::connected),
                      field("installed", &T::installed),
                      field("running", &T::running),
                      field("odbc_enabled", &T::odbc_enabled),
                      field("port_reachable", &T::port_reachable),
                      field("product", &T::product),
                      field("version", &T::version),
                      field("company", &T::company),
                      field("companies", &T::companies),
                      field("message", &T::message)};
  }
  friend bool operator==(const ConnectionStatus&, const ConnectionStatus&) = default;
};

class TallyEngine {
 public:
  explicit TallyEngine(std::shared_ptr<ports::TallyGateway> gateway)
      : gateway_(std::move(gateway)) {}

  ports::TallyGateway& gateway() const { return *gateway_; }
  const std::shared_ptr<ports::TallyGateway>& gateway_handle() const { return gateway_; }

  // One product probe, no retry, nothing cached. A Tally that cannot be asked is a status, not an
  // error: its error is dropped unlogged.
  ConnectionStatus connection_status() const;

 private:
  std::shared_ptr<ports::TallyGateway> gateway_;
};

}  // namespace vq::app
