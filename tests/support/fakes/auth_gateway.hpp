/*
 * Stands in for the sign-in port by handing each overridden operation, arguments unchanged, to the
 * member of `on` with the same name, whose result goes straight back to the caller. The fake holds
 * no session or company state, so nothing links one operation to another: a token returned by a
 * scripted sign-in means nothing to the later calls unless their scripts accept it. A test
 * therefore scripts each operation its code under test will reach before running it.
 */
#pragma once
// The cloud's sign-in and companies port, scripted per operation. Every call is recorded; an
// unscripted call fails the test. One member of `on` per operation of the port, in the port's
// order.

#include "ports/cloud.hpp"
#include "support/fakes/scripted.hpp"

namespace vq::test {

class FakeAuthGateway final : public ports::AuthGateway {
 public:
  // Errors travel as values, so an override reports failure without throwing.
  template <class T>
  using Result = std::expected<T, ports::AuthError>;

  struct Script {
    // Passed to each member below as its fallback error; its kind is Network, so code under test
    // that branches on the kind takes its network-failure path.
    static ports::AuthError unscripted() {
      return ports::AuthError{ports::AuthError::Network, "unscripted call"};
    }

    Scripted<Result<ports::AuthSession>(const std::string&, const std::string&)>
        sign_in_with_password{"AuthGateway::sign_in_with_password", unscripted()};
    // Has three outcomes to script: an error, success with a code, and success with nullopt.
    Scripted<Result<std::optional<std::string>>(const std::string&)> sign_in_otp_code{
        "AuthGateway::sign_in_otp_code", unscripted()};
    Scripted<Result<ports::AuthSession>(const std::string&, const std::string&)> sign_in{
        "AuthGateway::sign_in", unscripted()};
    // A successful false differs from an error: testing the Result itself only tells whether a
    // value is present, so the bool must be read separately.
    Scripted<Result<bool>(const std::string&)> authenticate_access_token{
        "AuthGateway::authenticate_access_token", unscripted()};
    Scripted<Result<void>(const std::string&)> sign_out{"AuthGateway::sign_out", unscripted()};
    Scripted<Result<ports::AuthCompany>(const std::string&, std::optional<std::int64_t>,
                                        const ports::NewCompany&)>
        create_company{"AuthGateway::create_company", unscripted()};
    Scripted<Result<std::vector<ports::AuthCompany>>(const std::string&)> user_companies{
        "AuthGateway::user_companies", unscripted()};
  };
  Script on;

  Result<ports::AuthSession> sign_in_with_password(const std::string& email,
                                                   const std::string& password) override {
    return on.sign_in_with_password(email, password);
  }
  Result<std::optional<std::string>> sign_in_otp_code(const std::string& email) override {
    return on.sign_in_otp_code(email);
  }
  Result<ports::AuthSession> sign_in(const std::string& email,
                                     const std::string& otp_code) override {
    return on.sign_in(email, otp_code);
  }
  Result<bool> authenticate_access_token(const std::string& token) override {
    return on.authenticate_access_token(token);
  }
  Result<void> sign_out(const std::string& token) override { return on.sign_out(token); }
  Result<ports::AuthCompany> create_company(const std::string& token,
                                            std::optional<std::int64_t> company_id,
                                            const ports::NewCompany& company) override {
    return on.create_company(token, company_id, company);
  }
  Result<std::vector<ports::AuthCompany>> user_companies(const std::string& token) override {
    return on.user_companies(token);
  }
};

}  // namespace vq::test
