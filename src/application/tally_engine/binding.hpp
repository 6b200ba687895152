#pragma once
// Binding the company open in Tally to a cloud company, and unbinding it. In the cloud a binding
// is an integration of type "tally" whose configuration names the Tally company's GUID; on the
// desktop it is the four binding settings, written and removed under `BindingSettingsLock`.

#include <cstdint>
#include <expected>
#include <string>
#include <tuple>

#include "application/error.hpp"
#include "application/state/app_state.hpp"
#include "support/record.hpp"

namespace vq::app {

struct LinkResult {
  std::int64_t integration_id = 0;
  std::string tally_company_guid;
  std::string tally_company_name;  // as Tally reports it, not the integration's name

  static constexpr auto fields() {
    using support::field;
    using T = LinkResult;
    return std::tuple{field("integration_id", &T::integration_id),
                      field("tally_company_guid", &T::tally_company_guid),
                      field("tally_company_name", &T::tally_company_name)};
  }
  friend bool operator==(const LinkResult&, const LinkResult&) = default;
};

// Finds (or creates) an integration usable for the company open in Tally, binds it in the cloud
// to `company_id` and stores the four settings. `name` names a new integration, unchanged.
std::expected<LinkResult, AppError> tally_connect(const AppState& state, const std::string& name,
                                                  std::int64_t company_id);

// Refuses with "VQ-DISCONNECT-BUSY" while a push start holds the sync lock or the latest session
// runs (never waits); otherwise deletes the integration in the cloud (one already gone counts as
// deleted), drops the bound company's unsent batches and push memories, and forgets the four
// settings. A push start that comes during the disconnect waits for it, and then finds nothing
// bound.
std::expected<void, AppError> tally_disconnect(const AppState& state);

}  // namespace vq::app
