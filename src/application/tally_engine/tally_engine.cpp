#include "application/tally_engine/tally_engine.hpp"

namespace vq::app {

ConnectionStatus TallyEngine::connection_status() const {
  ConnectionStatus s;
  auto probe = gateway_->detect_product();
  if (!probe) {
    // Names the default address and product whatever is configured: it tells the user what to
    // open, not where this client looked.
    s.message =
        "Tally is not reachable on 127.0.0.1:9000. Open Tally Prime and enable 'Send/Receive over "
        "HTTP/XML' on port 9000.";
    return s;
  }
  s.connected = true;
  s.installed = probe->installed;
  s.running = probe->running;
  s.odbc_enabled = probe->odbc_enabled;
  s.port_reachable = probe->port_reachable;
  s.product = probe->product;
  s.version = std::move(probe->banner);
  if (probe->company) {
    s.companies.push_back(*probe->company);
    s.company = std::move(probe->company);
  } else {
    s.message = "Connected to Tally, but no company is open. Open a company in Tally to continue.";
  }
  return s;
}

}  // namespace vq::app
