/*
 * Builds vault keys from the leading characters of a company GUID and reads, writes or deletes the
 * small values kept under them. Vault write failures are dropped, so a lost write later reads as
 * the old value or none. Most functions take the GUID from the caller, while backfill_due and
 * clear_backfill_due look up the bound one, so those two see a mark only while its GUID is the
 * stored setting.
 */
#include "application/push/memories.hpp"

#include "application/tally_link/tally_link.hpp"
#include "support/json.hpp"

namespace vq::app::push {

std::string company_key_part(std::string_view company_guid) {
  std::size_t chars = 0;
  std::size_t end = 0;
  for (; end < company_guid.size(); ++end) {
    // A UTF-8 continuation byte belongs to the character before it.
    const auto byte = static_cast<unsigned char>(company_guid[end]);
    // chars counts the characters begun so far, and the loop stops on the first byte of the ninth,
    // so a multi-byte character stays whole. "1a2b3c4d-55" stops at the hyphen and gives
    // "1a2b3c4d".
    if ((byte & 0xC0) != 0x80 && chars++ == 8) break;
  }
  return std::string(company_guid.substr(0, end));
}

std::string local_watermark_key(std::string_view company_guid, std::string_view kind) {
  std::string key = "push.local_wm." + company_key_part(company_guid);
  key += '.';
  key += kind;
  return key;
}

std::string backfill_due_key(std::string_view company_guid) {
  return "push.backfill_due." + company_key_part(company_guid);
}

std::string unsupported_types_key(std::string_view company_guid) {
  return "push.unsupported_rts." + company_key_part(company_guid);
}

bool backfill_due(ports::SecretVault& vault) {
  const auto guid = read_setting(vault, kKeyCompanyGuid);
  if (!guid) return false;
  return vault.get(backfill_due_key(*guid)).has_value();
}

void mark_backfill_due(ports::SecretVault& vault, std::string_view company_guid) {
  (void)vault.set(backfill_due_key(company_guid), "1");
}

// Has to run while the GUID is still in the settings; after that the mark stays in the vault.
void clear_backfill_due(ports::SecretVault& vault) {
  const auto guid = read_setting(vault, kKeyCompanyGuid);
  if (!guid) return;
  (void)vault.remove(backfill_due_key(*guid));
}

std::vector<std::string> read_unsupported_types(ports::SecretVault& vault,
                                                std::string_view company_guid) {
  const auto text = read_setting(vault, unsupported_types_key(company_guid));
  if (!text) return {};
  auto parsed = support::parse_json_strict(*text, false);
  if (!parsed || !parsed->is_array()) return {};
  std::vector<std::string> types;
  types.reserve(parsed->size());
  for (const auto& item : *parsed) {
    // One wrong element drops the whole list, the texts gathered before it included.
    if (!item.is_string()) return {};
    types.push_back(item.get<std::string>());
  }
  return types;
}

void store_unsupported_types(ports::SecretVault& vault, std::string_view company_guid,
                             const std::vector<std::string>& types) {
  support::Json list = support::Json::array();
  for (const auto& t : types) list.push_back(t);
  const auto text = support::try_dump(list);
  (void)vault.set(unsupported_types_key(company_guid), text ? *text : std::string("[]"));
}

// Takes the GUID as an argument, so it does not depend on the binding's own setting still being
// there.
void forget_push_memories(ports::SecretVault& vault, std::string_view company_guid) {
  (void)vault.remove(local_watermark_key(company_guid, "master"));
  (void)vault.remove(local_watermark_key(company_guid, "voucher"));
  (void)vault.remove(unsupported_types_key(company_guid));
  (void)vault.remove(backfill_due_key(company_guid));
}

}  // namespace vq::app::push
