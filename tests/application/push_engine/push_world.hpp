#pragma once
// The binding's world (real vault, fake Tally and fake integrations over loopback, virtual clock)
// plus the real encrypted push store, and a pump that moves the virtual clock on whenever a task
// sleeps on it.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "adapters/sqlite/db.hpp"
#include "adapters/sqlite/repositories/tally_push.hpp"
#include "application/push/schedule.hpp"
#include "application/push/worker.hpp"
#include "application/tally_link/world.hpp"
#include "ports/store.hpp"
#include "support/uuid.hpp"

namespace vq::test {

inline constexpr const char* kDbKey =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Advances the clock by `step` each time some thread sleeps on it, until destroyed.
class ClockPump {
 public:
  explicit ClockPump(std::shared_ptr<VirtualClock> clock,
                     std::chrono::nanoseconds step = std::chrono::seconds(1))
      : clock_(std::move(clock)), thread_([this, step](std::stop_token stop) {
          while (!stop.stop_requested()) {
            if (clock_->sleepers() > 0) {
              clock_->advance(step);
            } else {
              std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
          }
        }) {}

 private:
  std::shared_ptr<VirtualClock> clock_;
  std::jthread thread_;
};

struct PushWorld : World {
  PushWorld() : World() {
    auto c = sqlite::db::open(dir.file("velquor.db"), kDbKey);
    EXPECT_TRUE(c) << c.error().display();
    connection = *c;
    store = std::make_shared<sqlite::TallyPushRepository>(connection, clock);
    integration = cloud->add_integration(12, "Acme", "tally",
                                         support::Json{{"tally_company_guid", kAcmeGuid}});
    bind(integration);
  }

  app::SharedState push_state() { return state(store); }

  // A new batch of `session` for the bound company, with `records` records of AlterIDs from
  // `first_alter` up.
  ports::NewPushBatch batch(const support::Uuid& session, std::int64_t seq, std::string type,
                            int number, int records = 2, std::int64_t first_alter = 1) {
    ports::NewPushBatch b;
    b.id = support::uuid_v7();
    b.session_id = session;
    b.resource_type = type;
    support::Json list = support::Json::array();
    for (int i = 0; i < records; ++i) {
      list.push_back(
          support::Json{{"alterid", first_alter + i},
                        {"guid", type + "-" + std::to_string(number) + "-" + std::to_string(i)},
                        {"name", "N" + std::to_string(i)}});
    }
    b.records_json = list.dump();
    b.seq = seq;
    b.total_records = static_cast<std::uint32_t>(records);
    b.max_alterid = first_alter + records - 1;
    b.batch_key = "tally-0b6c8d9e-" + type + "-" + type + "-00" + std::to_string(number) + "-" +
                  std::to_string(b.max_alterid);
    return b;
  }

  void enqueue(const std::vector<ports::NewPushBatch>& batches) {
    ASSERT_TRUE(store->enqueue_batches(batches, "12"));
  }

  std::vector<ports::PushBatch> rows(const support::Uuid& session) {
    auto listed = store->list_session(session);
    EXPECT_TRUE(listed);
    return listed ? *listed : std::vector<ports::PushBatch>{};
  }

  // Calls that reached the fake with this method and a path ending in `suffix`.
  std::vector<fake::RecordedCall> calls_to(const std::string& method, const std::string& suffix) {
    std::vector<fake::RecordedCall> out;
    for (auto& c : cloud->calls()) {
      if (c.method == method && std::string_view(c.path).ends_with(suffix)) out.push_back(c);
    }
    return out;
  }

  // Runs the worker's cycles, the clock moving on whenever a cycle sleeps on it, until one finds
  // nothing to claim.
  void drain(app::push::PushWorker& worker) {
    ClockPump pump(clock);
    for (int i = 0; i < 50; ++i) {
      if (worker.cycle() == app::push::kWaitWhenIdle) return;
    }
    FAIL() << "the queue did not drain";
  }

  sqlite::SharedConnection connection;
  std::shared_ptr<sqlite::TallyPushRepository> store;
  std::int64_t integration = 0;
};

}  // namespace vq::test
