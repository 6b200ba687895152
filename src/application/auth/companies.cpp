/*
 * Creates a company at the cloud, then brings the cached list and the active company in the vault
 * into line with it. A blank name or a missing token ends the call before the cloud is asked, and
 * the vault is written only once the creation has succeeded. From then on nothing fails the call:
 * when the fresh list cannot be fetched, the cached one is extended instead.
 */
#include "application/auth/companies.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "application/auth/session.hpp"
#include "application/tally_link/tally_link.hpp"
#include "support/log.hpp"
#include "support/text.hpp"

namespace vq::app {

namespace {

using ports::AuthCompany;

// The pointer leads into the caller's vector and is dead once that vector grows or goes away, so
// an entry is copied out before anything is appended.
const AuthCompany* find_company(const std::vector<AuthCompany>& companies, std::int64_t id) {
  auto it = std::find_if(companies.begin(), companies.end(),
                         [id](const AuthCompany& c) { return c.id == id; });
  return it == companies.end() ? nullptr : &*it;
}

}  // namespace

std::expected<AuthCompany, AppError> create_company(const AppState& state,
                                                    const ports::NewCompany& input) {
  if (support::is_blank(input.name)) {
    return std::unexpected(
        AppError::invalid_input("VQ-COMPANY-NAME-REQUIRED", "Company name is required."));
  }
  ports::SecretVault& vault = *state.vault;
  const auto token = load_access_token(vault);
  if (!token) return std::unexpected(AppError::unauthenticated("VQ-AUTH-401"));
  const auto scope = parse_setting_integer(bound_company_id(vault), true);

  auto created = state.auth->create_company(*token, scope, input);
  if (!created) return std::unexpected(map_auth_error(created.error(), {*token}));

  AuthCompany result = *created;
  if (auto listed = state.auth->user_companies(*token)) {
    std::vector<AuthCompany> companies = std::move(*listed);
    if (const AuthCompany* entry = find_company(companies, created->id)) {
      result = *entry;
    } else {
      // The cloud's list can lag behind a creation; the cache is what the binding and the company
      // checks look companies up in, so it must hold the company just made active.
      companies.push_back(*created);
    }
    store_cached_companies(vault, companies);
  } else {
    VQ_WARN(kAuthLogTarget, "could not refresh company list after create",
            {"error", redact_secrets(listed.error().display(), {*token})});
    // A cache that is missing or unreadable comes back as an empty list, and the write below then
    // stores a list with the new company as its one entry.
    std::vector<AuthCompany> companies = cached_companies(vault);
    if (!find_company(companies, created->id)) {
      companies.push_back(*created);
      store_cached_companies(vault, companies);
    }
  }
  (void)vault.set(kKeyActiveCompanyId, std::to_string(created->id));
  return result;
}

}  // namespace vq::app
