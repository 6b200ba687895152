#include "application/commands/auth.hpp"

#include "application/commands/not_ready.hpp"

namespace vq::app::commands {

CommandResult auth_sign_in_password(const AppState&, const std::string&, const std::string&) {
  return std::unexpected(not_ready("auth_sign_in_password"));
}
CommandResult auth_send_otp(const AppState&, const std::string&) {
  return std::unexpected(not_ready("auth_send_otp"));
}
CommandResult auth_verify_otp(const AppState&, const std::string&, const std::string&) {
  return std::unexpected(not_ready("auth_verify_otp"));
}
CommandResult auth_session(const AppState&) { return std::unexpected(not_ready("auth_session")); }
CommandResult auth_sign_out(const AppState&) { return std::unexpected(not_ready("auth_sign_out")); }
CommandResult auth_companies(const AppState&) {
  return std::unexpected(not_ready("auth_companies"));
}
CommandResult auth_create_company(const AppState&, const ports::NewCompany&) {
  return std::unexpected(not_ready("auth_create_company"));
}

CommandResult dashboard_section(const AppState&, const std::string&) {
  return std::unexpected(not_ready("dashboard_section"));
}

}  // namespace vq::app::commands
