// The shell's own rules over the headless backend: the bridge's replies, origin checks, channels,
// events, the exit rule and the setup hook.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/bridge.hpp"
#include "platform/headless/headless_shell.hpp"
#include "support/picked_files.hpp"

namespace vq::platform {
namespace {

using namespace std::chrono_literals;
using support::Invocation;
using support::Json;

// Runs the shell on its headless backend in a second thread while the test plays the page: it
// posts messages, closes windows and reads the scripts sent back. A test fills in the handler,
// hook and event callback first and then calls start(), which passes them to a new shell and
// begins its loop. Posting returns a future for the reply, and finish() waits for the loop and
// gives its exit code. Data written on the loop's thread without a lock is read only after that
// join.
ShellConfig test_config() {
  ShellConfig config;
  config.identifier = "in.velquor.test";
  config.product_name = "Velquor";
  config.version = "0.8.1";
  config.window.label = "main";
  config.window.title = "Velquor";
  return config;
}

class ShellTest : public ::testing::Test {
 protected:
  // The callbacks are handed over here, so assigning the members afterwards has no planned effect.
  // A second start() needs finish() first, since assigning to a thread that is still joinable ends
  // the process.
  void start(ShellConfig config = test_config()) {
    shell_ = std::make_unique<HeadlessShell>(std::move(config));
    shell_->set_command_handler(handler_);
    shell_->set_setup_hook(hook_);
    loop_ = std::thread([this] { code_ = shell_->run(on_event_); });
  }
  // Only waits and does not ask the loop to stop, so the test must already have caused its end.
  // The join also makes code_ safe to read.
  int finish() {
    if (loop_.joinable()) loop_.join();
    return code_;
  }
  // Stops a loop that the test left running, because destroying a joinable thread would end the
  // process.
  void TearDown() override {
    if (loop_.joinable()) {
      shell_->exit(0);
      loop_.join();
    }
  }
  // The time limit turns a lost reply into a failed test instead of a hang, and the default reply
  // lets the test go on.
  BridgeReply reply(std::future<BridgeReply> f) {
    if (f.wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << "no reply";
      return {};
    }
    return f.get();
  }
  // A refusal means the message itself was not accepted. A command that fails still arrives as an
  // ordinary envelope, with ok set to false.
  Json envelope(Json message) {
    auto r = reply(shell_->post(std::move(message)));
    EXPECT_FALSE(r.refused) << r.refusal;
    return r.envelope;
  }

  Shell::CommandHandler handler_;
  Shell::SetupHook hook_;
  Shell::RunEventHandler on_event_;
  std::unique_ptr<HeadlessShell> shell_;
  std::thread loop_;
  int code_ = -1;
};

Json call(const char* cmd, Json args = Json::object()) {
  Json m = Json::object();
  m["cmd"] = cmd;
  m["args"] = std::move(args);
  return m;
}

TEST_F(ShellTest, UnknownCommandsAreRejectedWithTheShellsText) {
  // Returning false says that the handler does not know the command, and the shell then writes the
  // error.
  handler_ = [](Invocation&&) { return false; };
  start();
  EXPECT_EQ(envelope(call("tally_Connect")),
            bridge::error_envelope("Command tally_Connect not found"));
}

TEST_F(ShellTest, WithoutAHandlerEveryCommandIsUnknown) {
  start();
  EXPECT_EQ(envelope(call("app_info")), bridge::error_envelope("Command app_info not found"));
}

TEST_F(ShellTest, ResultsAndErrorsFromOtherThreadsReachThePage) {
  handler_ = [](Invocation&& call) {
    // The handler returns true before the answer exists, so the reply has to travel from a thread
    // that the shell did not start.
    std::thread([call = std::move(call)] {
      if (call.command == "ok") {
        call.resolve(Json::parse(R"({"name":"vq-application","version":"0.8.1"})"));
      } else {
        call.reject(Json::parse(R"({"type":"internal","code":"VQ-X"})"));
      }
    }).detach();
    return true;
  };
  start();
  EXPECT_EQ(envelope(call("ok")).dump(),
            R"({"ok":true,"value":{"name":"vq-application","version":"0.8.1"}})");
  EXPECT_EQ(envelope(call("bad")).dump(),
            R"({"ok":false,"error":{"type":"internal","code":"VQ-X"}})");
}

TEST_F(ShellTest, EachCallIsAnsweredExactlyOnceEvenWhenDroppedOrThrown) {
  handler_ = [](Invocation&& call) {
    if (call.command == "twice") {
      call.resolve(1);
      // The first answer stands and this one is ignored, as the reply of 1 below shows.
      call.reject("late");
      return true;
    }
    if (call.command == "throws") throw std::runtime_error("boom");
    // The local takes over the call and is destroyed on return, which must itself produce an error
    // reply or the page would wait forever.
    Invocation dropped = std::move(call);  // let go without an answer
    return true;
  };
  start();
  EXPECT_EQ(envelope(call("twice")), bridge::ok_envelope(1));
  EXPECT_EQ(envelope(call("dropped")),
            bridge::error_envelope("command dropped ended without a reply"));
  EXPECT_EQ(envelope(call("throws")), bridge::error_envelope("command throws failed: boom"));
}

TEST_F(ShellTest, ArgumentsAndBytesAreHandedOver) {
  std::promise<Invocation> seen;
  handler_ = [&](Invocation&& call) {
    // The answer must come before the move below, which gives the call away to the test.
    call.resolve(nullptr);
    seen.set_value(std::move(call));
    return true;
  };
  start();
  Json m = Json::object();
  m["cmd"] = "x_bytes";
  m["bytes"] = "aGk=";
  EXPECT_EQ(envelope(m), bridge::ok_envelope(nullptr));
  auto inv = seen.get_future().get();
  EXPECT_EQ(std::get<support::BytesPayload>(inv.payload).bytes, "hi");
}

TEST_F(ShellTest, MessagesFromAnyOtherPageOrWindowAreRefused) {
  std::atomic<int> calls{0};
  handler_ = [&](Invocation&& call) {
    ++calls;
    call.resolve(nullptr);
    return true;
  };
  auto config = test_config();
  config.dev_url = "http://localhost:5173/";
  start(config);
  const std::pair<const char*, const char*> refused[] = {
      {"main", "https://example.com/"},   {"main", "vq://app.evil/index.html"},
      {"main", "vq://other/index.html"},  {"main", "http://localhost:51730/"},
      {"main", "file:///tmp/index.html"}, {"main", ""},
      {"second", "vq://app/index.html"},
  };
  for (const auto& [label, uri] : refused) {
    auto r = reply(shell_->post_page_message(label, uri, call("app_info")));
    EXPECT_TRUE(r.refused) << label << " " << uri;
    EXPECT_EQ(r.refusal, "message refused: not from the application page");
  }
  // Refused messages never reached the handler. The two accepted ones below bring the count to 2.
  EXPECT_EQ(calls.load(), 0);
  auto ok = reply(shell_->post_page_message("main", "vq://app/index.html#x", call("app_info")));
  EXPECT_FALSE(ok.refused);
  auto dev = reply(shell_->post_page_message("main", "http://localhost:5173/", call("app_info")));
  EXPECT_FALSE(dev.refused);
  EXPECT_EQ(calls.load(), 2);
}

TEST_F(ShellTest, MalformedMessagesMakeThePostReject) {
  start();
  auto r = reply(shell_->post(Json("app_info")));
  EXPECT_TRUE(r.refused);
  EXPECT_EQ(r.refusal, "message must be an object");
}

TEST_F(ShellTest, ChannelsCarryMessagesInOrderUntilThePageIsReplaced) {
  std::promise<Invocation> seen;
  // Keeps the call open without answering, so its channel can be used before the reply is sent
  // further down.
  handler_ = [&](Invocation&& call) {
    seen.set_value(std::move(call));
    return true;
  };
  start();
  auto answered =
      shell_->post(call("uploads_upload_file",
                        Json::parse(R"({"path":"/tmp/a.pdf","onProgress":{"__vqChannel":4}})")));
  auto inv = seen.get_future().get();
  EXPECT_EQ(inv.open_channel(5), nullptr);  // not passed by the page
  auto channel = inv.open_channel(4);
  ASSERT_NE(channel, nullptr);
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(channel->send(Json{{"sent", i}, {"total", 3}}));
  // Scripts reach the page asynchronously, so the test waits for three of them before comparing
  // their order.
  ASSERT_TRUE(shell_->wait_for_scripts(3));
  auto scripts = shell_->scripts();
  EXPECT_EQ(scripts[0], R"(window.__vqHost&&window.__vqHost.channel(4,{"sent":1,"total":3});)");
  EXPECT_EQ(scripts[2], R"(window.__vqHost&&window.__vqHost.channel(4,{"sent":3,"total":3});)");
  inv.resolve(nullptr);
  EXPECT_EQ(reply(std::move(answered)).envelope, bridge::ok_envelope(nullptr));

  shell_->commit_page("main");          // reload: the page's channel handlers are gone
  // An empty object names no command, so it is refused without reaching the handler, whose promise
  // could not be set a second time.
  shell_->post(Json::object()).wait();  // the loop handled the commit
  EXPECT_FALSE(channel->send(Json{{"sent", 4}}));
  // Nothing signals that a script was not sent, so a short pause gives a wrong one time to show
  // up.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(shell_->scripts().size(), 3u);
}

TEST_F(ShellTest, EventsGoToThePageAndToBackEndListeners) {
  start();
  std::promise<Json> heard;
  shell_->listen("vq-event", [&](const Json& payload) { heard.set_value(payload); });
  // Emits from a thread other than the loop's. The assertion inside the lambda leaves only the
  // lambda.
  std::thread([&] {
    ASSERT_TRUE(shell_->emit("vq-event", Json{{"type", "sync_completed"}}));
  }).join();
  EXPECT_EQ(heard.get_future().get(), (Json{{"type", "sync_completed"}}));
  ASSERT_TRUE(shell_->wait_for_scripts(1));
  EXPECT_EQ(shell_->scripts()[0],
            R"(window.__vqHost&&window.__vqHost.emit("vq-event",{"type":"sync_completed"});)");
  auto bad = shell_->emit("vq event", Json::object());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "invalid event name `vq event`");
}

TEST_F(ShellTest, ClosingTheLastWindowEndsTheLoopUnlessTheHandlerPreventsIt) {
  std::vector<std::pair<RunEvent::Kind, std::optional<int>>> seen;
  std::promise<void> ready;
  on_event_ = [&](Shell&, RunEvent& e) {
    seen.emplace_back(e.kind, e.code);
    if (e.kind == RunEvent::Ready) ready.set_value();
    // A request without a code comes from closing the last window, while exit() supplies one. Only
    // the first kind is held back, so exit(3) can still end the loop.
    if (e.kind == RunEvent::ExitRequested && !e.code) e.prevent_exit = true;
  };
  start();
  ready.get_future().wait();
  shell_->user_closes("main");
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(loop_.joinable());
  // Preventing the exit keeps the loop going but does not bring the window back.
  EXPECT_TRUE(shell_->window_labels().empty());
  // Emitting with no window delivers nothing and fails nothing.
  EXPECT_TRUE(shell_->emit("vq-event", Json::object()));
  shell_->exit(3);
  EXPECT_EQ(finish(), 3);
  // Expected are Ready, a request without a code, a request with 3 and finally Exit with 3. The
  // last one is taken from the back, so other events may lie between.
  ASSERT_GE(seen.size(), 4u);
  EXPECT_EQ(seen[0].first, RunEvent::Ready);
  EXPECT_EQ(seen[1],
            (std::pair<RunEvent::Kind, std::optional<int>>{RunEvent::ExitRequested, std::nullopt}));
  EXPECT_EQ(seen[2], (std::pair<RunEvent::Kind, std::optional<int>>{RunEvent::ExitRequested, 3}));
  EXPECT_EQ(seen.back(), (std::pair<RunEvent::Kind, std::optional<int>>{RunEvent::Exit, 3}));
}

TEST_F(ShellTest, ClosingTheWindowEndsWithCodeZeroAndRestartIsReported) {
  start();
  shell_->user_closes("main");
  EXPECT_EQ(finish(), 0);
  EXPECT_FALSE(shell_->restart_requested());

  // Allowed because finish() has joined the first loop. The new shell starts with its own restart
  // flag.
  start();
  shell_->restart();
  EXPECT_EQ(finish(), Shell::kRestartCode);
  EXPECT_TRUE(shell_->restart_requested());
}

TEST_F(ShellTest, SetupHookRunsOnceAfterTheWindowAndItsFailureEndsTheLoop) {
  std::vector<std::string> labels_at_setup;
  int runs = 0;
  // Records which windows exist when the hook runs, then fails. The failure makes the run return
  // 1, and the recorded label shows that the window was created first.
  hook_ = [&](Shell& s) -> std::expected<void, std::string> {
    ++runs;
    labels_at_setup = s.window_labels();
    return std::unexpected(std::string("app data dir unavailable: no HOME"));
  };
  start();
  EXPECT_EQ(finish(), 1);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(labels_at_setup, std::vector<std::string>{"main"});
}

TEST_F(ShellTest, AWindowThatCannotBeCreatedEndsTheRun) {
  // Built by hand because the failure must be set before the run begins. The run stays on the
  // test's own thread, so there is no loop for TearDown to stop.
  shell_ = std::make_unique<HeadlessShell>(test_config());
  shell_->set_create_failure("no display");
  EXPECT_EQ(shell_->run(), 1);
}

TEST_F(ShellTest, LinksOpenOnlyForHttpAddressesAndLauncherFailuresComeBack) {
  start();
  EXPECT_EQ(envelope(call("shell:open_url", Json{{"url", "mailto:a@b.c"}})),
            bridge::error_envelope("refused to open mailto:a@b.c"));
  EXPECT_EQ(envelope(call("shell:open_url", Json{{"url", "https://app.velquor.in/"}})),
            bridge::ok_envelope(nullptr));
  // Only the https address got as far as the launcher; the mailto one was refused before it.
  EXPECT_EQ(shell_->launched(), std::vector<std::string>{"https://app.velquor.in/"});
  shell_->set_launch_failure("Operation not supported");
  // The launcher's own message is passed to the page unchanged.
  EXPECT_EQ(envelope(call("shell:open_url", Json{{"url", "https://velquor.in"}})),
            bridge::error_envelope("Operation not supported"));
  EXPECT_EQ(envelope(call("shell:open_url")),
            bridge::error_envelope("invalid args for shell:open_url: missing required key url"));
  // An unknown name with the shell: prefix gets the same answer as any other unknown command.
  EXPECT_EQ(envelope(call("shell:nothing")),
            bridge::error_envelope("Command shell:nothing not found"));
}

TEST_F(ShellTest, FileDialogAnswersPathsOrNull) {
  start();
  // This set is shared by the whole process, so it is emptied here and again at the end to keep
  // tests apart.
  support::PickedFiles::instance().clear();
  shell_->set_dialog_answer(std::vector<std::string>{"/home/u/a.pdf", "/home/u/b.png"});
  EXPECT_EQ(
      envelope(call(
          "shell:open_dialog",
          Json::parse(R"({"multiple":true,"filters":[{"name":"Docs","extensions":["pdf"]}]})"))),
      bridge::ok_envelope(Json::parse(R"(["/home/u/a.pdf","/home/u/b.png"])")));
  ASSERT_TRUE(shell_->last_dialog());
  EXPECT_TRUE(shell_->last_dialog()->multiple);
  EXPECT_EQ(shell_->last_dialog()->filters.at(0).extensions, std::vector<std::string>{"pdf"});
  // What the user chose, and only that, may be read for the page later.
  EXPECT_TRUE(support::PickedFiles::instance().contains("/home/u/a.pdf"));
  EXPECT_TRUE(support::PickedFiles::instance().contains("/home/u/b.png"));
  EXPECT_FALSE(support::PickedFiles::instance().contains("/home/u/c.pdf"));
  // A dialog that yields no files is a success with a null value, not an error.
  shell_->set_dialog_answer(std::nullopt);
  EXPECT_EQ(envelope(call("shell:open_dialog")), bridge::ok_envelope(nullptr));
  support::PickedFiles::instance().clear();
}

TEST_F(ShellTest, ManagedStateHoldsOneValuePerType) {
  start();
  EXPECT_EQ(shell_->state<std::string>(), nullptr);
  EXPECT_TRUE(shell_->manage(std::make_shared<std::string>("first")));
  // The type is the key, so a second string is turned down and the first stays in place.
  EXPECT_FALSE(shell_->manage(std::make_shared<std::string>("second")));
  EXPECT_EQ(*shell_->state<std::string>(), "first");
}

TEST_F(ShellTest, PresentingAMissingWindowDoesNothing) {
  start();
  shell_->present_window("main");
  shell_->present_window("nope");
  // Waiting for this reply lets the loop work through both requests before the count is read. Only
  // the existing window adds to it, giving 1.
  shell_->post(Json::object()).wait();
  EXPECT_EQ(shell_->presented(), 1);
}

}  // namespace
}  // namespace vq::platform
