/*
 * Does the run-time side of reading arguments and answering a call. A row's runner reads arguments
 * one by one; the first that fails rejects the call and answers false, so the body never runs and
 * no second reply follows. When all are read, the body's result goes through reply or reply_text,
 * which end in a resolve or a reject.
 */
#include "application/commands/binder.hpp"

#include "support/text.hpp"

namespace vq::app::commands {

namespace {

using support::Json;

// A channel the page did not open (or a shell without channels): messages go nowhere.
class NullChannel final : public support::Channel {
 public:
  bool send(const Json&) override { return false; }
};

// The first string (value or member name) that the JSON writer would refuse, as the writer's error
// text.
std::optional<std::string> unwritable(const Json& root) {
  // An explicit stack replaces recursion, so deeply nested JSON does not use up the thread's
  // stack. The pointers refer into `root`, which must stay unchanged during the walk.
  std::vector<const Json*> stack{&root};
  auto refuse = [](const std::string& s) -> std::optional<std::string> {
    // The writer runs only for a string that fails the check, to obtain its own error text.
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

}  // namespace

// A value that cannot be written yields the error text instead, so logging an argument does not
// fail the command.
std::string json_text(const Json& value) {
  auto written = support::try_dump(value);
  return written ? *written : written.error();
}

// An id of 7 is passed to the opener, 0 is rejected as an invalid value, and "7" as a string is
// rejected as an invalid type.
bool Call::read(std::string_view key, std::shared_ptr<support::Channel>& out) {
  const Json* value = nullptr;
  if (!locate(key, value)) return false;
  if (value == nullptr) return missing(key);
  // `find` is called on objects only; for other types the test below stops at is_object before it
  // looks at the iterator.
  const auto id_member = value->is_object() ? value->find(support::kChannelKey) : value->end();
  if (!value->is_object() || id_member == value->end() || !id_member->is_number_integer()) {
    return fail(key, "invalid type: " + support::detail::describe(*value) +
                         ", expected a channel {\"" + support::kChannelKey + "\": id}");
  }
  const auto id = id_member->get<std::int64_t>();
  if (id <= 0) {
    return fail(
        key, "invalid value: integer `" + std::to_string(id) + "`, expected a positive channel id");
  }
  // Without an opener, or when it answers null, the silent channel steps in, so bodies can send
  // without a null check.
  if (call_.open_channel) out = call_.open_channel(id);
  if (!out) out = std::make_shared<NullChannel>();
  return true;
}

// Checks the text first, so a string the writer would refuse becomes a rejection with a reason
// instead of a resolved value.
void Call::resolve(Json value) {
  if (auto error = unwritable(value)) return reject_text(std::move(*error));
  if (call_.resolve) call_.resolve(std::move(value));
}

// A command error is rejected in its serialized form, while argument and update failures are
// rejected as plain strings.
void Call::reply(CommandResult result) {
  if (result) return resolve(std::move(*result));
  if (call_.reject) call_.reject(serialize_app_error(std::move(result.error())));
}

void Call::reply_text(std::expected<Json, std::string> result) {
  if (result) return resolve(std::move(*result));
  reject_text(std::move(result.error()));
}

void Call::reject_text(std::string text) {
  if (call_.reject) call_.reject(Json(std::move(text)));
}

// True with a null `value` means the key is absent, which lets the caller choose between an empty
// optional and an error. A JSON payload that is not an object counts as having no keys.
bool Call::locate(std::string_view key, const Json*& value) {
  if (std::holds_alternative<support::BytesPayload>(call_.payload)) {
    return fail(key, "command " + std::string(name_) + " expected a value for key " +
                         std::string(key) + " but the IPC call used a bytes payload");
  }
  const Json& payload = std::get<Json>(call_.payload);
  value = nullptr;
  if (payload.is_object()) {
    auto it = payload.find(std::string(key));
    // Points into the call's own payload, so it is valid only while that payload is left alone.
    if (it != payload.end()) value = &*it;
  }
  return true;
}

bool Call::missing(std::string_view key) {
  return fail(key, "command " + std::string(name_) + " missing required key " + std::string(key));
}

// Answers false so that readers can reject and stop in one return statement.
bool Call::fail(std::string_view key, const std::string& reason) {
  reject_text("invalid args `" + std::string(key) + "` for command `" + std::string(name_) +
              "`: " + reason);
  return false;
}

}  // namespace vq::app::commands
