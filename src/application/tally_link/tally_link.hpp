#pragma once
// The Tally binding as the rest of the application sees it: the settings readers, the binding
// gate, the link status and the command errors of Tally and integrations failures.
//
// The readers never fail and never log: a key that is absent, unreadable, empty or not UTF-8 reads
// as "not set". Nothing is cached; every call reads the vault again, so a connect or disconnect is
// seen by the next call.
//
//   if (auto gate = tally_check_gate(state); !gate) return std::unexpected(gate.error());
//   const std::string guid = current_binding(*state.vault);

#include <array>
#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "application/error.hpp"
#include "application/state/app_state.hpp"
#include "ports/integrations.hpp"
#include "ports/tally.hpp"
#include "ports/vault.hpp"
#include "support/record.hpp"

namespace vq::app {

// ---- Keys

inline constexpr const char* kKeyVqCompanyId = "tally.vq_company_id";
inline constexpr const char* kKeyCompanyGuid = "tally.company_guid";
inline constexpr const char* kKeyCompanyName = "tally.company_name";
inline constexpr const char* kKeyIntegrationId = "tally.integration_id";
inline constexpr const char* kKeyActiveCompanyId = "app.active_company_id";
inline constexpr const char* kKeyMachineId = "app.machine_id";

// ---- Settings readers

// The value under `key` as text, exactly as stored; absent when the key is missing, the vault
// fails, the value is empty or it is not valid UTF-8.
std::optional<std::string> read_setting(ports::SecretVault& vault, std::string_view key);

// A decimal signed 64-bit integer: an optional "+" or "-", one or more ASCII digits, nothing else.
// With `trim`, Unicode white space around the number is removed first.
std::optional<std::int64_t> parse_setting_integer(std::string_view text, bool trim);

// "app.active_company_id", trimmed, as an integer.
std::optional<std::int64_t> active_company_id(ports::SecretVault& vault);
// "tally.integration_id", untrimmed, as an integer.
std::optional<std::int64_t> bound_integration_id(ports::SecretVault& vault);
// The active company id in decimal; else "tally.vq_company_id" exactly as stored; else the empty
// text. Not the push queue's scope: that is the bound company alone (push_company_scope).
std::string bound_company_id(ports::SecretVault& vault);
// The bound Tally company's GUID when the binding belongs to the active company (or no company is
// active); else the empty text.
std::string current_binding(ports::SecretVault& vault);

// The one lock over the four binding keys ("tally.vq_company_id", "tally.company_guid",
// "tally.company_name", "tally.integration_id"), process-wide. Every writer holds it for the whole
// of its writes, so that a connect, a disconnect and the start-up recovery never interleave
// theirs; readers do not take it. Connect and disconnect also count their changes, so that a
// writer whose cloud answer was fetched before a change can tell that it is stale:
//
//   std::uint64_t seen;
//   { BindingSettingsLock lock; seen = lock.changes(); }
//   auto config = integrations.tally_config(id);          // no lock across the request
//   BindingSettingsLock lock;
//   if (lock.changes() == seen) { ...write... }
class BindingSettingsLock {
 public:
  BindingSettingsLock();
  BindingSettingsLock(const BindingSettingsLock&) = delete;
  BindingSettingsLock& operator=(const BindingSettingsLock&) = delete;

  // Completed connects and disconnects since the program started.
  std::uint64_t changes() const;
  // Called by connect and disconnect, still holding the lock, after their writes.
  void note_change();

 private:
  std::unique_lock<std::mutex> lock_;
};

// ---- Link status

enum class GateState { Unbound, NoCompanyOpen, NoCompanyGuid, Matched, Mismatch };

struct LinkStatus {
  bool tally_reachable = false;
  std::optional<std::string> open_company;
  std::optional<std::string> open_company_guid;
  bool bound = false;
  std::optional<std::int64_t> integration_id;
  std::optional<std::string> bound_company_name;
  std::optional<std::string> bound_company_guid;
  std::optional<std::int64_t> bound_vq_company_id;
  GateState gate = GateState::Unbound;
  std::optional<std::string> message;  // absent exactly when `gate` is Matched

  static constexpr auto fields() {
    using support::field;
    using T = LinkStatus;
    return std::tuple{field("tally_reachable", &T::tally_reachable),
                      field("open_company", &T::open_company),
                      field("open_company_guid", &T::open_company_guid),
                      field("bound", &T::bound),
                      field("integration_id", &T::integration_id),
                      field("bound_company_name", &T::bound_company_name),
                      field("bound_company_guid", &T::bound_company_guid),
                      field("bound_vq_company_id", &T::bound_vq_company_id),
                      field("gate", &T::gate),
                      field("message", &T::message)};
  }
  friend bool operator==(const LinkStatus&, const LinkStatus&) = default;
};

// The gate value and the user's sentence of the link status. `open_company` is absent when Tally
// has no company open (or is not reachable).
std::pair<GateState, std::optional<std::string>> gate_message(
    bool bound, const std::optional<std::string>& bound_guid, bool tally_reachable,
    const std::optional<ports::TallyCompany>& open_company);

// Four vault reads and one current-company request to Tally; never fails.
LinkStatus tally_link_status(const AppState& state);

// ---- Binding gate

// Succeeds when "tally.company_guid" is set and the company open in Tally reports exactly that
// GUID (same bytes). Fails with "VQ-GATE-UNBOUND" (Tally not asked), the mapped Tally error,
// "VQ-GATE-NO-COMPANY", "VQ-GATE-NO-GUID" or "VQ-GATE-MISMATCH". No side effect; nothing held
// afterwards.
std::expected<void, AppError> tally_check_gate(const AppState& state);

// ---- Command errors

// "VQ-NOT-BOUND" (invalid_input, "No Tally company is connected.").
AppError not_bound_error();
// "VQ-TALLY-NET-001", "VQ-TALLY-BUSY" or "VQ-TALLY-PROTO". Logs nothing.
AppError map_tally_error(const ports::TallyError& error);
// "VQ-INT-401", "-404", "-409", "-403", "-413", "-422", "-NET" or "-DECODE". Network and decoding
// failures are logged (WARN / ERROR) with their text, which goes no further.
AppError map_integrations_error(ports::IntegrationsError error);

}  // namespace vq::app

template <>
struct vq::support::EnumNames<vq::app::GateState> {
  using E = vq::app::GateState;
  static constexpr std::array<std::pair<E, const char*>, 5> values{{
      {E::Unbound, "unbound"},
      {E::NoCompanyOpen, "no_company_open"},
      {E::NoCompanyGuid, "no_company_guid"},
      {E::Matched, "matched"},
      {E::Mismatch, "mismatch"},
  }};
};
