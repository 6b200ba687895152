/*
 * Adapts the sign-in, company and dashboard services to the one return type the binder can reply
 * with. Arguments are forwarded unchanged, and to_result turns a service's typed value into JSON
 * or passes its AppError on, which then becomes the call's rejection. Nothing is kept here between
 * calls; lasting data is reached through `state`.
 */
#include "application/commands/auth.hpp"

#include "application/auth/companies.hpp"
#include "application/auth/dashboard.hpp"
#include "application/auth/session.hpp"

namespace vq::app::commands {

CommandResult auth_sign_in_password(const AppState& state, const std::string& email,
                                    const std::string& password) {
  return to_result(sign_in_with_password(state, email, password));
}
CommandResult auth_send_otp(const AppState& state, const std::string& email) {
  return to_result(send_sign_in_code(state, email));
}
CommandResult auth_verify_otp(const AppState& state, const std::string& email,
                              const std::string& otp_code) {
  return to_result(sign_in_with_code(state, email, otp_code));
}
CommandResult auth_session(const AppState& state) { return to_result(check_session(state)); }
// Replies with JSON null, since a sign-out has no value to hand back.
CommandResult auth_sign_out(const AppState& state) {
  sign_out(state);
  return null_result();
}
// Dereferences the vault, so it must be set before this command runs.
CommandResult auth_companies(const AppState& state) {
  return to_result(cached_companies(*state.vault));
}
CommandResult auth_create_company(const AppState& state, const ports::NewCompany& input) {
  return to_result(create_company(state, input));
}

CommandResult dashboard_section(const AppState& state, const std::string& section) {
  return fetch_dashboard_section(state, section);
}

}  // namespace vq::app::commands
