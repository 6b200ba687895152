#pragma once
// The push worker: the one background task that drains the push queue. It claims due batches,
// sends each to the integrations API, follows the server's processing of it, settles the batch's
// row, and once every batch of a session has settled it updates the push memories, advances the
// watermarks and tells the page how the session ended.
//
//   auto worker = std::make_shared<PushWorker>(state, sink);
//   pool.spawn([worker](std::stop_token stop) { worker->run(stop); });
//
// A settling write lands only on the claim it belongs to (the store compares state and attempt
// count), so a cancel or a supersede made while a batch is in flight stands.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "application/state/app_state.hpp"
#include "ports/clock.hpp"
#include "ports/events.hpp"
#include "ports/integrations.hpp"
#include "ports/store.hpp"
#include "support/runtime.hpp"

namespace vq::app::push {

enum class DispatchOutcome {
  Done,     // the server completed the batch
  Failed,   // settled failed or dead_letter, no automatic retry
  Retry,    // a transient failure: back-off, or dead_letter after the last attempt
  Blocked,  // the server refused the caller: the worker pauses after the cycle
};

// What `dispatch_batch` needs besides the batch.
struct DispatchContext {
  ports::IntegrationsGateway& integrations;
  ports::PushStore& store;
  ports::Clock& clock;
  std::string company_guid;  // "tally.company_guid" as read at the start of the cycle
  std::int64_t integration_id = 0;
};

// Sends one claimed batch and settles its row. Never fails: every failure is written to the row
// and folded into the outcome. A stop requested while the dispatch is followed leaves the row in
// flight (the next start-up puts it back in the queue) and answers Retry.
DispatchOutcome dispatch_batch(const DispatchContext& context, const ports::PushBatch& batch,
                               std::stop_token stop = {});

// Whether the server does not accept the batch's resource type yet: dispatch status
// "coming_soon", or a last error that begins with "unsupported".
bool batch_is_tagged(const ports::PushBatch& batch);

// The pre-pull AlterID marks of a session, kept in the vault beside the other push memories: a
// session's watermark never passes them.
struct SessionMarks {
  support::Uuid session_id;
  std::int64_t master = 0;
  std::int64_t voucher = 0;
};
// "push.session_marks." + the company key part.
std::string session_marks_key(std::string_view company_guid);
void store_session_marks(ports::SecretVault& vault, std::string_view company_guid,
                         const SessionMarks& marks);
// The marks stored for `session_id`; none when absent, unreadable or another session's.
std::optional<SessionMarks> read_session_marks(ports::SecretVault& vault,
                                               std::string_view company_guid,
                                               const support::Uuid& session_id);

class PushWorker {
 public:
  PushWorker(SharedState state, std::shared_ptr<ports::EventBus> events);

  // Start-up recovery, then cycles until `stop` is requested (the program's exit).
  void run(std::stop_token stop);

  // Puts the batches left in flight by an earlier run back in the queue.
  void recover();

  // One cycle: claim, dispatch, the session steps. Answers the wait before the next cycle.
  std::chrono::nanoseconds cycle(std::stop_token stop = {});

 private:
  void session_step(const support::Uuid& session_id, const std::string& company_guid,
                    std::int64_t integration_id);
  void settle_memories(const std::vector<ports::PushBatch>& batches,
                       const std::string& company_guid);
  void advance_watermarks(const support::Uuid& session_id,
                          const std::vector<ports::PushBatch>& batches,
                          const std::string& company_guid, std::int64_t integration_id);

  const SharedState state_;
  const std::shared_ptr<ports::EventBus> events_;
  std::mutex mutex_;  // one cycle at a time
};

// Spawns the worker on `pool`, once per push engine: a second call starts nothing and answers
// false.
bool start_push_worker(support::TaskPool& pool, SharedState state,
                       std::shared_ptr<ports::EventBus> events);

}  // namespace vq::app::push
