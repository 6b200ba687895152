// URL encodings, media types, text helpers, status mappings and the multipart reader.

#include <gtest/gtest.h>

#include "adapters/cloud/cloud.hpp"
#include "adapters/cloud/internal.hpp"
#include "fake_cloud/multipart.hpp"
#include "support/fakes/uploads_gateway.hpp"
#include "support/http_client.hpp"
#include "support/text.hpp"

namespace vq::cloud {
namespace {

namespace http = support::http;
using ports::AuthError;
using ports::UploadsError;
using support::Json;

TEST(UrlHelpers, PathSegmentsCannotAddSegmentsQueriesOrClimb) {
  // A segment made only of dots has every dot escaped, while the dot in "x.pdf" stays. Other bytes
  // outside the unreserved set become %XX in upper case, so "é", two bytes in UTF-8, becomes two
  // escapes.
  const std::pair<std::string, std::string> cases[] = {
      {"123", "123"},       {"a-b_c.d~e", "a-b_c.d~e"}, {"a/b", "a%2Fb"},   {".", "%2E"},
      {"..", "%2E%2E"},     {"...", "%2E%2E%2E"},       {"x.pdf", "x.pdf"}, {"a?b#c", "a%3Fb%23c"},
      {"a b%", "a%20b%25"}, {"\xc3\xa9", "%C3%A9"},     {"", ""},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(http::encode_path_segment(in), out) << in;
    EXPECT_EQ(http::decode_path_segment(out), in) << out;  // decoding undoes the encoding
  }
}

TEST(UrlHelpers, PathSegmentsDecodeOnlyWhenWellFormed) {
  // Decoding gives nothing at all, rather than a partial text, when a % lacks two hex digits or
  // when an escape stands for NUL. A plus is an ordinary character in a path. "%25%32%30" turns
  // into "%20" and stops there; a second pass would make it a space.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"Velquor%20Setup%200.9.0.run", "Velquor Setup 0.9.0.run"},
      {"a%2bb%2Bc", "a+b+c"},
      {"plus+stays", "plus+stays"},
      {"100%", std::nullopt},
      {"a%2", std::nullopt},
      {"a%zzb", std::nullopt},
      {"nul%00byte", std::nullopt},
      {"%25%32%30", "%20"},  // decoded once
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(http::decode_path_segment(in), out) << in;
}

TEST(UrlHelpers, FormUrlencodingAndQueryPairs) {
  // The form rules differ from those for path segments: a space becomes "+" instead of "%20", and
  // "~" is escaped instead of kept.
  EXPECT_EQ(http::form_urlencode("a b&c=d/e*-._~"), "a+b%26c%3Dd%2Fe*-._%7E");
  // Without pairs no "?" is added, but a pair with an empty value keeps its name and "=".
  EXPECT_EQ(http::with_query("http://h/p", {}), "http://h/p");
  EXPECT_EQ(http::with_query("http://h/p", {{"term", ""}, {"per_page", "20"}}),
            "http://h/p?term=&per_page=20");
  // The path comes back still encoded: "%2F" is not turned into a slash, which would change the
  // number of segments.
  EXPECT_EQ(http::url_path("http://h:1/a/b%2Fc?x=1#f"), "/a/b%2Fc");
  EXPECT_EQ(http::url_path("/relative"), std::nullopt);
}

TEST(UrlHelpers, LoopbackHosts) {
  // The whole 127.x.y.z range counts, and the name is compared without regard to case.
  for (std::string h : {"127.0.0.1", "127.1.2.3", "localhost", "LOCALHOST", "[::1]"}) {
    EXPECT_TRUE(http::is_loopback_host(h)) << h;
  }
  // These defeat looser tests: a check for the prefix "127." would accept "127.0.0.1.evil.com",
  // and one that does not count the parts would accept "127.0.0".
  for (std::string h : {"128.0.0.1", "127.0.0.1.evil.com", "127.0.0", "10.0.0.1", "localhost.com",
                        "[::2]", "1270.0.0.1", ""}) {
    EXPECT_FALSE(http::is_loopback_host(h)) << h;
  }
}

TEST(MediaTypes, ValidAndInvalid) {
  for (std::string v : {"application/pdf", "text/csv; charset=utf-8", "image/png;q=\"a b\"",
                        "application/vnd.ms-excel"}) {
    EXPECT_TRUE(http::is_valid_media_type(v)) << v;
  }
  // A parameter needs a value and a quoted value needs its closing quote. The line break matters
  // most, since in a header it would begin another one.
  for (std::string v : {"", "pdf", "application/", "/pdf", "text/plain; charset", "a b/c",
                        "text/plain\r\nX: 1", "text/plain; q=\"open"}) {
    EXPECT_FALSE(http::is_valid_media_type(v)) << v;
  }
}

TEST(TextHelpers, UnicodeTrimAndLossyUtf8) {
  EXPECT_EQ(detail::trim_unicode_space("  Acme \t\n"), "Acme");
  // The trimmed characters are U+00A0, U+3000 and U+2028, each several bytes long, so trimming has
  // to work on whole characters.
  EXPECT_EQ(detail::trim_unicode_space("\xc2\xa0\xe3\x80\x80 Acme\xe2\x80\xa8"), "Acme");
  EXPECT_EQ(detail::trim_unicode_space("\xe3\x80\x80"), "");
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // \xa0 escape. The space between the letters stays: only the ends are trimmed.
  EXPECT_EQ(detail::trim_unicode_space("a\xc2\xa0"
                                       "b"),
            "a\xc2\xa0"
            "b");
  // The byte 0xff and the unfinished 0xc3 each become one U+FFFD.
  EXPECT_EQ(detail::utf8_lossy("ok\xff\xc3"), "ok\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(detail::utf8_lossy("\xc3\xa9"), "\xc3\xa9");
  const std::string kR = "\xEF\xBF\xBD";
  // Invalid input costs one replacement character per byte, not one per sequence: the cut E2 82
  // gives two and the surrogate ED A0 80 gives three. Decoding resumes right after, so the "A"
  // that follows is kept.
  const std::vector<std::pair<std::string, std::string>> lossy{
      {"", ""},
      {"\xf0\x9f\x98\x80 \xe2\x82\xac", "\xf0\x9f\x98\x80 \xe2\x82\xac"},  // kept whole
      {"\xe2\x82"
       "A",
       kR + kR + "A"},                          // cut sequence, then ASCII
      {"\xc0\x80", kR + kR},                    // overlong
      {"\xed\xa0\x80", kR + kR + kR},           // surrogate
      {"\xf5\x80\x80\x80", kR + kR + kR + kR},  // beyond U+10FFFF
      {"a\x80"
       "b",
       "a" + kR + "b"},  // lone continuation byte
  };
  for (const auto& [in, out] : lossy) EXPECT_EQ(support::lossy_utf8(in), out) << in;
}

TEST(StatusMapping, UploadsStatuses) {
  // 401 and 404 have kinds of their own and drop the server's message. The other 4xx rows are
  // rejections carrying the message, or a fixed text when the body is not an object with a string
  // "message". The rest, the unfollowed 302 included, count as network errors and fall back to
  // naming the status.
  const std::tuple<int, std::string, UploadsError> cases[] = {
      {401, R"({"message":"x"})", {UploadsError::Unauthenticated, ""}},
      {404, R"({"message":"gone"})", {UploadsError::NotFound, ""}},
      {422, R"({"message":"Quota exceeded"})", {UploadsError::Rejected, "Quota exceeded"}},
      {403, "<html>no</html>", {UploadsError::Rejected, "Request was rejected."}},
      {400, R"({"message":12})", {UploadsError::Rejected, "Request was rejected."}},
      {400, R"(["message"])", {UploadsError::Rejected, "Request was rejected."}},
      {500, R"({"message":"boom"})", {UploadsError::Network, "boom"}},
      {502, "", {UploadsError::Network, "server returned status 502"}},
      {302, "", {UploadsError::Network, "server returned status 302"}},
  };
  for (const auto& [status, body, expected] : cases) {
    EXPECT_EQ(map_uploads_status(status, body), expected) << status << " " << body;
  }
}

TEST(StatusMapping, AuthStatusesReadTheEnvelope) {
  // Builds a response that was read completely: no body_error is set, unlike in the last check
  // below.
  auto res = [](int status, std::string body) {
    http::HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
  };
  // In contrast to the uploads mapping, 404 is an ordinary rejection here and keeps its message.
  // The envelope is taken as a whole: when one part of it does not decode, a perfectly good
  // "message" beside it is lost too, and the fixed text is used.
  const std::tuple<int, std::string, AuthError> cases[] = {
      {401, R"({"message":"nope"})", {AuthError::Unauthenticated, ""}},
      {422, R"({"message":"Email is invalid"})", {AuthError::Rejected, "Email is invalid"}},
      {422, "<html/>", {AuthError::Rejected, "Request was rejected."}},
      {400, R"({"message":null})", {AuthError::Rejected, "Request was rejected."}},
      {400, "", {AuthError::Rejected, "Request was rejected."}},
      // The envelope does not decode: "data" without "access_token".
      {403,
       R"({"message":"m","data":{"user_id":1}})",
       {AuthError::Rejected, "Request was rejected."}},
      {403, R"({"message":"a","message":"b"})", {AuthError::Rejected, "Request was rejected."}},
      // Names repeated inside members the envelope skips are taken; in its session they are not.
      {422,
       R"({"errors":{"email":["x"],"email":["y"]},"message":"m"})",
       {AuthError::Rejected, "m"}},
      {422,
       R"({"message":"m","data":{"access_token":"T","extra":[{"k":1,"k":2}]}})",
       {AuthError::Rejected, "m"}},
      {422,
       R"({"message":"m","data":{"access_token":"T","user_id":1,"user_id":1}})",
       {AuthError::Rejected, "Request was rejected."}},
      {404, R"({"message":"not here"})", {AuthError::Rejected, "not here"}},
      {500, R"({"message":"down"})", {AuthError::Network, "down"}},
      {502, "", {AuthError::Network, "server returned status 502"}},
      {503, "oops", {AuthError::Network, "server returned status 503"}},
  };
  for (const auto& [status, body, expected] : cases) {
    EXPECT_EQ(auth_error_from_response(res(status, body)), expected) << status << " " << body;
  }
  // The body broke off in the middle of a string. The status had already arrived and still decides
  // the kind; the text falls back to the status.
  auto broken = res(500, R"({"message":"partial)");
  broken.body_error = http::HttpError{http::HttpError::Timeout, "timed out"};
  EXPECT_EQ(auth_error_from_response(broken),
            (AuthError{AuthError::Network, "server returned status 500"}));
}

TEST(DataRule, UnwrapsOnlyObjectsWithData) {
  EXPECT_EQ(unwrap_data(Json::parse(R"({"data":{"a":1},"message":"m"})")),
            Json::parse(R"({"a":1})"));
  // What counts is that "data" is present, not what it holds: a null is unwrapped to null.
  EXPECT_EQ(unwrap_data(Json::parse(R"({"data":null})")), Json(nullptr));
  EXPECT_EQ(unwrap_data(Json::parse(R"({"a":1})")), Json::parse(R"({"a":1})"));
  // Only the outermost value is looked at, so an array stays as it is even though its element has
  // "data".
  EXPECT_EQ(unwrap_data(Json::parse(R"([{"data":1}])")), Json::parse(R"([{"data":1}])"));
  EXPECT_EQ(unwrap_data(Json("data")), Json("data"));
}

TEST(ErrorTexts, DisplayAndDebug) {
  // display() shows a rejection's message bare, because it is the server's own wording, whereas
  // network and decoding errors get a prefix.
  EXPECT_EQ((AuthError{AuthError::Rejected, "Email is invalid"}).display(), "Email is invalid");
  EXPECT_EQ((AuthError{AuthError::Unauthenticated, ""}).display(), "authentication failed");
  EXPECT_EQ((AuthError{AuthError::Network, "x"}).display(), "network error: x");
  EXPECT_EQ((AuthError{AuthError::Decode, "y"}).display(), "response decoding failed: y");
  // debug() gives the kind's name with the message quoted and escaped; a kind without a message is
  // the name alone.
  EXPECT_EQ((AuthError{AuthError::Network, "a\"b"}).debug(), "Network(\"a\\\"b\")");
  EXPECT_EQ((AuthError{AuthError::Unauthenticated, ""}).debug(), "Unauthenticated");
  EXPECT_EQ((UploadsError{UploadsError::NotFound, ""}).debug(), "NotFound");
}

TEST(MultipartReader, ReadsPartsAndRefusesMalformedForms) {
  const std::string ct = "multipart/form-data; boundary=XyZ";
  // A blank line ends each part's headers. The line break before a delimiter belongs to the
  // delimiter, so the first body is "k1" without it.
  const std::string good =
      "--XyZ\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\nk1\r\n"
      "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a b.pdf\"\r\n"
      "Content-Type: application/pdf\r\n\r\n%PDF\r\n--XyZ--\r\n";
  auto parts = fake_cloud::parse_multipart(ct, good);
  ASSERT_TRUE(parts.has_value()) << parts.error();
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "key");
  EXPECT_EQ((*parts)[0].body, "k1");
  // A part that names no type reports none; no default is filled in.
  EXPECT_FALSE((*parts)[0].content_type.has_value());
  EXPECT_EQ((*parts)[1].file_name, "a b.pdf");
  EXPECT_EQ((*parts)[1].content_type, "application/pdf");
  EXPECT_EQ((*parts)[1].body, "%PDF");
  // The closing delimiter "--XyZ--" and its line break are 9 bytes, so the second form is the good
  // one without its end. The others have a foreign boundary, no Content-Disposition, a disposition
  // other than form-data, and bytes after the end.
  for (const std::string& bad : std::vector<std::string>{
           "--Other\r\n", good.substr(0, good.size() - 9),
           "--XyZ\r\nContent-Type: text/plain\r\n\r\nx\r\n--XyZ--",
           "--XyZ\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\nx\r\n--XyZ--",
           good + "junk"}) {
    EXPECT_FALSE(fake_cloud::parse_multipart(ct, bad).has_value()) << bad;
  }
  // The good body again: here it is the content type alone that makes the reader refuse.
  EXPECT_FALSE(fake_cloud::parse_multipart("application/json", good).has_value());
}

// The port's default bodies, run over the scripted fake.
TEST(UploadsPortDefaults, BulkDestroyDeletesInOrderAndStopsAtTheFirstFailure) {
  test::FakeUploadsGateway g;
  // Lets the port's own bulk_destroy run on the fake. It calls delete_upload on the same object,
  // whose recorded calls then show what it did.
  g.on.bulk_destroy.uses_port_default();
  g.on.delete_upload.returns({});
  ASSERT_TRUE(g.bulk_destroy("t", 1, {7, -3}).has_value());
  // The upload id is the third argument of delete_upload and is passed as text, so 7 and -3 are
  // recorded as "7" and "-3".
  auto ids = [](const test::FakeUploadsGateway& fake) {
    std::vector<std::string> out;
    for (const auto& call : fake.on.delete_upload.arguments()) out.push_back(std::get<2>(call));
    return out;
  };
  EXPECT_EQ(ids(g), (std::vector<std::string>{"7", "-3"}));
  test::FakeUploadsGateway failing;
  failing.on.bulk_destroy.uses_port_default();
  failing.on.delete_upload.returns(std::unexpected(UploadsError{UploadsError::NotFound, ""}));
  auto r = failing.bulk_destroy("t", 1, {7, -3});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, UploadsError::NotFound);
  // The first deletion failed, so -3 was never tried, and the caller got that deletion's own
  // error.
  EXPECT_EQ(ids(failing), (std::vector<std::string>{"7"}));
}

TEST(UploadsPortDefaults, StreamingFallsBackToThePlainUploadAndSetClientIsRefused) {
  test::FakeUploadsGateway g;
  g.on.upload_to_presigned_streaming.uses_port_default();
  g.on.set_invoice_client.uses_port_default();
  std::vector<std::string> uploaded;
  // Records what reaches the plain upload: target URL, file name, number of bytes and type.
  g.on.upload_to_presigned.answers(
      [&](const ports::PresignedPost& target, const std::string& name,
          const std::vector<std::uint8_t>& bytes,
          const std::string& type) -> std::expected<void, UploadsError> {
        uploaded.push_back(target.url + "|" + name + "|" + std::to_string(bytes.size()) + "|" +
                           type);
        return {};
      });
  int calls = 0;
  ASSERT_TRUE(g.upload_to_presigned_streaming({.url = "u"}, "f.pdf", {1, 2}, "application/pdf",
                                              [&](std::uint64_t, std::uint64_t) { ++calls; })
                  .has_value());
  EXPECT_EQ(uploaded, (std::vector<std::string>{"u|f.pdf|2|application/pdf"}));
  // The default hands the bytes over in one call and never reports progress, so a caller cannot
  // count on the callback being run.
  EXPECT_EQ(calls, 0);
  auto r = g.set_invoice_client("t", 1, "3", "X", std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (UploadsError{UploadsError::Rejected,
                                     "set_invoice_client is not supported by this gateway"}));
}

}  // namespace
}  // namespace vq::cloud
