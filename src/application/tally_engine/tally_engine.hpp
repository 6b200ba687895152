#pragma once
// The Tally engine of the Tally commands. It holds its own handle to the same Tally gateway
// implementation as the application state's `tally` field (one client, one remembered company
// idiom).

#include <memory>

#include "ports/tally.hpp"

namespace vq::app {

class TallyEngine {
 public:
  explicit TallyEngine(std::shared_ptr<ports::TallyGateway> gateway)
      : gateway_(std::move(gateway)) {}

  ports::TallyGateway& gateway() const { return *gateway_; }
  const std::shared_ptr<ports::TallyGateway>& gateway_handle() const { return gateway_; }

 private:
  std::shared_ptr<ports::TallyGateway> gateway_;
};

}  // namespace vq::app
