/*
 * Checks the path of a log event: directive text becomes a filter, the filter gates the macros and
 * spans, and a passing event becomes one line of JSON. Tests of pure formatting call format_line
 * directly, while the others record through LogCapture and read the parsed events back. The
 * installed filter and the environment are shared by the whole process, so the initialisation test
 * restores both. One test writes to standard output in a child process, because it closes the
 * reader of that stream. The last group checks the secret scanner itself, since a scanner that
 * misses an escaped secret would let other tests pass wrongly.
 */
#include "support/log.hpp"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "support/common/log_capture.hpp"
#include "support/json.hpp"
#include "support/text.hpp"

namespace vq::support::log {
namespace {

using vq::test::LogCapture;

// One row of the table: the directive text, an event's level and target, and whether that event
// must get through.
struct FilterCase {
  const char* env;  // nullptr: unset
  Level level;
  const char* target;
  bool passes;
};

// The text goes straight to filter_from_env_value, so no row has to change the environment. In
// "info,vq_=debug,vq_adapter_tally=warn", the target vq_adapter_tally::client matches both
// prefixes; the 16-character one beats the 3-character one, so its level is warn and an Info event
// is refused, whatever the order of the directives.
TEST(LogFilter, DirectiveTable) {
  const FilterCase cases[] = {
      // unset: the default filter
      {nullptr, Level::Info, "hyper::client", true},
      {nullptr, Level::Debug, "vq_application::push", true},
      {nullptr, Level::Debug, "velquor_desktop_lib::updates", true},
      {nullptr, Level::Debug, "hyper::client", false},
      {nullptr, Level::Trace, "vq_application::push", false},
      // a bare level covers every target, the program's own included
      {"warn", Level::Info, "vq_application::push", false},
      {"warn", Level::Warn, "vq_application::push", true},
      {"warn", Level::Error, "other", true},
      {"WARN", Level::Info, "other", false},
      // one bad directive: the default applies as a whole (not "warn" in part)
      {"warn,vq_=bogus", Level::Info, "other", true},
      {"warn,vq_=bogus", Level::Debug, "vq_application::push", true},
      {"trace,=debug", Level::Trace, "vq_x", false},
      {"chatty", Level::Info, "other", true},
      {"warn,\xff=debug", Level::Info, "other", true},  // not UTF-8
      {"vq_=loud", Level::Debug, "vq_x", true},
      // the longest matching target decides
      {"info,vq_=debug,vq_adapter_tally=warn", Level::Info, "vq_adapter_tally::client", false},
      {"info,vq_=debug,vq_adapter_tally=warn", Level::Debug, "vq_application::commands", true},
      {"vq_adapter_tally=warn,info,vq_=trace", Level::Trace, "vq_adapter_cloud", true},
      // nothing matches: off
      {"vq_=debug", Level::Error, "other", false},
      {"off", Level::Error, "vq_x", false},
      {"debug,vq_=off", Level::Error, "vq_x", false},
      {" info , vq_ = trace ", Level::Trace, "vq_x", true},
      {"", Level::Info, "other", true},
      {",", Level::Debug, "vq_x", true},
  };
  for (const auto& c : cases) {
    const auto filter = filter_from_env_value(c.env);
    EXPECT_EQ(filter_allows(filter, c.level, c.target), c.passes)
        << "VELQUOR_LOG=" << (c.env ? c.env : "(unset)") << " level " << level_name(c.level)
        << " target " << c.target;
  }
}

TEST(LogFilter, InitLoggingReadsTheVariableOnceAndKeepsTheFirstReceiver) {
  // The filter outlives this test, so the one in force is kept here and put back at the end.
  const auto previous = get_filter();
  const char* saved = std::getenv("VELQUOR_LOG");
  // The value is copied before the first setenv, which may invalidate the pointer from getenv.
  // After that, saved only tells whether the variable was set.
  const std::string saved_value = saved ? saved : "";
  ::setenv("VELQUOR_LOG", "error,vq_keep=trace", 1);
  init_logging();
  ::setenv("VELQUOR_LOG", "trace", 1);
  init_logging();  // ignored: a receiver is installed already
  const auto installed = get_filter();
  // The two texts disagree on a Warn event for vq_application::push: "error,vq_keep=trace" refuses
  // it and "trace" would let it through. The refusal therefore shows that the second call changed
  // nothing.
  EXPECT_TRUE(filter_allows(installed, Level::Trace, "vq_keep::x"));
  EXPECT_FALSE(filter_allows(installed, Level::Warn, "vq_application::push"));
  EXPECT_TRUE(level_possible(Level::Trace));  // the pre-check follows the installed filter
  if (saved) {
    ::setenv("VELQUOR_LOG", saved_value.c_str(), 1);
  } else {
    ::unsetenv("VELQUOR_LOG");
  }
  set_filter(previous);
}

// The most verbose directive is debug, so the pre-check can rule out Trace without knowing a
// target. Info on vq_quiet falls to the bare warn and is dropped, while Debug on vq_loud::x passes
// through its own directive.
TEST(LogFilter, InstalledFilterGatesTheMacros) {
  LogCapture capture("warn,vq_loud=debug");
  EXPECT_FALSE(level_possible(Level::Trace));
  VQ_INFO("vq_quiet", "dropped");
  VQ_DEBUG("vq_loud::x", "kept");
  VQ_WARN("vq_quiet", "kept too");
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["fields"]["message"], "kept");
  EXPECT_EQ(events[1]["fields"]["message"], "kept too");
}

// The macros must test the filter before they build the field list; an ordinary function call
// would run costly() first. Fields therefore must not carry side effects the program relies on, as
// they vanish when the level is off.
TEST(LogFilter, DisabledEventDoesNotEvaluateItsFields) {
  LogCapture capture("error");
  int evaluated = 0;
  auto costly = [&] {
    ++evaluated;
    return std::string("x");
  };
  VQ_INFO("vq_x", "dropped", {"value", costly()});
  EXPECT_EQ(evaluated, 0);
  VQ_ERROR("vq_x", "kept", {"value", costly()});
  EXPECT_EQ(evaluated, 1);
}

// The whole line is compared, so member order, escaping and the final newline are all fixed. The
// message leads the fields and the others keep the caller's order. The time is passed in, and its
// 5 ms come out as six digits, .005000.
TEST(LogLine, ShapeAndMemberOrder) {
  const auto when = std::chrono::sys_days{std::chrono::year{2026} / 6 / 5} +
                    std::chrono::hours{14} + std::chrono::minutes{22} + std::chrono::seconds{3} +
                    std::chrono::milliseconds{5};
  // An empty optional keeps its member and is written as the string "null", not as a JSON null.
  std::optional<std::int64_t> none;
  const std::string line =
      format_line(when, Level::Warn, "vq_adapter_tally::client", "tally request failed",
                  {{"status", 503},
                   {"elapsed_ms", std::uint64_t{12}},
                   {"ok", false},
                   {"ratio", 0.5},
                   {"error", "bad \"gateway\"\n"},
                   {"company_id", none},
                   {"session_id", *Uuid::parse("0190f3a2-7b1c-7d2e-8f30-4a5b6c7d8e9f")}});
  EXPECT_EQ(line,
            "{\"timestamp\":\"2026-06-05T14:22:03.005000Z\",\"level\":\"WARN\",\"fields\":{"
            "\"message\":\"tally request failed\",\"status\":503,\"elapsed_ms\":12,\"ok\":false,"
            "\"ratio\":0.5,\"error\":\"bad \\\"gateway\\\"\\n\",\"company_id\":\"null\","
            "\"session_id\":\"0190f3a2-7b1c-7d2e-8f30-4a5b6c7d8e9f\"},"
            "\"target\":\"vq_adapter_tally::client\"}\n");
}

TEST(LogLine, InvalidUtf8StaysValidJson) {
  const std::string line =
      format_line(std::chrono::system_clock::now(), Level::Info, "vq_x", "m", {{"raw", "a\xff"}});
  // The strict parser gets the line without its final newline. The stray byte 0xff must come back
  // as U+FFFD, which is ef bf bd in UTF-8.
  auto parsed = parse_json_strict(std::string_view(line).substr(0, line.size() - 1));
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ((*parsed)["fields"]["raw"], "a\xef\xbf\xbd");
}

// Each block ends a span's lifetime, so the events before, inside and after show the stack growing
// to two and shrinking again. "span" holds the innermost one and "spans" runs from the outermost
// inwards.
TEST(LogSpan, InnermostAndStackOnlyInsideSpans) {
  LogCapture capture;
  VQ_INFO("vq_x", "before");
  {
    Span outer(Level::Info, "vq_application::commands::tally", "tally_push_start");
    VQ_INFO("vq_x", "one span");
    {
      Span inner(Level::Debug, "vq_application::push", "pull", {{"company", "Acme"}, {"n", 2}});
      VQ_INFO("vq_x", "two spans");
    }
    VQ_INFO("vq_x", "one again");
  }
  VQ_INFO("vq_x", "after");
  const auto e = capture.events();
  ASSERT_EQ(e.size(), 5u);
  EXPECT_FALSE(e[0].contains("span"));
  EXPECT_FALSE(e[0].contains("spans"));
  EXPECT_EQ(e[1]["span"].dump(), R"({"name":"tally_push_start"})");
  EXPECT_EQ(e[1]["spans"].dump(), R"([{"name":"tally_push_start"}])");
  // A span's own fields come first and its name last.
  EXPECT_EQ(e[2]["span"].dump(), R"({"company":"Acme","n":2,"name":"pull"})");
  EXPECT_EQ(e[2]["spans"].size(), 2u);
  EXPECT_EQ(e[2]["spans"][0]["name"], "tally_push_start");
  EXPECT_EQ(e[3]["spans"].size(), 1u);
  EXPECT_FALSE(e[4].contains("span"));
  // Member order of an event inside a span.
  std::vector<std::string> keys;
  for (auto it = e[1].begin(); it != e[1].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"timestamp", "level", "fields", "target", "span", "spans"}));
}

TEST(LogSpan, FieldsNamedLikeTheLinesOwnMembersAreRenamed) {
  // A span field "name" (tally_connect records one) or an event field "message" would otherwise
  // appear twice in one object.
  LogCapture capture;
  Span span(Level::Info, "vq_x", "tally_connect", {{"name", "Acme"}, {"company_id", 7}});
  VQ_INFO("vq_x", "m", {"message", "inner"});
  const auto e = capture.events();  // strictly parsed: a duplicate member would drop the line
  ASSERT_EQ(e.size(), 1u);
  // A renamed field keeps its place in the list; only the line's own member holds the plain name.
  EXPECT_EQ(e[0]["span"].dump(), R"({"name_field":"Acme","company_id":7,"name":"tally_connect"})");
  EXPECT_EQ(e[0]["fields"].dump(), R"({"message":"m","message_field":"inner"})");
}

// The main thread's span is still open while the other thread logs, yet the event carries none:
// work handed to a thread does not inherit its caller's spans. The join makes sure the event is
// recorded before it is read.
TEST(LogSpan, SpansBelongToTheirThread) {
  LogCapture capture;
  Span span(Level::Info, "vq_x", "main_thread_span");
  std::thread([] { VQ_INFO("vq_x", "other thread"); }).join();
  const auto e = capture.with_message("other thread");
  ASSERT_EQ(e.size(), 1u);
  EXPECT_FALSE(e[0].contains("span"));
}

// A span is filtered by its own level and target. Once refused it stays out of later events, even
// those that pass the filter themselves.
TEST(LogSpan, FilteredSpanIsInert) {
  LogCapture capture("info");
  Span span(Level::Debug, "other", "hidden");
  EXPECT_FALSE(span.active());
  VQ_INFO("other", "visible");
  const auto e = capture.events();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_FALSE(e[0].contains("span"));
}

TEST(LogLine, NoColorChangesNothing) {
  // Both lines share one time, so only the environment could make them differ.
  const auto when = std::chrono::system_clock::now();
  ::unsetenv("NO_COLOR");
  const auto a = format_line(when, Level::Error, "vq_x", "m", {});
  ::setenv("NO_COLOR", "1", 1);
  const auto b = format_line(when, Level::Error, "vq_x", "m", {});
  ::unsetenv("NO_COLOR");
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.find('\x1b'), std::string::npos);
}

// Standard output can be a pipe whose reader has gone (the launcher ended, a `| head` finished):
// each writer to it loses its line and the process goes on, with no SIGPIPE left pending to strike
// later.
TEST(LogLine, AClosedPipeOnStandardOutputLosesTheLineNotTheProgram) {
  // The threadsafe style runs the binary again for the child instead of continuing from a bare
  // fork, which is unreliable once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Writer {
    const char* name;
    void (*write)();
  };
  const Writer writers[] = {
      {"event log", [] { emit(Level::Error, "vq_x", "into a closed pipe", {}); }},
      {"file log's standard-output line",
       [] { write_stdout("[vq_x][ERROR] into a closed pipe\n"); }},
  };
  for (const auto& w : writers) {
    // The child restores the default SIGPIPE action, so an unguarded write would kill it. Closing
    // the read end makes each write fail, and the second write shows that the first left the
    // writer usable. Exit code 2 means the setup failed, 3 that a blocked SIGPIPE is still
    // pending, and 0 that the line was simply lost; death by signal fails the check as well.
    EXPECT_EXIT(
        {
          set_line_sink({});
          std::signal(SIGPIPE, SIG_DFL);
          int fds[2];
          if (::pipe(fds) != 0) std::_Exit(2);
          ::close(fds[0]);
          if (::dup2(fds[1], STDOUT_FILENO) < 0) std::_Exit(2);
          w.write();
          w.write();
          sigset_t pending;
          sigemptyset(&pending);
          sigpending(&pending);
          std::_Exit(sigismember(&pending, SIGPIPE) == 1 ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), "")
        << w.name;
  }
}

// EXPECT_NONFATAL_FAILURE passes only if the scan reports exactly one failure containing the given
// text. The secret p"w stands in the line as p\"w, so a search for the raw form alone would miss
// it.
TEST(SecretScan, FlagsSecretsInRawAndEscapedForm) {
  const std::vector<std::string> lines = {R"({"fields":{"message":"sign in","email":"a@b.in"}})",
                                          R"({"fields":{"message":"x","pw":"p\"w"}})"};
  vq::test::expect_no_secret(lines, {"hunter2", ""});
  EXPECT_NONFATAL_FAILURE(vq::test::expect_no_secret(lines, {"a@b.in"}), "a@b.in");
  EXPECT_NONFATAL_FAILURE(vq::test::expect_no_secret(lines, {"p\"w"}), "secret");
}

TEST(SecretScan, FindsASecretInsideADebugFormField) {
  // A value's debug form quotes the secret once more before the line escapes it again.
  LogCapture capture;
  // The quote and the backslash change at each escaping: pa"ss\word is pa\"ss\\word in the debug
  // form and pa\\\"ss\\\\word in the finished line.
  const std::string secret = "pa\"ss\\word";
  VQ_INFO("vq_x", "refused", {"error", "Rejected(" + debug_quoted(secret) + ")"});
  EXPECT_NONFATAL_FAILURE(vq::test::expect_no_secret(capture.lines(), {secret}), "secret");
}

// A capture without a filter must record even Trace from a foreign target, which the default
// filter drops. Otherwise a scan could pass just because the leaking line was never seen.
TEST(SecretScan, CaptureSeesEveryLevel) {
  LogCapture capture;
  VQ_TRACE("outside_target", "token", {"value", "tok-123"});
  EXPECT_NONFATAL_FAILURE(vq::test::expect_no_secret(capture.lines(), {"tok-123"}), "tok-123");
}

}  // namespace
}  // namespace vq::support::log
