/*
 * Ties command names to their bodies and decides which arguments the log span may show. Keys pair
 * with body parameters by position, so their order must follow the signature in auth.hpp. The
 * command table joins this array with the other families and finds a row by its name.
 */
#pragma once
// The sign-in and companies commands. The password and the one-time code are never logged.

#include <array>

#include "application/commands/auth.hpp"
#include "application/commands/binder.hpp"

namespace vq::app::commands {

// Together with a row's level, this target decides whether the log filter lets the span's fields
// be built at all.
inline constexpr std::string_view kAuthTarget = "vq_application::commands::auth";

// clang-format off
inline constexpr std::array kAuthRows{
    row<&auth_sign_in_password>("auth_sign_in_password", Level::Info, kAuthTarget,
                                {logged("email"), never_logged("password")}),
    row<&auth_send_otp>("auth_send_otp", Level::Info, kAuthTarget, {logged("email")}),
    row<&auth_verify_otp>("auth_verify_otp", Level::Info, kAuthTarget,
                          {logged("email"), never_logged("otpCode")}),
    row<&auth_session>("auth_session", Level::Info, kAuthTarget),
    row<&auth_sign_out>("auth_sign_out", Level::Info, kAuthTarget),
    row<&auth_companies>("auth_companies", Level::Debug, kAuthTarget),
    row<&auth_create_company>("auth_create_company", Level::Info, kAuthTarget,
                              {logged_json("input")}),
};
// clang-format on

}  // namespace vq::app::commands
