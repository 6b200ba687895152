/*
 * Declares the functions whose signatures the binder reads at compile time: after the state, the
 * position of a parameter ties it to a key in the row, and its decayed type decides how that
 * argument is parsed.
 */
#pragma once
// Bodies of the sign-in, companies and dashboard commands.

#include <string>

#include "application/commands/result.hpp"
#include "application/state/app_state.hpp"

namespace vq::app::commands {

// Both arguments are strings, so swapping them here would still compile but hand the email over as
// the password.
CommandResult auth_sign_in_password(const AppState& state, const std::string& email,
                                    const std::string& password);
CommandResult auth_send_otp(const AppState& state, const std::string& email);
CommandResult auth_verify_otp(const AppState& state, const std::string& email,
                              const std::string& otp_code);
CommandResult auth_session(const AppState& state);
CommandResult auth_sign_out(const AppState& state);
CommandResult auth_companies(const AppState& state);
CommandResult auth_create_company(const AppState& state, const ports::NewCompany& input);

CommandResult dashboard_section(const AppState& state, const std::string& section);

}  // namespace vq::app::commands
