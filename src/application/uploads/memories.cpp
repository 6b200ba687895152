/*
 * Keeps small per-company JSON values in the vault and reads them back tolerantly. A change to one
 * of the maps builds the key, takes lock_memory on it, loads the map, alters it and stores it
 * whole. The loaders take no lock themselves, so a change can call them while it holds one. The
 * functions at the end resolve the company first and then give the loaded map out as JSON.
 */
#include "application/uploads/memories.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <mutex>
#include <utility>

#include "application/uploads/context.hpp"
#include "support/text.hpp"

namespace vq::app {

namespace {

using support::Json;

// The company id is part of the key, so company 42 uses "uploads.pushed.42" and never meets
// another company's entries.
std::string pushed_key(std::int64_t company) { return "uploads.pushed." + std::to_string(company); }
std::string line_meta_key(std::int64_t company) {
  return "uploads.line_meta." + std::to_string(company);
}
std::string vendor_ledger_key(std::int64_t company) {
  return "uploads.vendor_ledger." + std::to_string(company);
}
std::string remote_id_key(std::int64_t company) {
  return "uploads.rid_ok." + std::to_string(company);
}

// One lock per vault key (striped: two keys may share a lock, which only serialises them), held
// from the read to the write of a change.
std::unique_lock<std::mutex> lock_memory(const std::string& key) {
  // The slot is the hash modulo 64, so a hash of 130 picks slot 2. These mutexes are not recursive
  // and two keys can share one, so a thread must not ask for a second lock while it holds the
  // first. The caller has to keep the returned lock in a named variable, or it is released at
  // once.
  static std::array<std::mutex, 64> locks;
  return std::unique_lock(locks[std::hash<std::string>{}(key) % locks.size()]);
}

std::optional<Json> read_json_value(ports::SecretVault& vault, const std::string& key) {
  auto stored = vault.get(key);
  // A missing entry and text that does not parse give the same empty result, so callers cannot
  // tell them apart.
  if (!stored) return std::nullopt;
  auto parsed = support::parse_json_strict(*stored, false);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

std::optional<TextMap> text_map_of(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  TextMap out;
  for (auto it = j.begin(); it != j.end(); ++it) {
    // One value that is not a string rejects the whole map instead of giving part of it:
    // {"a":"x","b":1} yields nothing.
    if (!it->is_string()) return std::nullopt;
    out[it.key()] = it->get<std::string>();
  }
  return out;
}

TextMap load_text_map(ports::SecretVault& vault, const std::string& key) {
  auto j = read_json_value(vault, key);
  if (!j) return {};
  return text_map_of(*j).value_or(TextMap{});
}

void write_json(ports::SecretVault& vault, const std::string& key, const Json& value) {
  // When the value cannot be turned into text, set is not called and the stored entry stays as it
  // was. The result of set is discarded, so the caller learns of neither failure.
  if (auto text = support::try_dump(value)) (void)vault.set(key, *text);
}

Json text_map_json(const TextMap& map) {
  // Starts as an object so that an empty map is written as {} and not as null.
  Json out = Json::object();
  for (const auto& [k, v] : map) out[k] = v;
  return out;
}

void write_text_map(ports::SecretVault& vault, const std::string& key, const TextMap& map) {
  write_json(vault, key, text_map_json(map));
}

// Tries the object form first and the array form second, so ["7","9"] becomes "7" and "9" with
// empty ledgers. Whoever writes the result back must already hold the key's lock; that write
// stores the object form, which converts an array at its first change.
TextMap load_pushed_unlocked(ports::SecretVault& vault, const std::string& key) {
  auto j = read_json_value(vault, key);
  if (!j) return {};
  if (auto map = text_map_of(*j)) return std::move(*map);
  TextMap out;
  if (!j->is_array()) return out;
  for (const Json& id : *j) {
    // A single id that is not a string empties the whole result, including the ids already
    // gathered.
    if (!id.is_string()) return {};
    out.emplace(id.get<std::string>(), "");
  }
  return out;
}

}  // namespace

TextMap load_pushed_ledgers(ports::SecretVault& vault, std::int64_t company) {
  return load_pushed_unlocked(vault, pushed_key(company));
}

void remember_pushed_ledger(ports::SecretVault& vault, std::int64_t company,
                            const std::string& invoice_id, std::string_view ledger) {
  const std::string key = pushed_key(company);
  auto lock = lock_memory(key);
  TextMap map = load_pushed_unlocked(vault, key);
  // Replaces an earlier ledger for the same invoice. A blank ledger is stored as empty text, and
  // the invoice still counts as recorded.
  map[invoice_id] = std::string(support::trim_white_space(ledger));
  write_text_map(vault, key, map);
}

void forget_pushed_invoice(ports::SecretVault& vault, std::int64_t company,
                           const std::string& invoice_id) {
  const std::string key = pushed_key(company);
  auto lock = lock_memory(key);
  TextMap map = load_pushed_unlocked(vault, key);
  // Leaving here spares a write and also keeps a stored value that could not be read, since such a
  // value loads as an empty map.
  if (map.erase(invoice_id) == 0) return;
  write_text_map(vault, key, map);
}

std::map<std::string, LineMetaEntry> load_line_meta(ports::SecretVault& vault,
                                                    std::int64_t company) {
  auto j = read_json_value(vault, line_meta_key(company));
  if (!j || !j->is_object()) return {};
  std::map<std::string, LineMetaEntry> out;
  for (auto it = j->begin(); it != j->end(); ++it) {
    auto entry = support::read_json<LineMetaEntry>(*it);
    if (!entry) return {};
    out[it.key()] = std::move(*entry);
  }
  return out;
}

void remember_line_meta(ports::SecretVault& vault, std::int64_t company,
                        const std::string& invoice_id, Json block) {
  const std::string key = line_meta_key(company);
  auto lock = lock_memory(key);
  auto map = load_line_meta(vault, company);
  // One more than the highest number in use: entries numbered 4 and 9 give 10, and an empty map
  // gives 1. The invoice's own earlier entry is counted too, so saving it again moves it to the
  // newest place.
  std::uint64_t next = 1;
  for (const auto& [id, entry] : map) next = std::max(next, entry.seq + 1);
  map[invoice_id] = LineMetaEntry{next, std::move(block)};
  // A loop, because the stored map may already be over the limit; with 300 entries and a new
  // invoice it runs once. The block just added carries the highest number, so it is not the one to
  // leave.
  while (map.size() > kLineMetaLimit) {
    // The smallest number leaves; among equals the first id (the map's order) goes.
    auto oldest = std::min_element(map.begin(), map.end(), [](const auto& a, const auto& b) {
      return a.second.seq < b.second.seq;
    });
    map.erase(oldest);
  }
  Json out = Json::object();
  // The names "seq" and "meta" must match LineMetaEntry::fields(), or load_line_meta could not
  // read the entries back.
  for (const auto& [id, entry] : map) out[id] = Json{{"seq", entry.seq}, {"meta", entry.meta}};
  write_json(vault, key, out);
}

TextMap load_vendor_ledgers(ports::SecretVault& vault, std::int64_t company) {
  return load_text_map(vault, vendor_ledger_key(company));
}

void remember_vendor_ledger(ports::SecretVault& vault, std::int64_t company, std::string_view gstin,
                            std::string_view ledger) {
  // Both are trimmed before the lock is taken, so blank input touches neither lock nor vault. The
  // letter case of the GSTIN is kept, so spellings that differ in case are separate entries.
  const std::string_view party = support::trim_white_space(gstin);
  const std::string_view name = support::trim_white_space(ledger);
  if (party.empty() || name.empty()) return;
  const std::string key = vendor_ledger_key(company);
  auto lock = lock_memory(key);
  TextMap map = load_text_map(vault, key);
  map[std::string(party)] = std::string(name);
  write_text_map(vault, key, map);
}

// Needs no lock, because it replaces the whole value without reading the earlier one. The bare
// words are JSON booleans, which is what read_remote_id_check parses.
void write_remote_id_check(ports::SecretVault& vault, std::int64_t company, bool found) {
  (void)vault.set(remote_id_key(company), found ? "true" : "false");
}

std::optional<bool> read_remote_id_check(ports::SecretVault& vault, std::int64_t company) {
  auto j = read_json_value(vault, remote_id_key(company));
  // Only a real boolean decides; a quoted "true" is a string and counts as undecided, as does a
  // missing entry.
  if (!j || !j->is_boolean()) return std::nullopt;
  return j->get<bool>();
}

std::expected<Json, AppError> pushed_invoices(const AppState& state) {
  auto company = resolve_upload_company(state);
  if (!company) return std::unexpected(std::move(company.error()));
  return text_map_json(load_pushed_ledgers(*state.vault, *company));
}

std::expected<Json, AppError> line_meta_blocks(const AppState& state) {
  auto company = resolve_upload_company(state);
  if (!company) return std::unexpected(std::move(company.error()));
  Json out = Json::object();
  for (const auto& [id, entry] : load_line_meta(*state.vault, *company)) out[id] = entry.meta;
  return out;
}

std::expected<Json, AppError> vendor_ledgers(const AppState& state) {
  auto company = resolve_upload_company(state);
  if (!company) return std::unexpected(std::move(company.error()));
  return text_map_json(load_vendor_ledgers(*state.vault, *company));
}

}  // namespace vq::app
