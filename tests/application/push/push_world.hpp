#pragma once
// The binding's world (real vault, Tally client and integrations client over loopback fakes) with
// the real encrypted push store in the same temporary folder, and a way to lay down sessions in
// any state.

#include <gtest/gtest.h>
#include <sqlcipher/sqlite3.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "adapters/sqlite/db.hpp"
#include "adapters/sqlite/repositories/tally_push.hpp"
#include "adapters/sqlite/statement.hpp"
#include "application/tally_link/world.hpp"
#include "support/json.hpp"
#include "support/uuid.hpp"

namespace vq::test {

inline const std::string kDbKey =
    "8899aabbccddeeff00112233445566778899aabbccddeeff0011223344556677";

// One batch to lay down: its group, size and where it ends up.
struct BatchSpec {
  std::string resource_type = "account";
  std::string subtype = "account";
  ports::BatchState state = ports::BatchState::Pending;
  std::uint32_t records = 10;
  std::optional<std::string> dispatch_status;
  std::optional<std::string> last_error;
  std::optional<std::string> errors_json;
  std::optional<std::string> warnings_json;
  std::string records_json = "[]";
};

struct PushWorld : World {
  PushWorld() : World() { open_store(); }
  explicit PushWorld(const support::Json& tally_scenario) : World(tally_scenario) { open_store(); }

  void open_store() {
    auto conn = sqlite::db::open(dir.file("velquor.db"), kDbKey);
    ASSERT_TRUE(conn) << conn.error().display();
    connection = *conn;
    store = std::make_shared<sqlite::TallyPushRepository>(connection, clock);
  }

  app::SharedState app_state() { return state(store); }

  // Enqueues one session for `company` (batch keys carry the GUID's key part), then moves each
  // batch to its state. Each session is stamped one second after the previous one.
  support::Uuid add_session(const std::vector<BatchSpec>& specs, const std::string& company = "12",
                            const std::string& guid = kAcmeGuid) {
    clock->advance(std::chrono::seconds(1));
    const support::Uuid session = support::uuid_v7();
    std::vector<ports::NewPushBatch> rows;
    std::int64_t seq = 0;
    for (const auto& s : specs) {
      ports::NewPushBatch b;
      b.id = support::uuid_v7();
      b.session_id = session;
      b.resource_type = s.resource_type;
      b.batch_key = "tally-" + guid.substr(0, 8) + "-" + s.resource_type + "-" + s.subtype + "-" +
                    std::to_string(1000 + seq) + "-" + std::to_string(seq + 1);
      b.records_json = s.records_json;
      b.seq = seq++;
      b.total_records = s.records;
      b.max_alterid = seq;
      rows.push_back(std::move(b));
    }
    EXPECT_TRUE(store->enqueue_batches(rows, company));
    for (std::size_t i = 0; i < specs.size(); ++i) settle(rows[i].id, specs[i]);
    return session;
  }

  void settle(const support::Uuid& id, const BatchSpec& s) {
    if (s.dispatch_status || s.errors_json || s.warnings_json) {
      EXPECT_TRUE(store->record_dispatch(id, s.dispatch_status.value_or(""),
                                         ports::Counts{1, 2, 3, 4, 5}, s.errors_json,
                                         s.warnings_json));
    }
    switch (s.state) {
      case ports::BatchState::Pending:
        break;
      case ports::BatchState::InFlight:
        sql("UPDATE tally_push_batch SET state = 'in_flight' WHERE id = '" + id.to_string() + "'");
        break;
      case ports::BatchState::Done:
        EXPECT_TRUE(store->mark_done(id));
        break;
      case ports::BatchState::Failed:
      case ports::BatchState::DeadLetter:
        EXPECT_TRUE(store->mark_failed(id, s.last_error.value_or(""), 60,
                                       s.state == ports::BatchState::DeadLetter));
        break;
    }
  }

  void sql(const std::string& statement) {
    auto r =
        store->with_connection([&](sqlite3* db) { return sqlite::exec(db, statement.c_str()); });
    ASSERT_TRUE(r) << statement << ": " << r.error().display();
  }

  sqlite::SharedConnection connection;
  std::shared_ptr<sqlite::TallyPushRepository> store;
};

}  // namespace vq::test
