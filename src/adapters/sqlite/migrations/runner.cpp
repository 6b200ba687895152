/*
 * Brings a database up to a given list of migrations in four steps: create the history table, read
 * what it records, compare that with the list, then apply what is pending in ascending version
 * order. The comparison ends before the first migration's SQL runs, so a mismatch changes no other
 * table. Each migration commits with its own history row, so a failure at the third leaves the
 * first two recorded and the next run resumes at the third. The checksum stored with a row is
 * recomputed from the embedded text at every run, which ties the hash code here to every database
 * already written.
 */
#include <fmt/format.h>
#include <sqlcipher/sqlite3.h>

#include <chrono>
#include <map>
#include <optional>

#include "adapters/sqlite/migrations/migrations.hpp"
#include "adapters/sqlite/statement.hpp"
#include "support/log.hpp"
#include "support/time.hpp"

namespace vq::sqlite::migrations {
namespace {

constexpr const char* kTarget = "vq_adapter_sqlite::migrations";

// `b` must lie between 1 and 63: a 64-bit shift by 64 is undefined in C++, and `b` = 0 would cause
// one. The callers pass fixed amounts within that range.
inline std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// The four working words of SipHash. The order of the steps in `round` is part of the result:
// swapping two of them changes every checksum, and databases already migrated would then be
// refused.
struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  // One round for each input word, the 1 in SipHash-1-3. The word goes into v3 before the round
  // and into v0 after it.
  void compress(std::uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

struct Recorded {
  std::int32_t version;
  std::string name;
  std::string checksum;
};

}  // namespace

// Takes whole 8-byte words first, then one closing word with the 0 to 7 bytes left over and the
// length. With 13 bytes, one full word is compressed, then a word with the last 5 bytes in bits 0
// to 39 and 13 in its top byte.
std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t n = data.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    // Shifting bytes into place reads the word as little-endian on any host, so a checksum
    // recorded on one machine matches on another.
    for (int b = 0; b < 8; ++b) m |= static_cast<std::uint64_t>(p[i + b]) << (8 * b);
    s.compress(m);
  }
  // This word is compressed even when no bytes are left over, so a length that is a multiple of 8
  // still enters the hash.
  std::uint64_t last = static_cast<std::uint64_t>(n & 0xff) << 56;
  for (std::size_t b = 0; i + b < n; ++b) last |= static_cast<std::uint64_t>(p[i + b]) << (8 * b);
  s.compress(last);
  s.v2 ^= 0xff;
  // The three closing rounds, the 3 in the name.
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::uint64_t checksum(std::int32_t version, std::string_view name, std::string_view sql) {
  std::string bytes;
  // The 6 extra bytes are the two 0xFF marks and the four bytes of the version.
  bytes.reserve(name.size() + sql.size() + 6);
  bytes.append(name);
  bytes.push_back(static_cast<char>(0xff));
  // Unsigned, so that the shifts are plain bit moves for a negative version too. Version 2 gives
  // the bytes 02 00 00 00.
  auto v = static_cast<std::uint32_t>(version);
  for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<char>((v >> (8 * b)) & 0xff));
  bytes.append(sql);
  bytes.push_back(static_cast<char>(0xff));
  return siphash13(0, 0, bytes);
}

// Version 2 named tally_push gives V0002__tally_push. The width is a minimum, so a version above
// 9999 keeps all its digits.
std::string Migration::identifier() const { return fmt::format("V{:04}__{}", version, name); }

std::uint64_t Migration::checksum() const { return migrations::checksum(version, name, sql); }

std::expected<void, std::string> run(sqlite3* db) { return run(db, embedded()); }

std::expected<void, std::string> run(sqlite3* db, std::span<const Migration> migrations) {
  // 1. The history table, in a transaction of its own.
  {
    auto step = [&]() -> std::expected<void, StoreError> {
      auto tx = Transaction::begin(db, "BEGIN DEFERRED");
      if (!tx) return std::unexpected(tx.error());
      // Does nothing once the table exists, so this step runs at every open.
      auto r = exec(db,
                    "CREATE TABLE IF NOT EXISTS refinery_schema_history ("
                    "version INT4 PRIMARY KEY, name VARCHAR(255), applied_on VARCHAR(255), "
                    "checksum VARCHAR(255));");
      if (!r) return r;
      return tx->commit();
    }();
    if (!step) return std::unexpected("error asserting migrations table: " + step.error().message);
  }

  // 2. What is recorded.
  std::map<std::int32_t, Recorded> recorded;
  {
    auto read = [&]() -> std::expected<void, StoreError> {
      auto stmt = Statement::prepare(
          db,
          "SELECT version, name, applied_on, checksum FROM refinery_schema_history ORDER BY "
          "version ASC;");
      if (!stmt) return std::unexpected(stmt.error());
      for (;;) {
        auto row = stmt->step();
        if (!row) return std::unexpected(row.error());
        // False from `step` is the end of the rows, not a failure.
        if (!*row) return {};
        auto version = stmt->integer(0);
        if (!version) return std::unexpected(version.error());
        auto name = stmt->optional_text(1);
        if (!name) return std::unexpected(name.error());
        // The checksum column is declared VARCHAR: text affinity keeps the decimal digits as text.
        auto sum = stmt->optional_text(3);
        if (!sum) return std::unexpected(sum.error());
        auto v = static_cast<std::int32_t>(*version);
        recorded[v] = Recorded{v, name->value_or(""), sum->value_or("")};
      }
    }();
    if (!read) return std::unexpected("error getting applied migrations: " + read.error().message);
  }

  // 3. Recorded against embedded.
  std::map<std::int32_t, const Migration*> by_version;
  // The map sorts by version, so the order of the list does not matter. If two entries shared a
  // version, the later one would replace the earlier.
  for (const auto& m : migrations) by_version[m.version] = &m;
  std::optional<std::int32_t> highest;
  for (const auto& [version, rec] : recorded) {
    auto it = by_version.find(version);
    if (it == by_version.end()) {
      return std::unexpected(fmt::format(
          "migration V{:04}__{} is recorded as applied but is not embedded in this program",
          version, rec.name));
    }
    const Migration& m = *it->second;
    // The checksum is compared as decimal text, the form in which the insert below stores it.
    if (rec.name != m.name || rec.checksum != std::to_string(m.checksum())) {
      return std::unexpected(
          fmt::format("applied migration V{:04}__{} is different from the embedded {}", version,
                      rec.name, m.identifier()));
    }
    // `recorded` is walked in ascending order, so the last assignment leaves the highest recorded
    // version.
    highest = version;
  }
  std::vector<const Migration*> pending;
  for (const auto& [version, m] : by_version) {
    if (recorded.contains(version)) continue;
    // Migrations are never applied out of order. With 1 and 2 recorded, 3 and 4 become pending;
    // with 1 and 3 recorded, 2 stops the run.
    if (highest && version < *highest) {
      return std::unexpected(
          fmt::format("missing migration {}: it is not recorded but a later version ({}) is",
                      m->identifier(), *highest));
    }
    pending.push_back(m);
  }

  if (pending.empty()) {
    VQ_INFO(kTarget, "no migrations to apply");
    return {};
  }

  // 4. Each migration with its history row, in one transaction.
  for (const Migration* m : pending) {
    auto apply = [&]() -> std::expected<void, StoreError> {
      auto tx = Transaction::begin(db, "BEGIN DEFERRED");
      if (!tx) return std::unexpected(tx.error());
      // `exec` takes a C string and a string_view promises no closing NUL, hence the copy.
      std::string sql(m->sql);
      if (auto r = exec(db, sql.c_str()); !r) return r;
      auto ins = Statement::prepare(db,
                                    "INSERT INTO refinery_schema_history (version, name, "
                                    "applied_on, checksum) VALUES (?1, ?2, ?3, ?4)");
      if (!ins) return std::unexpected(ins.error());
      std::string applied_on = support::format_rfc3339(std::chrono::system_clock::now(),
                                                       support::FractionDigits::Auto, true);
      if (auto r = ins->bind(1, static_cast<std::int64_t>(m->version)); !r) return r;
      if (auto r = ins->bind(2, m->name); !r) return r;
      if (auto r = ins->bind(3, std::string_view(applied_on)); !r) return r;
      if (auto r = ins->bind(4, std::string_view(std::to_string(m->checksum()))); !r) return r;
      if (auto r = ins->run(); !r) return r;
      return tx->commit();
    }();
    if (!apply) {
      return std::unexpected(
          fmt::format("error applying update {}: {}", m->identifier(), apply.error().message));
    }
    VQ_INFO(kTarget, "applied migration", {"migration", m->identifier()});
  }
  return {};
}

}  // namespace vq::sqlite::migrations
