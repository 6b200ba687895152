// The wire forms of the command bridge.

#include "platform/bridge.hpp"

#include <gtest/gtest.h>

namespace vq::platform::bridge {
namespace {

using support::Json;

// Checks the bridge's text and JSON functions on literal input, with no shell or window running. A
// page message becomes a command name with either a JSON or a bytes payload, or else an error
// text. Replies go back as envelopes, while events and channel messages become script text for the
// page to run. The remaining tests cover the checks on event names, links, dialog options and
// base64.
TEST(BridgeMessage, ReadsArgsBytesAndEmptyCalls) {
  auto call =
      read_page_call(Json::parse(R"({"cmd":"tally_connect","args":{"name":"A","companyId":7}})"));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->command, "tally_connect");
  EXPECT_EQ(std::get<Json>(call->payload), Json::parse(R"({"name":"A","companyId":7})"));

  auto bytes = read_page_call(Json::parse(R"({"cmd":"x_bytes","bytes":"AAEC/w=="})"));
  ASSERT_TRUE(bytes);
  // The explicit length is needed because the first byte is zero and would otherwise end the
  // string.
  EXPECT_EQ(std::get<support::BytesPayload>(bytes->payload).bytes,
            std::string("\x00\x01\x02\xff", 4));

  auto bare = read_page_call(Json::parse(R"({"cmd":"app_info"})"));
  ASSERT_TRUE(bare);
  // A call with neither args nor bytes gets an empty object, not null, so a handler can look up
  // keys in it directly.
  EXPECT_EQ(std::get<Json>(bare->payload), Json::object());
}

TEST(BridgeMessage, RefusesWhatIsNotOfTheContractsForm) {
  // A missing, empty or non-text cmd gives one and the same error. In the last case the mere
  // presence of both keys is refused, even though the empty bytes text would be valid alone.
  const std::pair<const char*, const char*> cases[] = {
      {R"("app_info")", "message must be an object"},
      {R"([1,2])", "message must be an object"},
      {R"({"args":{}})", "message needs a command name in `cmd`"},
      {R"({"cmd":""})", "message needs a command name in `cmd`"},
      {R"({"cmd":5})", "message needs a command name in `cmd`"},
      {R"({"cmd":"a","args":[1]})", "`args` of a must be an object"},
      {R"({"cmd":"a","args":"x"})", "`args` of a must be an object"},
      {R"({"cmd":"a","bytes":12})", "`bytes` of a must be base64 text"},
      {R"({"cmd":"a","bytes":"**"})", "`bytes` of a is not base64"},
      {R"({"cmd":"a","args":{},"bytes":""})", "message for a carries both `args` and `bytes`"},
  };
  for (const auto& [text, error] : cases) {
    auto call = read_page_call(Json::parse(text));
    ASSERT_FALSE(call) << text;
    EXPECT_EQ(call.error(), error) << text;
  }
}

TEST(BridgeMessage, EnvelopesAndNotFoundText) {
  // Comparing the dumped text also fixes the key order: "ok" comes first, although "error" would
  // sort before it.
  EXPECT_EQ(ok_envelope(Json::parse(R"({"a":1})")).dump(), R"({"ok":true,"value":{"a":1}})");
  EXPECT_EQ(error_envelope("e").dump(), R"({"ok":false,"error":"e"})");
  EXPECT_EQ(command_not_found("tally_Connect"), "Command tally_Connect not found");
}

TEST(BridgeChannels, FindsChannelObjectsAtAnyDepthOnly) {
  // An id counts only if it is a positive integer and the sole key of its object. So 3 and 9 are
  // found, while -1, 0, the text "4" and the object with an extra key are passed over.
  auto ids = channel_ids(Json::parse(
      R"({"path":"/x","onProgress":{"__vqChannel":3},"list":[{"deep":{"__vqChannel":9}}],
          "neg":{"__vqChannel":-1},"zero":{"__vqChannel":0},"text":{"__vqChannel":"4"},
          "extra":{"__vqChannel":5,"other":1}})"));
  EXPECT_EQ(ids, (std::set<std::int64_t>{3, 9}));
}

TEST(BridgeScripts, EscapeEverythingThatCouldEndTheScript) {
  Json payload = Json::object();
  // The text holds U+2028, which older JavaScript treats as a line end inside a string literal,
  // along with a closing script tag, both quotes and a two-byte letter.
  payload["text"] = "\xe2\x80\xa8</script>\"'\xc3\xa9";
  // These bytes are not valid UTF-8, and building the script must still succeed.
  payload["bad"] = std::string("\xff\xfe");
  std::string script = emit_script("vq-event", payload);
  EXPECT_EQ(script.find("\xe2\x80\xa8"), std::string::npos);
  // The unsigned type matters: where plain char is signed, bytes from 0x80 up would be negative
  // and pass this check.
  for (unsigned char c : script) EXPECT_LT(c, 0x80) << script;
  // The leading test of window.__vqHost makes the script do nothing on a page that lacks that
  // object.
  EXPECT_TRUE(
      script.starts_with(R"(window.__vqHost&&window.__vqHost.emit("vq-event",{"text":"\u2028)"))
      << script;
  EXPECT_EQ(channel_script(7, Json::parse(R"({"sent":1,"total":2})")),
            R"(window.__vqHost&&window.__vqHost.channel(7,{"sent":1,"total":2});)");
}

TEST(BridgeEvents, EventNames) {
  EXPECT_TRUE(valid_event_name("vq-event"));
  EXPECT_TRUE(valid_event_name("vq-update-available"));
  EXPECT_TRUE(valid_event_name("a/b:c_d"));
  EXPECT_FALSE(valid_event_name(""));
  EXPECT_FALSE(valid_event_name("vq event"));
  // The name is placed between double quotes in the emitted script, so one containing a quote
  // could close the literal and add code of its own.
  EXPECT_FALSE(valid_event_name("x\");alert(1);//"));
}

TEST(BridgeLinks, OnlyHttpAndHttpsAddressesAreOpened) {
  const std::pair<const char*, bool> cases[] = {
      {"https://app.velquor.in/companies", true},
      {"http://example.com", true},
      {"https://x", true},
      {"https://", false},
      {"mailto:someone@example.com", false},
      {"file:///etc/passwd", false},
      {"velquor", false},
      {"javascript:alert(1)", false},
      {" https://example.com", false},
      {"HTTPS://example.com", false},
      {"https://example.com\nfile:///etc/passwd", false},
      {"ftp://example.com", false},
      {"https://example.com/\tx", false},
      {"https://example.com/\x7f", false},
  };
  for (const auto& [url, allowed] : cases)
    EXPECT_EQ(url_allowed("https?://.+", url), allowed) << url;
  // Only the configuration's pattern is known.
  EXPECT_FALSE(url_allowed("mailto:.+", "mailto:someone@example.com"));
}

// A link the page makes as long as it likes is checked without recursion (a 30 KB link used to
// exhaust the main thread's stack).
TEST(BridgeLinks, AVeryLongLinkIsCheckedWithoutExhaustingTheStack) {
  // This is 4,194,304 characters. The second check puts the newline at the very end, so the
  // refusal depends on reading the whole address.
  const std::string path(4 * 1024 * 1024, 'a');
  EXPECT_TRUE(url_allowed("https?://.+", "https://example.com/" + path));
  EXPECT_FALSE(url_allowed("https?://.+", "https://example.com/" + path + "\n"));
}

TEST(BridgeDialog, ReadsOptionsAndRefusesGlobs) {
  auto options = read_open_dialog_args(Json::parse(
      R"({"multiple":true,"filters":[{"name":"Documents","extensions":["pdf","PNG","xlsx"]}]})"));
  ASSERT_TRUE(options);
  EXPECT_TRUE(options->multiple);
  ASSERT_EQ(options->filters.size(), 1u);
  EXPECT_EQ(options->filters[0].name, "Documents");
  // Extensions keep the case in which the page sent them.
  EXPECT_EQ(options->filters[0].extensions, (std::vector<std::string>{"pdf", "PNG", "xlsx"}));

  auto defaults = read_open_dialog_args(Json::object());
  ASSERT_TRUE(defaults);
  EXPECT_FALSE(defaults->multiple);
  EXPECT_TRUE(defaults->filters.empty());

  // Beyond wrong types, an extension that is empty, a wildcard or contains path parts is refused.
  for (const char* bad :
       {R"({"multiple":"yes"})", R"({"filters":{}})", R"({"filters":[{"name":1}]})",
        R"({"filters":[{"name":"a","extensions":["*"]}]})",
        R"({"filters":[{"name":"a","extensions":["../x/y"]}]})",
        R"({"filters":[{"name":"a","extensions":[""]}]})"}) {
    auto r = read_open_dialog_args(Json::parse(bad));
    EXPECT_FALSE(r) << bad;
    // The check above does not stop the test, and error() may only be read when there is no value.
    if (!r) {
      EXPECT_TRUE(r.error().starts_with("invalid args for shell:open_dialog: ")) << r.error();
    }
  }
  EXPECT_EQ(read_open_url_args(Json::object()).error(),
            "invalid args for shell:open_url: missing required key url");
}

// The page sends raw bytes as standard base64, padded or not; anything but the one canonical
// encoding of a byte string is refused.
TEST(BridgeBase64, StandardAlphabetWithOrWithoutPadding) {
  // "hello" leaves two bytes in its last group and "hell" leaves one, which covers both padding
  // lengths. The last entry uses the two characters, "/" and "+", in which the standard alphabet
  // differs from the URL one.
  const std::pair<const char*, const char*> decoded[] = {
      {"aGVsbG8=", "hello"}, {"aGVsbG8", "hello"}, {"", ""},
      {"aGVsbA==", "hell"},  {"aGVsbA", "hell"},   {"/+8=", "\xff\xef"},
  };
  for (const auto& [text, bytes] : decoded) {
    Json message = Json::object();
    message["cmd"] = "x_bytes";
    message["bytes"] = text;
    auto call = read_page_call(message);
    ASSERT_TRUE(call) << text << ": " << call.error();
    EXPECT_EQ(std::get<support::BytesPayload>(call->payload).bytes, bytes) << text;
  }
  // The last four are non-canonical forms: an extra "=", padding that does not fill the last
  // group, and unused low bits that are not zero.
  for (const char* text :
       {"aGVs bG8=", "a", "aGVs-G8=", "aG=VsbG8", "aGVsbG8==", "aGVsbA=", "aGVsbG9=", "aGVsbB"}) {
    // A lone "a" carries 6 bits, too few for a byte. "aGVsbG9=" differs from the valid "aGVsbG8="
    // only in the unused bits: 8 stands for 111100 and 9 for 111101, and the last two bits must be
    // zero.
    Json message = Json::object();
    message["cmd"] = "x_bytes";
    message["bytes"] = text;
    auto call = read_page_call(message);
    ASSERT_FALSE(call) << text;
    EXPECT_EQ(call.error(), "`bytes` of x_bytes is not base64") << text;
  }
}

}  // namespace
}  // namespace vq::platform::bridge
