// The program as the end-to-end tests run it, with one command of their own in front of the command
// table: `e2e_emit_event` publishes a sync-progress event through the page's event sink from a
// thread of its own (as the push worker does from the task pool) and answers null once it was
// handed to the shell.

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "desktop/event_sink.hpp"
#include "desktop/startup.hpp"
#include "ports/events.hpp"
#include "support/uuid.hpp"

int main(int argc, char** argv) {
  vq::desktop::StartOptions options;
  for (int i = 0; i < argc; ++i) options.args.emplace_back(argv[i]);
  options.wrap_handler = [](vq::platform::Shell& shell, vq::platform::Shell::CommandHandler next) {
    return [&shell, next](vq::support::Invocation&& call) -> bool {
      if (call.command == "e2e_channel") {
        // Sends {sent, total} messages on the page's `onProgress` channel from a thread, then
        // answers whether a channel id the page did not pass could be opened.
        const auto* args = std::get_if<vq::support::Json>(&call.payload);
        if (!args || !args->contains("onProgress")) return next(std::move(call));
        std::int64_t id = (*args)["onProgress"].value(vq::support::kChannelKey, std::int64_t{0});
        std::thread([call = std::move(call), id] {
          auto channel = call.open_channel(id);
          bool stranger = call.open_channel(id + 1) != nullptr;
          for (int i = 1; channel && i <= 5; ++i) {
            channel->send(vq::support::Json{{"sent", i * 100}, {"total", 500}});
          }
          call.resolve(vq::support::Json{{"opened", channel != nullptr}, {"stranger", stranger}});
        }).detach();
        return true;
      }
      if (call.command != "e2e_emit_event") return next(std::move(call));
      std::thread([&shell, resolve = call.resolve] {
        vq::desktop::FrontendEventBus bus(shell);
        auto id = vq::support::Uuid::parse("0190a7c4-5e6f-7a1b-8c2d-3e4f5a6b7c8d");
        bus.publish(vq::ports::AppEvent{vq::ports::AppEvent::SyncProgressed{*id, 3, 8}});
        resolve(nullptr);
      }).detach();
      return true;
    };
  };
  int code = vq::desktop::start(std::move(options));
  std::fflush(stdout);
  std::_Exit(code);
}
