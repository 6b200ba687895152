/*
 * Supplies tests with ready-made calls, each a command name paired with a JSON object of
 * arguments. The list is built once and shared by reference. A lookup by name walks that same list
 * and hands back a copy of the arguments, so a test may change its copy without touching what
 * other tests see. Both functions can be called in any order, since the lookup builds the list if
 * nothing has yet.
 */
#include "application/command_samples.hpp"

namespace vq::app::testing {

using support::Json;

const std::vector<CommandSample>& command_samples() {
  // Built on the first call and kept until the program ends, so references into it stay valid. In
  // the nested braces, a list of pairs that each start with a string becomes a JSON object, while
  // a plain list stays an array: {{"ids", {1, 2}}} gives {"ids":[1,2]}. Commands without arguments
  // spell out Json::object() so that they carry {} and not null.
  static const std::vector<CommandSample> samples = {
      {"app_info", Json::object()},
      {"auth_sign_in_password", {{"email", "demo@velquor.test"}, {"password", "velquor-demo"}}},
      {"auth_send_otp", {{"email", "demo@velquor.test"}}},
      {"auth_verify_otp", {{"email", "demo@velquor.test"}, {"otpCode", "424242"}}},
      {"auth_session", Json::object()},
      {"auth_sign_out", Json::object()},
      {"auth_companies", Json::object()},
      {"auth_create_company", {{"input", {{"name", "Acme Traders"}}}}},
      {"dashboard_section", {{"section", "overview_cards"}}},
      {"tally_connection", Json::object()},
      {"tally_connect", {{"name", "Acme Traders"}, {"companyId", 101}}},
      {"tally_link_status", Json::object()},
      {"tally_diagnostics", Json::object()},
      {"tally_disconnect", Json::object()},
      {"tally_active_company", Json::object()},
      {"tally_set_active_company", {{"companyId", 101}}},
      {"tally_open_company_profile", Json::object()},
      {"tally_ledgers", Json::object()},
      {"tally_check_gate", Json::object()},
      {"tally_push_start", Json::object()},
      {"tally_push_reimport_all", Json::object()},
      {"tally_push_status", Json::object()},
      {"tally_push_history", Json::object()},
      {"tally_push_session", {{"sessionId", "0190f3a2-7b1c-7d2e-8f30-4a5b6c7d8e9f"}}},
      {"tally_push_retry_failed", Json::object()},
      {"tally_push_cancel", Json::object()},
      {"tally_heartbeat", Json::object()},
      {"uploads_list", {{"query", Json::object()}}},
      {"uploads_company_usage", Json::object()},
      {"uploads_upload_file",
       {{"path", "/nonexistent/invoice.pdf"}, {"onProgress", {{"__vqChannel", 1}}}}},
      {"uploads_create", {{"items", Json::array()}}},
      {"uploads_retry", {{"id", "5"}}},
      {"uploads_delete", {{"id", "5"}}},
      {"uploads_bulk_destroy", {{"ids", {1, 2}}}},
      {"uploads_invoice", {{"kind", "purchase"}, {"id", "5"}}},
      {"uploads_save_invoice", {{"kind", "purchase"}, {"id", "5"}, {"body", Json::object()}}},
      {"uploads_approve", {{"kind", "purchase"}, {"id", "5"}, {"status", "approved"}}},
      {"uploads_document", {{"url", "https://files.velquor.in/a.pdf"}}},
      {"uploads_vendor", {{"id", "5"}}},
      {"uploads_client", {{"id", "5"}}},
      {"uploads_vendors", {{"term", "ac"}}},
      {"uploads_create_vendor_ledger",
       {{"draft", {{"name", "Bose Steel LLP"}, {"group", "Sundry Creditors"}}}}},
      {"uploads_set_client", {{"id", "5"}, {"clientName", "Acme Traders"}}},
      {"uploads_push_to_tally", {{"kind", "purchase"}, {"id", "5"}, {"expenseLedger", "Purchase"}}},
      {"uploads_delete_posted", {{"kind", "purchase"}, {"id", "5"}}},
      {"uploads_replace_existing", {{"id", "5"}}},
      {"uploads_pushed", Json::object()},
      {"uploads_line_meta_map", Json::object()},
      {"uploads_reconcile_pushed", {{"kind", "purchase"}, {"id", "5"}}},
      {"uploads_vendor_ledgers", Json::object()},
      {"update_check", Json::object()},
      {"update_check_now", Json::object()},
      {"update_pending", Json::object()},
      {"update_install", Json::object()},
  };
  return samples;
}

// The result alone does not tell an unknown name from a command without arguments: "app_info" and
// a misspelt name both give {}.
Json sample_args(const std::string& name) {
  for (const auto& sample : command_samples()) {
    // Names must match exactly, including case, and the first match wins.
    if (sample.name == name) return sample.args;
  }
  return Json::object();
}

}  // namespace vq::app::testing
