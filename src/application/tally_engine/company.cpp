#include "application/tally_engine/company.hpp"

#include "support/log.hpp"

namespace vq::app {

namespace {

constexpr const char* kTarget = "vq_application::tally_engine";

}  // namespace

std::optional<ports::TallyCompanyProfile> tally_open_company_profile(const AppState& state) {
  auto profile = state.tally->company_profile();
  if (!profile) {
    VQ_WARN(kTarget, "could not read Tally company profile for prefill",
            {"error", profile.error().display()});
    return std::nullopt;
  }
  return std::move(*profile);
}

}  // namespace vq::app
