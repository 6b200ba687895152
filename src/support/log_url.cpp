/*
 * Cuts at whichever mark comes first; npos keeps the whole text.
 */
#include "support/log_url.hpp"

namespace vq::support {

std::string url_for_log(std::string_view url) {
  const std::size_t cut = url.find_first_of("?#");
  return std::string(url.substr(0, cut));
}

}  // namespace vq::support
