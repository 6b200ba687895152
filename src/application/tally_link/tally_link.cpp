/*
 * Turns stored settings and Tally's answers into typed values, a verdict on the binding and
 * command errors. The integer readers and binding lookups build on read_setting. tally_check_gate
 * and tally_link_status both compare the stored GUID with the open company's, the first to stop a
 * command with an error, the second to describe the state for display. BindingSettingsLock guards
 * a mutex and change counter shared by the whole process, while the readers here work without it.
 */
#include "application/tally_link/tally_link.hpp"

#include <charconv>

#include "support/log.hpp"
#include "support/text.hpp"

namespace vq::app {

namespace {

constexpr const char* kTarget = "vq_application::tally_link";

constexpr const char* kDefaultForbidden =
    "This Tally connection belongs to a different Velquor company. Switch to that company and try "
    "again.";

}  // namespace

// ---- Settings readers

std::optional<std::string> read_setting(ports::SecretVault& vault, std::string_view key) {
  auto value = vault.get(std::string(key));
  // Callers can rely on a returned value holding at least one byte of valid UTF-8.
  if (!value || value->empty() || !support::is_valid_utf8(*value)) return std::nullopt;
  return std::move(*value);
}

std::optional<std::int64_t> parse_setting_integer(std::string_view text, bool trim) {
  if (trim) text = support::trim_white_space(text);
  std::string_view digits = text;
  // The sign is dropped from this copy only; text keeps it, because from_chars needs the minus. A
  // second sign, as in "+-7", then fails the digit check.
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  // Rejects a lone sign as well as empty text, and so guarantees that text.front() below has a
  // character to read.
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a leading "-" but not "+"; the digits alone are already checked.
  std::string_view number = text.front() == '+' ? digits : text;
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), out);
  // Digits alone do not prove the number fits: "9223372036854775808" passes the loop, but
  // from_chars reports it out of range, and the setting reads as absent instead of being clamped.
  if (ec != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  return out;
}

namespace {

std::optional<std::int64_t> integer_setting(ports::SecretVault& vault, std::string_view key,
                                            bool trim) {
  auto text = read_setting(vault, key);
  if (!text) return std::nullopt;
  return parse_setting_integer(*text, trim);
}

}  // namespace

std::optional<std::int64_t> active_company_id(ports::SecretVault& vault) {
  return integer_setting(vault, kKeyActiveCompanyId, true);
}

std::optional<std::int64_t> bound_integration_id(ports::SecretVault& vault) {
  // Without trimming, a stored "12 " does not parse, and the integration counts as not set.
  return integer_setting(vault, kKeyIntegrationId, false);
}

std::string bound_company_id(ports::SecretVault& vault) {
  // The active id goes through an integer and comes out normalised, so " 007 " gives "7"; the
  // fallback below keeps its stored spelling.
  if (auto active = active_company_id(vault)) return std::to_string(*active);
  if (auto stored = read_setting(vault, kKeyVqCompanyId)) return std::move(*stored);
  return {};
}

std::string current_binding(ports::SecretVault& vault) {
  // The GUID counts only with a readable owner id beside it. Bound to 5 with 7 active gives the
  // empty text; bound to 5 with 5 or nothing active gives the GUID.
  auto bound = integer_setting(vault, kKeyVqCompanyId, true);
  if (!bound) return {};
  auto active = active_company_id(vault);
  if (active && *active != *bound) return {};
  return read_setting(vault, kKeyCompanyGuid).value_or(std::string{});
}

namespace {

std::mutex binding_mutex;
std::uint64_t binding_changes = 0;  // guarded by binding_mutex

}  // namespace

// Waits until the mutex is free and holds it for the object's lifetime. The mutex is not
// recursive, so a thread that already has one of these must not construct another.
BindingSettingsLock::BindingSettingsLock() : lock_(binding_mutex) {}

// Takes no lock itself: the object exists only while it holds the mutex that guards the counter.
std::uint64_t BindingSettingsLock::changes() const { return binding_changes; }

void BindingSettingsLock::note_change() { ++binding_changes; }

// ---- Link status

std::pair<GateState, std::optional<std::string>> gate_message(
    bool bound, const std::optional<std::string>& bound_guid, bool tally_reachable,
    const std::optional<ports::TallyCompany>& open_company) {
  // The tests go from the first condition to the last, and the first one unmet decides the answer.
  // The order also ensures that open_company and its GUID are present before they are read.
  if (!bound) return {GateState::Unbound, "Connect a Tally company to get started."};
  if (!tally_reachable) {
    // Shares its state with the case of no open company below; only the sentence tells the two
    // apart.
    return {GateState::NoCompanyOpen,
            "Tally isn't reachable. Open Tally Prime with the connected company to sync."};
  }
  if (!open_company) {
    return {GateState::NoCompanyOpen,
            "No company is open in Tally. Open the connected company to sync."};
  }
  if (!open_company->guid) {
    return {GateState::NoCompanyGuid, "Tally did not provide a company GUID to verify."};
  }
  // GUIDs must be equal byte for byte. An absent bound_guid falls through to Mismatch, which
  // tally_link_status avoids by setting bound only when the GUID is there.
  if (bound_guid && *open_company->guid == *bound_guid) return {GateState::Matched, std::nullopt};
  return {GateState::Mismatch, "Tally has a different company open ('" + open_company->name +
                                   "') than the one connected."};
}

LinkStatus tally_link_status(const AppState& state) {
  ports::SecretVault& vault = *state.vault;
  LinkStatus s;
  s.bound_company_guid = read_setting(vault, kKeyCompanyGuid);
  s.bound_company_name = read_setting(vault, kKeyCompanyName);
  s.integration_id = bound_integration_id(vault);
  s.bound_vq_company_id = integer_setting(vault, kKeyVqCompanyId, false);
  // Needs both the GUID and a readable integration id, while tally_check_gate looks at the GUID
  // alone.
  s.bound = s.bound_company_guid.has_value() && s.integration_id.has_value();

  std::optional<ports::TallyCompany> open;
  // True when Tally answered at all, even with no company open. On failure the error is dropped
  // and the status is still filled from the settings.
  if (auto current = state.tally->current_company()) {
    s.tally_reachable = true;
    open = std::move(*current);
  }
  if (open) {
    s.open_company = open->name;
    s.open_company_guid = open->guid;
  }
  auto [gate, message] = gate_message(s.bound, s.bound_company_guid, s.tally_reachable, open);
  s.gate = gate;
  s.message = std::move(message);
  return s;
}

// ---- Binding gate

std::expected<void, AppError> tally_check_gate(const AppState& state) {
  // Follows the same order as gate_message, but an unreachable Tally returns its own mapped error
  // here.
  auto bound_guid = read_setting(*state.vault, kKeyCompanyGuid);
  if (!bound_guid) {
    return std::unexpected(
        AppError::invalid_input("VQ-GATE-UNBOUND", "No Tally company is connected yet."));
  }
  auto current = state.tally->current_company();
  if (!current) return std::unexpected(map_tally_error(current.error()));
  const auto& open = *current;
  if (!open) {
    return std::unexpected(
        AppError::invalid_input("VQ-GATE-NO-COMPANY", "No company is open in Tally."));
  }
  if (!open->guid) {
    return std::unexpected(AppError::invalid_input(
        "VQ-GATE-NO-GUID", "Tally did not provide a company GUID to verify against."));
  }
  if (*open->guid != *bound_guid) {
    return std::unexpected(AppError::invalid_input(
        "VQ-GATE-MISMATCH", "Tally has a different company open ('" + open->name +
                                "') than the one connected. Open the connected company to sync."));
  }
  return {};
}

// ---- Command errors

AppError not_bound_error() {
  return AppError::invalid_input("VQ-NOT-BOUND", "No Tally company is connected.");
}

AppError map_tally_error(const ports::TallyError& error) {
  switch (error.kind) {
    case ports::TallyError::Unreachable:
      return AppError::tally_unreachable("VQ-TALLY-NET-001");
    case ports::TallyError::Busy:
      return AppError::tally_protocol("VQ-TALLY-BUSY", "Tally is busy \u2014 try again shortly.");
    // These kinds share one code, and only the display text tells them apart. With no default
    // label, a compiler that checks enum switches can point out a kind added later.
    case ports::TallyError::Tally:
    case ports::TallyError::Xml:
    case ports::TallyError::Network:
      break;
  }
  return AppError::tally_protocol("VQ-TALLY-PROTO", error.display());
}

AppError map_integrations_error(ports::IntegrationsError error) {
  using E = ports::IntegrationsError;
  // The error is taken by value so its message can be moved into the result. Conflict, Forbidden
  // and Validation pass that message on; the other kinds answer with a fixed text or just a code.
  switch (error.kind) {
    case E::Unauthenticated:
      return AppError::unauthenticated("VQ-INT-401");
    case E::NotFound:
      return AppError::invalid_input("VQ-INT-404", "Integration not found.");
    case E::Conflict:
      return AppError::invalid_input("VQ-INT-409", std::move(error.message));
    case E::Forbidden:
      // A message of nothing but white space counts as missing too, so the user gets the default
      // sentence and not an empty one.
      if (support::is_blank(error.message)) {
        return AppError::invalid_input("VQ-INT-403", kDefaultForbidden);
      }
      return AppError::invalid_input("VQ-INT-403", std::move(error.message));
    case E::PayloadTooLarge:
      return AppError::invalid_input("VQ-INT-413", "Batch too large; chunk and resend.");
    case E::Validation:
      return AppError::invalid_input("VQ-INT-422", std::move(error.message));
    case E::Network:
      VQ_WARN(kTarget, "integrations network error", {"error", error.message});
      return AppError::cloud_unavailable("VQ-INT-NET");
    case E::Decode:
      VQ_ERROR(kTarget, "integrations decode error", {"error", error.message});
      return AppError::internal("VQ-INT-DECODE");
  }
  // Reached only if kind holds a value outside the labels above; it gets the decode code, but no
  // log line.
  return AppError::internal("VQ-INT-DECODE");
}

}  // namespace vq::app
