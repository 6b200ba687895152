#pragma once
// The cloud's dashboard port, scripted. Every call is recorded; an unscripted call fails the test.
// One member of `on` per operation of the port, in the port's order.

#include "ports/cloud.hpp"
#include "support/fakes/scripted.hpp"

namespace vq::test {

class FakeDashboardGateway final : public ports::DashboardGateway {
 public:
  template <class T>
  using Result = std::expected<T, ports::AuthError>;

  struct Script {
    static ports::AuthError unscripted() {
      return ports::AuthError{ports::AuthError::Network, "unscripted call"};
    }

    Scripted<Result<support::Json>(const std::string&, std::int64_t, ports::DashboardSection)>
        fetch_dashboard{"DashboardGateway::fetch_dashboard", unscripted()};
  };
  Script on;

  Result<support::Json> fetch_dashboard(const std::string& token, std::int64_t company_id,
                                        ports::DashboardSection section) override {
    return on.fetch_dashboard(token, company_id, section);
  }
};

}  // namespace vq::test
