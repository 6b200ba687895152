#include "application/commands/table.hpp"

#include <exception>
#include <optional>
#include <vector>

#include "application/app_info.hpp"
#include "application/commands/auth.hpp"
#include "application/commands/tally.hpp"
#include "application/commands/uploads.hpp"
#include "support/log.hpp"
#include "support/record.hpp"
#include "support/text.hpp"

namespace vq::app {

namespace {

using support::Invocation;
using support::Json;
using support::log::Level;
using support::log::Span;
namespace cmd = commands;

constexpr const char* kCommands = "vq_application::commands";
constexpr const char* kAuth = "vq_application::commands::auth";
constexpr const char* kDashboard = "vq_application::commands::dashboard";
constexpr const char* kTally = "vq_application::commands::tally";
constexpr const char* kUploads = "vq_application::commands::uploads";

// A channel the page did not open (or a shell without channels): messages go nowhere.
class NullChannel final : public support::Channel {
 public:
  bool send(const Json&) override { return false; }
};

// The first string (value or member name) that the JSON writer would refuse, as the writer's error
// text.
std::optional<std::string> unwritable(const Json& root) {
  std::vector<const Json*> stack{&root};
  auto refuse = [](const std::string& s) -> std::optional<std::string> {
    if (support::is_valid_utf8(s)) return std::nullopt;
    auto written = support::try_dump(Json(s));
    return written ? std::string("invalid UTF-8") : written.error();
  };
  while (!stack.empty()) {
    const Json* j = stack.back();
    stack.pop_back();
    if (j->is_string()) {
      if (auto e = refuse(j->get_ref<const std::string&>())) return e;
    } else if (j->is_object()) {
      for (auto it = j->begin(); it != j->end(); ++it) {
        if (auto e = refuse(it.key())) return e;
        stack.push_back(&it.value());
      }
    } else if (j->is_array()) {
      for (const auto& item : *j) stack.push_back(&item);
    }
  }
  return std::nullopt;
}

// A span field holding a record's JSON text.
template <class T>
std::string as_text(const T& value) {
  auto written = support::try_dump(support::to_json(value));
  return written ? *written : written.error();
}

void answer_resolve(Invocation& call, Json value) {
  if (auto error = unwritable(value)) {
    if (call.reject) call.reject(Json(*error));
    return;
  }
  if (call.resolve) call.resolve(std::move(value));
}

void answer_reject(Invocation& call, Json error) {
  if (call.reject) call.reject(std::move(error));
}

// One running command: its name, the call, and the argument readers.
class Call {
 public:
  Call(std::string_view name, Invocation& call) : name_(name), call_(call) {}

  std::string_view name() const { return name_; }

  // Reads the argument under `key` into `out`. An optional argument that is absent or null is left
  // absent. On failure the call is rejected with the invalid-args text and false is answered.
  template <class T>
  bool arg(const char* key, T& out) {
    const Json* value = nullptr;
    if (!locate(key, value)) return false;
    if (value == nullptr) {
      if constexpr (support::detail::IsOptional<T>::value) {
        out = std::nullopt;
        return true;
      } else {
        return fail(key, "command " + std::string(name_) + " missing required key " + key);
      }
    }
    if (auto read = support::read_into(*value, out); !read) return fail(key, read.error());
    return true;
  }

  // A progress channel passed as {"__vqChannel": n}.
  bool channel(const char* key, std::shared_ptr<support::Channel>& out) {
    const Json* value = nullptr;
    if (!locate(key, value)) return false;
    if (value == nullptr) {
      return fail(key, "command " + std::string(name_) + " missing required key " + key);
    }
    const auto id_member = value->is_object() ? value->find(support::kChannelKey) : value->end();
    if (!value->is_object() || id_member == value->end() || !id_member->is_number_integer()) {
      return fail(key, "invalid type: " + support::detail::describe(*value) +
                           ", expected a channel {\"" + support::kChannelKey + "\": id}");
    }
    const auto id = id_member->get<std::int64_t>();
    if (id <= 0) {
      return fail(key, "invalid value: integer `" + std::to_string(id) +
                           "`, expected a positive channel id");
    }
    if (call_.open_channel) out = call_.open_channel(id);
    if (!out) out = std::make_shared<NullChannel>();
    return true;
  }

  void reply(cmd::CommandResult result) {
    if (result) {
      answer_resolve(call_, std::move(*result));
    } else {
      answer_reject(call_, serialize_app_error(std::move(result.error())));
    }
  }

  void reply_text(std::expected<Json, std::string> result) {
    if (result) {
      answer_resolve(call_, std::move(*result));
    } else {
      answer_reject(call_, Json(std::move(result.error())));
    }
  }

  void reject_text(std::string text) { answer_reject(call_, Json(std::move(text))); }

 private:
  // Finds the argument's value (null pointer when the key is absent); false when the call carried
  // bytes.
  bool locate(const char* key, const Json*& value) {
    if (std::holds_alternative<support::BytesPayload>(call_.payload)) {
      return fail(key, "command " + std::string(name_) + " expected a value for key " + key +
                           " but the IPC call used a bytes payload");
    }
    const Json& payload = std::get<Json>(call_.payload);
    value = nullptr;
    if (payload.is_object()) {
      auto it = payload.find(key);
      if (it != payload.end()) value = &*it;
    }
    return true;
  }

  bool fail(const char* key, const std::string& reason) {
    reject_text("invalid args `" + std::string(key) + "` for command `" + std::string(name_) +
                "`: " + reason);
    return false;
  }

  std::string_view name_;
  Invocation& call_;
};

struct Env {
  SharedState state;
  std::shared_ptr<UpdateCommands> updates;
};

enum class Kind { AppInfo, App, Update };

using Handler = void (*)(const Env&, Call&);

struct Entry {
  std::string_view name;
  Kind kind;
  Handler handler;
};

// Bodies without arguments differ only in name, family and level.
#define VQ_NO_ARGS(name_, target_, level_)                        \
  Entry {                                                         \
#name_, Kind::App, [](const Env& e, Call& c) {                  \
      Span span(Level::level_, target_, c.name());                  \
      c.reply(cmd::name_(*e.state));                                \
    } \
  }

#define VQ_UPDATE(name_, method_)                                 \
  Entry {                                                         \
#name_, Kind::Update, [](const Env& e, Call& c) {               \
      if (!e.updates) return c.reject_text(kUpdaterNotAvailable);   \
      c.reply_text(e.updates->method_());                           \
    } \
  }

// clang-format off
const std::array<Entry, 54> kEntries{{
    {"app_info", Kind::AppInfo, nullptr},

    // Sign-in, companies and dashboard.
    {"auth_sign_in_password", Kind::App, [](const Env& e, Call& c) {
       std::string email, password;
       if (!c.arg("email", email) || !c.arg("password", password)) return;
       Span span(Level::Info, kAuth, c.name(), {{"email", email}});
       c.reply(cmd::auth_sign_in_password(*e.state, email, password));
     }},
    {"auth_send_otp", Kind::App, [](const Env& e, Call& c) {
       std::string email;
       if (!c.arg("email", email)) return;
       Span span(Level::Info, kAuth, c.name(), {{"email", email}});
       c.reply(cmd::auth_send_otp(*e.state, email));
     }},
    {"auth_verify_otp", Kind::App, [](const Env& e, Call& c) {
       std::string email, otp_code;
       if (!c.arg("email", email) || !c.arg("otpCode", otp_code)) return;
       Span span(Level::Info, kAuth, c.name(), {{"email", email}});
       c.reply(cmd::auth_verify_otp(*e.state, email, otp_code));
     }},
    VQ_NO_ARGS(auth_session, kAuth, Info),
    VQ_NO_ARGS(auth_sign_out, kAuth, Info),
    VQ_NO_ARGS(auth_companies, kAuth, Debug),
    {"auth_create_company", Kind::App, [](const Env& e, Call& c) {
       ports::NewCompany input;
       if (!c.arg("input", input)) return;
       Span span(Level::Info, kAuth, c.name(), {{"input", as_text(input)}});
       c.reply(cmd::auth_create_company(*e.state, input));
     }},
    {"dashboard_section", Kind::App, [](const Env& e, Call& c) {
       std::string section;
       if (!c.arg("section", section)) return;
       Span span(Level::Debug, kDashboard, c.name(), {{"section", section}});
       c.reply(cmd::dashboard_section(*e.state, section));
     }},

    // Tally commands and Tally binding.
    VQ_NO_ARGS(tally_connection, kTally, Info),
    {"tally_connect", Kind::App, [](const Env& e, Call& c) {
       std::string name;
       std::int64_t company_id = 0;
       if (!c.arg("name", name) || !c.arg("companyId", company_id)) return;
       Span span(Level::Info, kTally, c.name(), {{"name", name}, {"company_id", company_id}});
       c.reply(cmd::tally_connect(*e.state, name, company_id));
     }},
    VQ_NO_ARGS(tally_link_status, kTally, Debug),
    VQ_NO_ARGS(tally_diagnostics, kTally, Info),
    VQ_NO_ARGS(tally_disconnect, kTally, Info),
    VQ_NO_ARGS(tally_active_company, kTally, Debug),
    {"tally_set_active_company", Kind::App, [](const Env& e, Call& c) {
       std::int64_t company_id = 0;
       if (!c.arg("companyId", company_id)) return;
       Span span(Level::Info, kTally, c.name(), {{"company_id", company_id}});
       c.reply(cmd::tally_set_active_company(*e.state, company_id));
     }},
    VQ_NO_ARGS(tally_open_company_profile, kTally, Debug),
    VQ_NO_ARGS(tally_ledgers, kTally, Info),
    VQ_NO_ARGS(tally_check_gate, kTally, Info),
    VQ_NO_ARGS(tally_push_start, kTally, Info),
    VQ_NO_ARGS(tally_push_reimport_all, kTally, Info),
    VQ_NO_ARGS(tally_push_status, kTally, Debug),
    VQ_NO_ARGS(tally_push_history, kTally, Debug),
    {"tally_push_session", Kind::App, [](const Env& e, Call& c) {
       std::string session_id;
       if (!c.arg("sessionId", session_id)) return;
       Span span(Level::Debug, kTally, c.name(), {{"session_id", session_id}});
       c.reply(cmd::tally_push_session(*e.state, session_id));
     }},
    VQ_NO_ARGS(tally_push_retry_failed, kTally, Info),
    VQ_NO_ARGS(tally_push_cancel, kTally, Info),
    VQ_NO_ARGS(tally_heartbeat, kTally, Debug),

    // Uploads, review and posting to Tally.
    {"uploads_list", Kind::App, [](const Env& e, Call& c) {
       ports::UploadsQuery query;
       if (!c.arg("query", query)) return;
       Span span(Level::Debug, kUploads, c.name(), {{"query", as_text(query)}});
       c.reply(cmd::uploads_list(*e.state, query));
     }},
    VQ_NO_ARGS(uploads_company_usage, kUploads, Debug),
    {"uploads_upload_file", Kind::App, [](const Env& e, Call& c) {
       std::string path;
       std::shared_ptr<support::Channel> on_progress;
       if (!c.arg("path", path) || !c.channel("onProgress", on_progress)) return;
       Span span(Level::Info, kUploads, c.name(), {{"path", path}});
       c.reply(cmd::uploads_upload_file(*e.state, path, std::move(on_progress)));
     }},
    {"uploads_create", Kind::App, [](const Env& e, Call& c) {
       std::vector<ports::VelqUploadItem> items;
       if (!c.arg("items", items)) return;
       Span span(Level::Info, kUploads, c.name(), {{"items", as_text(items)}});
       c.reply(cmd::uploads_create(*e.state, items));
     }},
    {"uploads_retry", Kind::App, [](const Env& e, Call& c) {
       std::string id;
       std::optional<std::string> force_type;
       if (!c.arg("id", id) || !c.arg("forceType", force_type)) return;
       Span span(Level::Info, kUploads, c.name(), {{"id", id}, {"force_type", force_type}});
       c.reply(cmd::uploads_retry(*e.state, id, force_type));
     }},
    {"uploads_delete", Kind::App, [](const Env& e, Call& c) {
       std::string id;
       if (!c.arg("id", id)) return;
       Span span(Level::Info, kUploads, c.name(), {{"id", id}});
       c.reply(cmd::uploads_delete(*e.state, id));
     }},
    {"uploads_bulk_destroy", Kind::App, [](const Env& e, Call& c) {
       std::vector<std::int64_t> ids;
       if (!c.arg("ids", ids)) return;
       Span span(Level::Info, kUploads, c.name(), {{"ids", as_text(ids)}});
       c.reply(cmd::uploads_bulk_destroy(*e.state, ids));
     }},
    {"uploads_invoice", Kind::App, [](const Env& e, Call& c) {
       std::string kind, id;
       if (!c.arg("kind", kind) || !c.arg("id", id)) return;
       Span span(Level::Debug, kUploads, c.name(), {{"kind", kind}, {"id", id}});
       c.reply(cmd::uploads_invoice(*e.state, kind, id));
     }},
    {"uploads_save_invoice", Kind::App, [](const Env& e, Call& c) {
       std::string kind, id;
       Json body;
       if (!c.arg("kind", kind) || !c.arg("id", id) || !c.arg("body", body)) return;
       Span span(Level::Info, kUploads, c.name(), {{"kind", kind}, {"id", id}});
       c.reply(cmd::uploads_save_invoice(*e.state, kind, id, body));
     }},
    {"uploads_approve", Kind::App, [](const Env& e, Call& c) {
       std::string kind, id, status;
       if (!c.arg("kind", kind) || !c.arg("id", id) || !c.arg("status", status)) return;
       Span span(Level::Info, kUploads, c.name(),
                 {{"kind", kind}, {"id", id}, {"status", status}});
       c.reply(cmd::uploads_approve(*e.state, kind, id, status));
     }},
    {"uploads_document", Kind::App, [](const Env& e, Call& c) {
       std::string url;
       if (!c.arg("url", url)) return;
       Span span(Level::Debug, kUploads, c.name());
       c.reply(cmd::uploads_document(*e.state, url));
     }},
    {"uploads_vendor", Kind::App, [](const Env& e, Call& c) {
       std::string id;
       if (!c.arg("id", id)) return;
       Span span(Level::Debug, kUploads, c.name(), {{"id", id}});
       c.reply(cmd::uploads_vendor(*e.state, id));
     }},
    {"uploads_client", Kind::App, [](const Env& e, Call& c) {
       std::string id;
       if (!c.arg("id", id)) return;
       Span span(Level::Debug, kUploads, c.name(), {{"id", id}});
       c.reply(cmd::uploads_client(*e.state, id));
     }},
    {"uploads_vendors", Kind::App, [](const Env& e, Call& c) {
       std::string term;
       if (!c.arg("term", term)) return;
       Span span(Level::Debug, kUploads, c.name(), {{"term", term}});
       c.reply(cmd::uploads_vendors(*e.state, term));
     }},
    {"uploads_create_vendor_ledger", Kind::App, [](const Env& e, Call& c) {
       ports::PartyLedgerDraft draft;
       std::optional<std::string> party;
       if (!c.arg("draft", draft) || !c.arg("party", party)) return;
       Span span(Level::Info, kUploads, c.name(), {{"party", party}});
       c.reply(cmd::uploads_create_vendor_ledger(*e.state, draft, party));
     }},
    {"uploads_set_client", Kind::App, [](const Env& e, Call& c) {
       std::string id, client_name;
       std::optional<std::string> client_gst;
       if (!c.arg("id", id) || !c.arg("clientName", client_name) ||
           !c.arg("clientGst", client_gst))
         return;
       Span span(Level::Info, kUploads, c.name(),
                 {{"id", id}, {"client_name", client_name}, {"client_gst", client_gst}});
       c.reply(cmd::uploads_set_client(*e.state, id, client_name, client_gst));
     }},
    {"uploads_push_to_tally", Kind::App, [](const Env& e, Call& c) {
       std::string kind, id, expense_ledger;
       std::optional<cmd::VoucherAmounts> amounts;
       std::optional<std::vector<ports::ExpenseLeg>> legs;
       std::optional<std::vector<ports::InventoryLine>> inventory;
       if (!c.arg("kind", kind) || !c.arg("id", id) || !c.arg("expenseLedger", expense_ledger) ||
           !c.arg("amounts", amounts) || !c.arg("legs", legs) || !c.arg("inventory", inventory))
         return;
       Span span(Level::Info, kUploads, c.name(),
                 {{"kind", kind}, {"id", id}, {"expense_ledger", expense_ledger},
                  {"amounts", as_text(amounts)}, {"legs", as_text(legs)},
                  {"inventory", as_text(inventory)}});
       c.reply(cmd::uploads_push_to_tally(*e.state, kind, id, expense_ledger, amounts, legs,
                                          inventory));
     }},
    {"uploads_delete_posted", Kind::App, [](const Env& e, Call& c) {
       std::string kind, id;
       if (!c.arg("kind", kind) || !c.arg("id", id)) return;
       Span span(Level::Info, kUploads, c.name(), {{"kind", kind}, {"id", id}});
       c.reply(cmd::uploads_delete_posted(*e.state, kind, id));
     }},
    {"uploads_replace_existing", Kind::App, [](const Env& e, Call& c) {
       std::string id;
       if (!c.arg("id", id)) return;
       Span span(Level::Info, kUploads, c.name(), {{"id", id}});
       c.reply(cmd::uploads_replace_existing(*e.state, id));
     }},
    VQ_NO_ARGS(uploads_pushed, kUploads, Debug),
    VQ_NO_ARGS(uploads_line_meta_map, kUploads, Debug),
    {"uploads_reconcile_pushed", Kind::App, [](const Env& e, Call& c) {
       std::string kind, id;
       if (!c.arg("kind", kind) || !c.arg("id", id)) return;
       Span span(Level::Debug, kUploads, c.name(), {{"kind", kind}, {"id", id}});
       c.reply(cmd::uploads_reconcile_pushed(*e.state, kind, id));
     }},
    VQ_NO_ARGS(uploads_vendor_ledgers, kUploads, Debug),

    // Updates.
    VQ_UPDATE(update_check, check),
    VQ_UPDATE(update_check_now, check_now),
    VQ_UPDATE(update_pending, pending),
    VQ_UPDATE(update_install, install),
}};
// clang-format on

#undef VQ_NO_ARGS
#undef VQ_UPDATE

constexpr std::size_t kMinName = 8;
constexpr std::size_t kMaxName = 28;

// Entries grouped by name length, so a lookup compares only names of the caller's length.
struct Index {
  std::array<std::vector<const Entry*>, kMaxName + 1> by_length;
  Index() {
    for (const auto& e : kEntries) by_length[e.name.size()].push_back(&e);
  }
};

const Entry* find(std::string_view name) {
  static const Index index;
  if (name.size() < kMinName || name.size() > kMaxName) return nullptr;
  for (const Entry* e : index.by_length[name.size()]) {
    if (e->name == name) return e;
  }
  return nullptr;
}

void answer_app_info(Invocation& call) {
  Span span(Level::Debug, kCommands, "app_info");
  Json info = Json::object();
  info["name"] = kAppName;
  info["version"] = kAppVersion;
  info["build_profile"] = kBuildProfile;
  answer_resolve(call, std::move(info));
}

}  // namespace

CommandTable::CommandTable(StateSource state, support::TaskPool& pool,
                           std::shared_ptr<UpdateCommands> updates)
    : state_(std::move(state)), pool_(pool), updates_(std::move(updates)) {}

CommandTable::CommandTable(SharedState state, support::TaskPool& pool,
                           std::shared_ptr<UpdateCommands> updates)
    : CommandTable(StateSource([s = std::move(state)] { return s; }), pool, std::move(updates)) {}

bool CommandTable::invoke_handler(Invocation& call) const {
  const Entry* entry = find(call.command);
  if (entry == nullptr) return false;
  if (entry->kind == Kind::AppInfo) {
    answer_app_info(call);
    return true;
  }
  pool_.spawn([entry, state = state_, updates = updates_, call = std::move(call)]() mutable {
    Call c(entry->name, call);
    Env env;
    env.updates = std::move(updates);
    if (entry->kind == Kind::App) {
      env.state = state ? state() : nullptr;
      if (!env.state) return c.reject_text("application state is not ready");
    }
    try {
      entry->handler(env, c);
    } catch (const std::exception& e) {
      VQ_ERROR(kCommands, "command failed with an exception", {"command", entry->name},
               {"error", e.what()});
      c.reject_text("command " + std::string(entry->name) + " failed: " + e.what());
    }
  });
  return true;
}

void CommandTable::dispatch(Invocation call) const {
  if (!invoke_handler(call)) reject_not_found(call);
}

const std::array<std::string_view, 54>& CommandTable::names() {
  static const std::array<std::string_view, 54> names = [] {
    std::array<std::string_view, 54> out{};
    for (std::size_t i = 0; i < kEntries.size(); ++i) out[i] = kEntries[i].name;
    return out;
  }();
  return names;
}

bool CommandTable::is_command(std::string_view name) { return find(name) != nullptr; }

std::string command_not_found_text(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

void reject_not_found(Invocation& call) {
  answer_reject(call, Json(command_not_found_text(call.command)));
}

}  // namespace vq::app
