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
                                                const std::vector<std::string>& aliases) {
  const Json all = load_all(vault, record_key(company));
  for (const auto& alias : aliases) {
    const auto it = all.find(alias);
    if (it == all.end()) continue;
    if (auto record = support::read_json<PostedVoucher>(*it)) {
      if (!support::is_blank(record->remote_id)) return std::move(*record);
    }
  }
  return std::nullopt;
}

void remember_posted_record(ports::SecretVault& vault, std::int64_t company,
                            const std::vector<std::string>& aliases, const PostedVoucher& record) {
  const std::string key = record_key(company);
  std::lock_guard lock(record_lock());
  Json all = load_all(vault, key);
  for (const auto& alias : aliases) all[alias] = support::to_json(record);
  if (auto text = support::try_dump(all)) (void)vault.set(key, *text);
}

}  // namespace vq::app
