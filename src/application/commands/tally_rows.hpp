/*
 * Builds the compile-time table that ties each Tally command name to its function, its log level
 * and the labels of its arguments. The function's address is a template argument of `row`, so its
 * parameter types are known when the table is compiled. Labels follow the order of the parameters
 * after `state`: `tally_connect` takes `name` then `company_id`, and lists "name" then
 * "companyId". Status reads and the heartbeat sit at Debug, while connecting, disconnecting and
 * the push controls sit at Info.
 */
#pragma once
// The Tally commands, the three of the Tally binding included (tally_link_status, tally_check_gate,
// tally_heartbeat), all under one target.

#include <array>

#include "application/commands/binder.hpp"
#include "application/commands/tally.hpp"

namespace vq::app::commands {

// Shared by every row below, so the whole group carries one target, the binding's commands
// included. It views a string literal, which lives as long as the program.
inline constexpr std::string_view kTallyTarget = "vq_application::commands::tally";

// clang-format off
inline constexpr std::array kTallyRows{
    row<&tally_connection>("tally_connection", Level::Info, kTallyTarget),
    row<&tally_connect>("tally_connect", Level::Info, kTallyTarget,
                        {logged("name"), logged("companyId")}),
    row<&tally_link_status>("tally_link_status", Level::Debug, kTallyTarget),
    row<&tally_diagnostics>("tally_diagnostics", Level::Info, kTallyTarget),
    row<&tally_disconnect>("tally_disconnect", Level::Info, kTallyTarget),
    row<&tally_active_company>("tally_active_company", Level::Debug, kTallyTarget),
    row<&tally_set_active_company>("tally_set_active_company", Level::Info, kTallyTarget,
                                   {logged("companyId")}),
    row<&tally_open_company_profile>("tally_open_company_profile", Level::Debug, kTallyTarget),
    row<&tally_ledgers>("tally_ledgers", Level::Info, kTallyTarget),
    row<&tally_check_gate>("tally_check_gate", Level::Info, kTallyTarget),
    row<&tally_push_start>("tally_push_start", Level::Info, kTallyTarget),
    row<&tally_push_reimport_all>("tally_push_reimport_all", Level::Info, kTallyTarget),
    row<&tally_push_status>("tally_push_status", Level::Debug, kTallyTarget),
    row<&tally_push_history>("tally_push_history", Level::Debug, kTallyTarget),
    row<&tally_push_session>("tally_push_session", Level::Debug, kTallyTarget,
                             {logged("sessionId")}),
    row<&tally_push_retry_failed>("tally_push_retry_failed", Level::Info, kTallyTarget),
    row<&tally_push_cancel>("tally_push_cancel", Level::Info, kTallyTarget),
    row<&tally_heartbeat>("tally_heartbeat", Level::Debug, kTallyTarget),
};
// clang-format on

}  // namespace vq::app::commands
