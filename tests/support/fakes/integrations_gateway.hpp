/*
 * Routes each integrations call to its own script in `on` and returns whatever that script yields.
 * The scripts are independent and the fake stores nothing between them: an integration that was
 * created doesn't appear in a later listing, and a dispatch ID returned by a push isn't checked
 * when its status is asked for. A test of a whole flow has to keep the IDs and states in its
 * scripted answers consistent itself.
 */
#pragma once
// The integrations API port, scripted per operation. Every call is recorded; an unscripted call
// fails the test. One member of `on` per operation of the port, in the port's order.

#include "ports/integrations.hpp"
#include "support/fakes/scripted.hpp"

namespace vq::test {

class FakeIntegrationsGateway final : public ports::IntegrationsGateway {
 public:
  // Result<void> carries no value on success, so the delete operations report only that they
  // succeeded or which error occurred.
  template <class T>
  using Result = std::expected<T, ports::IntegrationsError>;

  struct Script {
    // Each member below receives its own copy of this error as a fallback. Being of kind Network,
    // it looks like a connection failure to code that inspects the kind.
    static ports::IntegrationsError unscripted() {
      return ports::IntegrationsError{ports::IntegrationsError::Network, "unscripted call"};
    }

    Scripted<Result<ports::IntegrationRef>(const std::string&, std::int64_t)> create_integration{
        "IntegrationsGateway::create_integration", unscripted()};
    // An empty vector is a successful answer, distinct from an error, so the case of a company
    // without integrations can be scripted separately from a failed call.
    Scripted<Result<std::vector<std::int64_t>>(std::int64_t)> list_integrations{
        "IntegrationsGateway::list_integrations", unscripted()};
    Scripted<Result<void>(std::int64_t)> delete_integration{
        "IntegrationsGateway::delete_integration", unscripted()};
    // Both integers have the same type and come in the order integration, company; a script with
    // the two swapped still compiles, so give them different values in a test that checks them.
    Scripted<Result<ports::TallyConfig>(std::int64_t, std::int64_t, const ports::BindTallyRequest&)>
        bind_tally{"IntegrationsGateway::bind_tally", unscripted()};
    Scripted<Result<ports::TallyConfig>(std::int64_t)> tally_config{
        "IntegrationsGateway::tally_config", unscripted()};
    Scripted<Result<ports::TallyConfig>(std::int64_t, const std::string&, const std::string&)>
        heartbeat{"IntegrationsGateway::heartbeat", unscripted()};
    Scripted<Result<ports::Dispatch>(std::int64_t, const ports::RecordsBatch&)> push_records{
        "IntegrationsGateway::push_records", unscripted()};
    Scripted<Result<ports::Dispatch>(std::int64_t, const std::string&)> dispatch_status{
        "IntegrationsGateway::dispatch_status", unscripted()};
    Scripted<Result<void>(std::int64_t, const std::string&)> delete_dispatch{
        "IntegrationsGateway::delete_dispatch", unscripted()};
    // Unlike the delete above, a cancel answers with a Dispatch, so its script has to supply the
    // state the caller will read afterwards.
    Scripted<Result<ports::Dispatch>(std::int64_t, const std::string&)> cancel_dispatch{
        "IntegrationsGateway::cancel_dispatch", unscripted()};
    // The two optional IDs are the master's and then the voucher's. They reach the script as
    // given, so nullopt stays distinguishable from an explicit 0.
    Scripted<Result<ports::TallyConfig>(std::int64_t, const std::string&,
                                        std::optional<std::int64_t>, std::optional<std::int64_t>)>
        update_watermark{"IntegrationsGateway::update_watermark", unscripted()};
  };
  Script on;

  // The name comes first and the company second here, whereas the other operations that take an
  // integration put that first.
  Result<ports::IntegrationRef> create_integration(const std::string& name,
                                                   std::int64_t company_id) override {
    return on.create_integration(name, company_id);
  }
  Result<std::vector<std::int64_t>> list_integrations(std::int64_t company_id) override {
    return on.list_integrations(company_id);
  }
  Result<void> delete_integration(std::int64_t integration) override {
    return on.delete_integration(integration);
  }
  Result<ports::TallyConfig> bind_tally(std::int64_t integration, std::int64_t company_id,
                                        const ports::BindTallyRequest& request) override {
    return on.bind_tally(integration, company_id, request);
  }
  Result<ports::TallyConfig> tally_config(std::int64_t integration) override {
    return on.tally_config(integration);
  }
  Result<ports::TallyConfig> heartbeat(std::int64_t integration, const std::string& agent_version,
                                       const std::string& machine_id) override {
    return on.heartbeat(integration, agent_version, machine_id);
  }
  Result<ports::Dispatch> push_records(std::int64_t integration,
                                       const ports::RecordsBatch& batch) override {
    return on.push_records(integration, batch);
  }
  Result<ports::Dispatch> dispatch_status(std::int64_t integration,
                                          const std::string& dispatch_id) override {
    return on.dispatch_status(integration, dispatch_id);
  }
  Result<void> delete_dispatch(std::int64_t integration, const std::string& dispatch_id) override {
    return on.delete_dispatch(integration, dispatch_id);
  }
  Result<ports::Dispatch> cancel_dispatch(std::int64_t integration,
                                          const std::string& dispatch_id) override {
    return on.cancel_dispatch(integration, dispatch_id);
  }
  // Nothing is merged or compared with an earlier watermark: the TallyConfig returned is the
  // scripted one, even if it disagrees with the IDs passed in.
  Result<ports::TallyConfig> update_watermark(
      std::int64_t integration, const std::string& tally_company_guid,
      std::optional<std::int64_t> master_alter_id,
      std::optional<std::int64_t> voucher_alter_id) override {
    return on.update_watermark(integration, tally_company_guid, master_alter_id, voucher_alter_id);
  }
};

}  // namespace vq::test
