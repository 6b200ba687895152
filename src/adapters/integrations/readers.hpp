#pragma once
// Strict readers of the integrations API's answers. Every reader takes the whole body text: exactly
// one JSON value (white space around it allowed), no member given twice in a record, records read
// from objects only. Members a record does not know are ignored whatever their value; each known
// member follows its own absent/null rule. A failure is `IntegrationsError::Decode` with the
// reader's description of the fault and the line and column where it was found.

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "ports/integrations.hpp"
#include "support/json.hpp"

namespace vq::integrations {

std::expected<ports::IntegrationRef, ports::IntegrationsError> read_integration_ref(
    std::string_view body);

// The listing: a JSON array of items, each with `id` and `type`.
std::expected<std::vector<ports::IntegrationListItem>, ports::IntegrationsError>
read_integration_list(std::string_view body);

// Ids of the items whose type is "tally" in any ASCII letter case, in the given order.
std::vector<std::int64_t> tally_integration_ids(
    const std::vector<ports::IntegrationListItem>& items);

std::expected<ports::TallyConfig, ports::IntegrationsError> read_tally_config(
    std::string_view body);

std::expected<ports::Dispatch, ports::IntegrationsError> read_dispatch(std::string_view body);

// The same rules over an already parsed value (`context` names where the value stood, for messages;
// empty at the top). Exposed for the nested records' tests.
std::expected<ports::Counts, std::string> counts_from_json(const support::Json& j,
                                                           std::string_view context = "");
std::expected<ports::RecordError, std::string> record_error_from_json(
    const support::Json& j, std::string_view context = "");
std::expected<ports::RecordWarning, std::string> record_warning_from_json(
    const support::Json& j, std::string_view context = "");
std::expected<ports::Dispatch, std::string> dispatch_from_json(const support::Json& j);
std::expected<ports::TallyConfig, std::string> tally_config_from_json(const support::Json& j);

}  // namespace vq::integrations
