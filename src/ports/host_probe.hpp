#pragma once
// A probe of the Tally installation on this computer. Only its stub exists and nothing calls it; it
// is kept so that the application state has its full set of ports.

#include <optional>
#include <string>
#include <utility>

namespace vq::ports {

class TallyHostProbe {
 public:
  virtual ~TallyHostProbe() = default;
  // The install folder and the executable path, when found.
  virtual std::pair<std::optional<std::string>, std::optional<std::string>> locate() = 0;
  // The installed Tally's version, when found.
  virtual std::optional<std::string> installed_version() = 0;
  // Tally's data folder, when found.
  virtual std::optional<std::string> data_dir() = 0;
};

}  // namespace vq::ports
