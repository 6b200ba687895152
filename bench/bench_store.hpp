#pragma once
// What the store benchmarks share: a real encrypted database in a fresh temporary folder, removed
// at the end, and the rows of a running push session as a session start writes them.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "adapters/sqlite/db.hpp"
#include "adapters/sqlite/repositories/tally_push.hpp"
#include "ports/store.hpp"
#include "support/json.hpp"
#include "support/uuid.hpp"

namespace vq::bench {

inline const std::string kKey = "2a4c6e8b0d2f4a68f2c4e6a1b3d5f7092a4c6e8b0d2f4a68f2c4e6a1b3d5f709";
inline const std::string kCompany = "42";
inline const std::string kGuid = "1a2b3c4d-0000-4000-8000-000000000001";

struct TempStore {
  std::filesystem::path dir;
  std::shared_ptr<sqlite::TallyPushRepository> repo;

  TempStore() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vq-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    dir = pattern;
    auto conn = sqlite::db::open(dir / "velquor.db", kKey);
    if (!conn) throw std::runtime_error(conn.error().display());
    repo = std::make_shared<sqlite::TallyPushRepository>(*conn);
  }
  ~TempStore() {
    repo.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  TempStore(const TempStore&) = delete;
  TempStore& operator=(const TempStore&) = delete;
};

// `records` voucher records of about 400 bytes each, numbered on from batch `batch`'s first, as
// a session start writes them.
inline std::string voucher_records(int batch, int records) {
  support::Json list = support::Json::array();
  for (int i = 0; i < records; ++i) {
    const std::string n = std::to_string(batch * records + i);
    list.push_back(support::Json{
        {"alterid", batch * records + i},
        {"amount", "11800.00"},
        {"date", "2024-04-01"},
        {"entries", support::Json::array({support::Json{{"amount", "-11800.00"},
                                                        {"is_deemed_positive", true},
                                                        {"ledger", "Acme Traders"},
                                                        {"ledger_guid", "l-acme"}},
                                          support::Json{{"amount", "10000.00"},
                                                        {"is_deemed_positive", false},
                                                        {"ledger", "Sales"},
                                                        {"ledger_guid", "l-sales"}}})},
        {"guid", "v-" + n},
        {"is_cancelled", false},
        {"party", "Acme Traders"},
        {"voucher_number", "INV-" + n},
        {"voucher_type", "Sales"}});
  }
  return list.dump();
}

// A session of `batches` batches of `records` voucher records each: 20 of accounts, then sales
// invoices.
inline std::vector<ports::NewPushBatch> running_session_rows(const support::Uuid& session,
                                                             int batches, int records) {
  std::vector<ports::NewPushBatch> rows;
  rows.reserve(static_cast<std::size_t>(batches));
  for (int i = 0; i < batches; ++i) {
    ports::NewPushBatch b;
    b.id = support::uuid_v7();
    b.session_id = session;
    b.resource_type = i < 20 ? "account" : "sales_invoice";
    b.batch_key = std::string("tally-1a2b3c4d-") +
                  (i < 20 ? "account-account-" : "sales_invoice-sales-") +
                  std::to_string(1000 + i) + "-" + std::to_string((i + 1) * records);
    b.records_json = voucher_records(i, records);
    b.seq = i;
    b.total_records = static_cast<std::uint32_t>(records);
    b.max_alterid = (i + 1) * records;
    rows.push_back(std::move(b));
  }
  return rows;
}

}  // namespace vq::bench
