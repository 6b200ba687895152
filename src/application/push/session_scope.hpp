#pragma once
// Which rows of the push queue belong to the bound company.
//
// The queue is scoped by the bound cloud company ("tally.vq_company_id"), never by the active one:
// the integrations client sends the bound company with every batch, so rows labelled with another
// company would be reported, cleaned up and claimed in the wrong place.

#include <optional>
#include <string>
#include <string_view>

#include "ports/store.hpp"
#include "ports/vault.hpp"
#include "support/uuid.hpp"

namespace vq::app::push {

// The decimal text of "tally.vq_company_id" when it holds an integer; else the empty text (then
// nothing is bound and nothing may be queued or claimed).
std::string push_company_scope(ports::SecretVault& vault);

// Whether `batch_key` was made for the company of `company_guid`: it begins with "tally-", the
// company key part and "-" (ASCII case ignored, as the store's scope compares it).
bool batch_key_matches_company(std::string_view batch_key, std::string_view company_guid);

// The scope's latest session while one of its batches is pending or in flight; none otherwise and
// when the store fails.
std::optional<support::Uuid> running_session_in_scope(ports::PushStore& store,
                                                      const std::string& scope,
                                                      const std::string& company_guid);

}  // namespace vq::app::push
