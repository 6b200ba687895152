#include "application/uploads/posted_record.hpp"

#include <algorithm>
#include <mutex>

#include "support/text.hpp"

namespace vq::app {

namespace {

using support::Json;

std::string record_key(std::int64_t company) {
  return "uploads.posted_vouchers." + std::to_string(company);
}

// Every change reads, edits and rewrites the whole entry; one lock keeps two posts from losing
// each other's change.
std::mutex& record_lock() {
  static std::mutex m;
  return m;
}

Json load_all(ports::SecretVault& vault, const std::string& key) {
  auto stored = vault.get(key);
  if (!stored) return Json::object();
  auto parsed = support::parse_json_strict(*stored, false);
  if (!parsed || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

void add_alias(std::vector<std::string>& out, std::string name) {
  if (support::is_blank(name)) return;
  if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
}

// Where a record of one voucher type is filed under one alias. Records written before the type
// was part of the name stand under the bare alias and are read only when their type matches.
std::string filed_name(std::string_view voucher_type, const std::string& alias) {
  return std::string(voucher_type) + ":" + alias;
}

std::optional<PostedVoucher> record_of(const Json& all, const std::string& name) {
  const auto it = all.find(name);
  if (it == all.end()) return std::nullopt;
  auto record = support::read_json<PostedVoucher>(*it);
  if (!record || support::is_blank(record->remote_id)) return std::nullopt;
  return std::move(*record);
}

std::string alias_text(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer() || v.is_number_unsigned()) return v.dump();
  return {};
}

}  // namespace

std::vector<std::string> invoice_aliases(const std::string& id, const Json* invoice) {
  std::vector<std::string> out;
  add_alias(out, id);
  if (invoice && invoice->is_object()) {
    for (const char* key : {"id", "slug"}) {
      if (const auto it = invoice->find(key); it != invoice->end()) add_alias(out, alias_text(*it));
    }
  }
  return out;
}

std::optional<PostedVoucher> find_posted_record(ports::SecretVault& vault, std::int64_t company,
                                                std::string_view voucher_type,
                                                const std::vector<std::string>& aliases) {
  const Json all = load_all(vault, record_key(company));
  for (const auto& alias : aliases) {
    for (const std::string& name : {filed_name(voucher_type, alias), alias}) {
      auto record = record_of(all, name);
      if (record && record->voucher_type == voucher_type) return record;
    }
  }
  return std::nullopt;
}

void remember_posted_record(ports::SecretVault& vault, std::int64_t company,
                            const std::vector<std::string>& aliases, const PostedVoucher& record) {
  const std::string key = record_key(company);
  std::lock_guard lock(record_lock());
  Json all = load_all(vault, key);
  for (const auto& alias : aliases) {
    all[filed_name(record.voucher_type, alias)] = support::to_json(record);
    // A record of this type under the bare alias is superseded; one of the other type stays.
    if (auto bare = record_of(all, alias); bare && bare->voucher_type == record.voucher_type) {
      all.erase(alias);
    }
  }
  if (auto text = support::try_dump(all)) (void)vault.set(key, *text);
}

}  // namespace vq::app
