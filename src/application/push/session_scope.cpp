#include "application/push/session_scope.hpp"

#include <fmt/format.h>

#include "application/tally_link/tally_link.hpp"
#include "support/text.hpp"

namespace vq::app::push {

std::string push_company_scope(ports::SecretVault& vault) {
  auto text = read_setting(vault, kKeyVqCompanyId);
  if (!text) return {};
  auto id = parse_setting_integer(*text, /*trim=*/true);
  return id ? fmt::format("{}", *id) : std::string();
}

std::string company_key_part(std::string_view company_guid) {
  std::size_t at = 0;
  for (int taken = 0; taken < 8 && at < company_guid.size(); ++taken) {
    const auto lead = static_cast<unsigned char>(company_guid[at]);
    std::size_t len = lead < 0x80           ? 1
                      : (lead >> 5) == 0x6  ? 2
                      : (lead >> 4) == 0xE  ? 3
                      : (lead >> 3) == 0x1E ? 4
                                            : 1;
    if (at + len > company_guid.size() || !support::is_valid_utf8(company_guid.substr(at, len))) {
      len = 1;
    }
    at += len;
  }
  return std::string(company_guid.substr(0, at));
}

bool batch_key_matches_company(std::string_view batch_key, std::string_view company_guid) {
  const std::string prefix = "tally-" + company_key_part(company_guid) + "-";
  if (batch_key.size() < prefix.size()) return false;
  return support::ascii_lower(batch_key.substr(0, prefix.size())) == support::ascii_lower(prefix);
}

}  // namespace vq::app::push
