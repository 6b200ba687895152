/*
 * Works out where an incremental push starts, from the server's and the local AlterID watermarks,
 * and keeps the local ones as decimal text in the vault. Masters and vouchers are handled apart,
 * each under its own key.
 */
#include "application/push/watermarks.hpp"

#include <algorithm>

#include "application/push/memories.hpp"
#include "application/tally_link/tally_link.hpp"
#include "support/log.hpp"

namespace vq::app::push {

namespace {
constexpr const char* kLog = "vq_application::push::watermarks";

// Server 500 and local 300 give 300; server 500 without a local value gives 500; no server value
// and local 300 give 0, which means everything is sent.
std::int64_t effective(std::optional<std::int64_t> server, std::optional<std::int64_t> local) {
  const std::int64_t s = server.value_or(0);
  return local ? std::min(s, *local) : s;
}
}  // namespace

std::optional<std::int64_t> read_local_watermark(ports::SecretVault& vault,
                                                 const std::string& key) {
  const auto text = read_setting(vault, key);
  if (!text) return std::nullopt;
  return parse_setting_integer(*text, /*trim=*/true);
}

void store_local_watermark(ports::SecretVault& vault, const std::string& key, std::int64_t value) {
  (void)vault.set(key, std::to_string(value));
}

Watermarks effective_watermarks(const ports::TallyConfig& config, std::string_view company_guid,
                                ports::SecretVault& vault) {
  const auto local_master =
      read_local_watermark(vault, local_watermark_key(company_guid, "master"));
  const auto local_voucher =
      read_local_watermark(vault, local_watermark_key(company_guid, "voucher"));
  return {effective(config.last_synced_alterid_master, local_master),
          effective(config.last_synced_alterid_voucher, local_voucher)};
}

std::int64_t reset_watermark_if_ahead(std::string_view kind, std::int64_t watermark,
                                      std::int64_t highest) {
  // A watermark of 900 with a highest AlterID of 400 gives 0. Equal values keep the watermark, and
  // so does a highest of 0, which says nothing about a restored copy.
  if (highest > 0 && watermark > highest) {
    VQ_WARN(kLog, "watermark above everything in Tally (restored backup?) — resending all",
            {"kind", kind}, {"since", watermark}, {"tally_max", highest});
    return 0;
  }
  return watermark;
}

}  // namespace vq::app::push
