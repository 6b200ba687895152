/*
 * Builds a company record from a parsed JSON object in one pass over its members, stopping at the
 * first error.
 */
#include "ports/cloud.hpp"

namespace vq::ports {

std::expected<AuthCompany, std::string> read_auth_company(const support::Json& j) {
  if (!j.is_object()) return support::detail::type_error(j, "struct AuthCompany");
  AuthCompany c;
  bool seen_id = false, seen_seo = false;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string& k = it.key();
    // Starts as success, so a member with an unknown name passes the check after the chain.
    std::expected<void, std::string> r;
    if (k == "id") {
      seen_id = true;
      r = support::read_into(*it, c.id);
    } else if (k == "name") {
      r = support::read_into(*it, c.name);
    } else if (k == "company_seo" || k == "seo") {
      // Both spellings share one flag: "seo" followed by "company_seo" fails here, whichever value
      // is null.
      if (seen_seo) return std::unexpected(std::string("duplicate field `company_seo`"));
      seen_seo = true;
      r = support::read_into(*it, c.company_seo);
    } else if (k == "is_default") {
      r = support::read_into(*it, c.is_default);
    } else if (k == "gst") {
      r = support::read_into(*it, c.gst);
    }
    if (!r) return std::unexpected(std::move(r.error()));
  }
  if (!seen_id) return std::unexpected(std::string("missing field `id`"));
  return c;
}

}  // namespace vq::ports
