/*
 * Ties queue rows to the bound company, by scope text and by batch key prefix, and uses the scope
 * to tell whether the latest session is still being sent.
 */
#include "application/push/session_scope.hpp"

#include <fmt/format.h>

#include "application/push/memories.hpp"
#include "application/tally_link/tally_link.hpp"
#include "support/text.hpp"

namespace vq::app::push {

std::string push_company_scope(ports::SecretVault& vault) {
  auto text = read_setting(vault, kKeyVqCompanyId);
  if (!text) return {};
  // Printing the parsed number gives one spelling per company: " 42 " becomes "42".
  auto id = parse_setting_integer(*text, /*trim=*/true);
  return id ? fmt::format("{}", *id) : std::string();
}

bool batch_key_matches_company(std::string_view batch_key, std::string_view company_guid) {
  // The closing "-" makes the company part match whole: part "ab" does not accept a key beginning
  // "tally-abc-".
  const std::string prefix = "tally-" + company_key_part(company_guid) + "-";
  if (batch_key.size() < prefix.size()) return false;
  return support::ascii_lower(batch_key.substr(0, prefix.size())) == support::ascii_lower(prefix);
}

std::optional<support::Uuid> running_session_in_scope(ports::PushStore& store,
                                                      const std::string& scope,
                                                      const std::string& company_guid) {
  auto latest = store.latest_session_id(scope, company_guid);
  if (!latest || !*latest) return std::nullopt;
  auto batches = store.list_session_light(**latest);
  if (!batches) return std::nullopt;
  // One unsettled batch is enough; failed and dead-lettered ones don't keep a session running.
  for (const auto& b : *batches) {
    if (b.state == ports::BatchState::Pending || b.state == ports::BatchState::InFlight) {
      return **latest;
    }
  }
  return std::nullopt;
}

}  // namespace vq::app::push
