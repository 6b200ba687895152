// The HTTP client over real loopback HTTP: scheme and host rules, header checks, bodies, streamed
// multipart uploads with their progress, time limits and the request log line.

#include "support/http_client.hpp"

#include <gtest/gtest.h>

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <numeric>
#include <thread>

#include "fake_cloud/fake_cloud.hpp"
#include "support/common/log_capture.hpp"

namespace vq::support::http {
namespace {

using fake_cloud::FakeCloud;
using fake_cloud::Reply;
using namespace std::chrono_literals;

// The tests find log lines by these texts: `message` when a response head arrived, whatever its
// status, and `failure_message` when none did.
constexpr RequestLog kLog{.target = "vq_adapter_cloud",
                          .message = "cloud API request",
                          .failure_message = "cloud API request failed"};

// Ten seconds is ample on loopback; tests about time limits pass a shorter one.
std::shared_ptr<HttpClient> make(bool https_only, std::chrono::milliseconds timeout = 10s) {
  auto c = HttpClient::create(
      {.timeout = timeout, .user_agent = "Velquor-Desktop/0.8.1", .https_only = https_only});
  EXPECT_TRUE(c.has_value());
  return *c;
}

TEST(HttpClient, RefusesPlainHttpWhenHttpsOnlyAndToHostsOffLoopback) {
  FakeCloud fake;
  vq::test::LogCapture logs;
  // The first case is refused only because of https_only, as the fake would answer it. The others
  // have it off and fail on the host or the scheme. The kind is Refused and not Connect, since the
  // client decides before it tries to connect.
  struct Case {
    bool https_only;
    std::string url;
  } cases[] = {
      {true, fake.api_base() + "/api/v1/x"},
      {false, "http://192.0.2.10:9/api/v1/x"},
      {false, "http://example.invalid/x"},
      {false, "ftp://127.0.0.1/x"},
  };
  for (const auto& c : cases) {
    auto res = make(c.https_only)->send_logged(HttpRequest{.url = c.url}, kLog);
    ASSERT_FALSE(res.has_value()) << c.url;
    EXPECT_EQ(res.error().kind, HttpError::Refused) << c.url;
  }
  // A URL without a host does not even parse as a request.
  auto file = make(false)->send(HttpRequest{.url = "file:///etc/passwd"});
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error().kind, HttpError::InvalidRequest);
  // The fake was listening all along, so an empty list shows that the first URL was refused
  // without a request being sent.
  EXPECT_TRUE(fake.requests().empty());
  // A refusal is a transport failure of the request log: one WARN line each.
  EXPECT_EQ(logs.with_message("cloud API request failed").size(), std::size(cases));
}

TEST(HttpClient, PlainHttpToLoopbackIsAllowedWithoutHttpsOnly) {
  FakeCloud fake;
  fake.route("GET", "/api/v1/ping", Reply::json(200, {{"ok", true}}));
  // Both the address and the name must pass the loopback rule.
  for (std::string host : {"127.0.0.1", "localhost"}) {
    const std::string url =
        "http://" + host + ":" + std::to_string(fake.api_port()) + "/api/v1/ping";
    auto res = make(false)->send(HttpRequest{.url = url});
    ASSERT_TRUE(res.has_value()) << host << ": " << res.error().message;
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, R"({"ok":true})");
  }
}

TEST(HttpClient, SchemeTestIgnoresCase) {
  EXPECT_TRUE(is_https_url("https://api.velquor.in"));
  EXPECT_TRUE(is_https_url("HTTPS://api.velquor.in"));
  EXPECT_TRUE(is_https_url("HtTpS://x"));
  EXPECT_FALSE(is_https_url("http://127.0.0.1"));
  EXPECT_FALSE(is_https_url("https:/x"));
  EXPECT_FALSE(is_https_url(""));
}

TEST(HttpClient, HeaderWithControlCharactersIsNotSentNorLogged) {
  FakeCloud fake;
  vq::test::LogCapture logs;
  const std::string secret = "abc\r\nX-Injected: 1";
  // A line break, a NUL and a DEL are each refused, also without a complete CR LF pair. The NUL
  // case passes its length, because the literal would otherwise end at the NUL.
  for (const std::string& bad :
       {secret, std::string("a\nb"), std::string("a\0b", 3), std::string("a\x7f")}) {
    HttpRequest req{.url = fake.api_base() + "/api/v1/x"};
    req.bearer(bad);
    auto res = make(false)->send_logged(req, kLog);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().kind, HttpError::InvalidRequest);
    EXPECT_EQ(res.error().message.find("abc"), std::string::npos);  // the value stays out
  }
  // Header names go through the check as well, not only values.
  HttpRequest bad_name{.url = fake.api_base() + "/api/v1/x"};
  bad_name.header("X-A\r\nB", "1");
  EXPECT_FALSE(make(false)->send(bad_name).has_value());
  EXPECT_TRUE(fake.requests().empty());
  // An invalid request leaves no log line at all, in contrast to a refused one, which is logged as
  // a failure.
  EXPECT_TRUE(logs.lines().empty());
}

TEST(HttpClient, UnparsableUrlsAreInvalidRequests) {
  // None of these has both a scheme and a host, so they fail as invalid before the https or
  // loopback rules matter.
  for (std::string url : {"", "/api/v1/sign_in", "http://", "not a url"}) {
    auto res = make(false)->send(HttpRequest{.url = url});
    ASSERT_FALSE(res.has_value()) << url;
    EXPECT_EQ(res.error().kind, HttpError::InvalidRequest) << url;
  }
}

TEST(HttpClient, SendsMethodHeadersAndBodyAsGiven) {
  FakeCloud fake;
  fake.route("PATCH", "/api/v1/thing", Reply::status_only(204));
  fake.route("POST", "/api/v1/empty", Reply::status_only(200));
  auto client = make(false);
  HttpRequest req{.method = "PATCH", .url = fake.api_base() + "/api/v1/thing?a=1"};
  req.bearer("t0k").header("X-Company-Id", "42");
  // Serialising can fail, so json_body returns a result that has to be checked; on success it also
  // sets the JSON content type.
  ASSERT_TRUE(req.json_body(Json{{"b", 1}, {"a", "x"}}).has_value());
  auto res = client->send(req);
  ASSERT_TRUE(res.has_value());
  EXPECT_EQ(res->status, 204);
  HttpRequest empty_post{.method = "POST", .url = fake.api_base() + "/api/v1/empty"};
  ASSERT_TRUE(client->send(empty_post).has_value());

  const auto reqs = fake.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "PATCH");
  EXPECT_EQ(reqs[0].query, "a=1");
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer t0k");
  EXPECT_EQ(reqs[0].header("X-Company-Id"), "42");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  EXPECT_EQ(reqs[0].header("User-Agent"), "Velquor-Desktop/0.8.1");
  // libcurl can add "Expect: 100-continue" to requests with a body and then wait for the server's
  // go-ahead; none may be sent.
  EXPECT_EQ(reqs[0].header_count("Expect"), 0u);
  // Members keep the order in which they were given, "b" before "a"; they are not sorted.
  EXPECT_EQ(reqs[0].body, R"({"b":1,"a":"x"})");
  // A POST without a body carries neither a body nor libcurl's form content type.
  EXPECT_EQ(reqs[1].body, "");
  EXPECT_EQ(reqs[1].header_count("Content-Type"), 0u);
  // A missing Content-Length and one of 0 are both accepted for an empty body.
  EXPECT_EQ(reqs[1].header("Content-Length").value_or("0"), "0");
}

TEST(HttpClient, JsonBodyWithInvalidUtf8IsInvalidRequest) {
  HttpRequest req{.method = "POST", .url = "http://127.0.0.1:1/x"};
  // These bytes cannot be written as JSON. The failure comes back as a result while the request is
  // being built, so nothing has to listen at the URL.
  auto r = req.json_body(Json{{"email", std::string("\xff\xfe")}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, HttpError::InvalidRequest);
}

TEST(HttpClient, LogLineCarriesPathWithoutQueryCompanyStatusAndNoSecrets) {
  FakeCloud fake;
  fake.route("GET", "/api/v1/users/user_companies", Reply::json(500, {{"message", "x"}}));
  vq::test::LogCapture logs;
  auto client = make(false);
  // The query carries a signature, as presigned URLs do, which is why only the path may be logged.
  HttpRequest a{.url = fake.api_base() + "/api/v1/users/user_companies?X-Amz-Signature=sig123"};
  a.bearer("tok-secret-1");
  // The copy keeps the URL and token; the two log lines should differ in the company header.
  HttpRequest b = a;
  b.header("X-Company-Id", "42");
  // A 500 is still a completed exchange, so send_logged succeeds and the status is left to the
  // caller.
  ASSERT_TRUE(client->send_logged(a, kLog).has_value());
  ASSERT_TRUE(client->send_logged(b, kLog).has_value());
  const auto events = logs.with_message("cloud API request");
  ASSERT_EQ(events.size(), 2u);
  // The captured event may hold its fields in a nested object or directly; both forms are
  // accepted.
  const auto& f = events[0].contains("fields") ? events[0]["fields"] : events[0];
  EXPECT_EQ(f["method"], "GET");
  EXPECT_EQ(f["path"], "/api/v1/users/user_companies");
  // A dash stands for a request without the company header.
  EXPECT_EQ(f["x_company_id"], "-");
  EXPECT_EQ(f["status"], 500);
  EXPECT_TRUE(f["elapsed_ms"].is_number_integer());
  const auto& g = events[1].contains("fields") ? events[1]["fields"] : events[1];
  EXPECT_EQ(g["x_company_id"], "42");
  vq::test::expect_no_secret(logs.lines(), {"tok-secret-1", "sig123", "X-Amz-Signature"});
}

TEST(HttpClient, NoHeadWithinTheLimitIsATimeoutLoggedAsFailure) {
  FakeCloud fake;
  // The fake waits 2 s, well past the client's 300 ms, so not even the response head arrives in
  // time.
  fake.route("GET", "/api/v1/slow", Reply::json(200, {}).with_delay(2s));
  vq::test::LogCapture logs;
  auto res =
      make(false, 300ms)
          ->send_logged(HttpRequest{.url = fake.api_base() + "/api/v1/slow?sig=s3cr3t"}, kLog);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().kind, HttpError::Timeout);
  EXPECT_EQ(logs.with_message("cloud API request failed").size(), 1u);
  // The texts must match completely: the failure line, which begins with the same words, is not
  // counted here.
  EXPECT_TRUE(logs.with_message("cloud API request").empty());
  vq::test::expect_no_secret(logs.lines(), {"s3cr3t"});
}

TEST(HttpClient, FailureWhileReadingTheBodyKeepsTheResponse) {
  FakeCloud fake;
  Reply stall = Reply::text(200, std::string(1000, 'a'));
  // Ten of the 1000 bytes are sent, then the fake pauses for 2 s, past the client's 500 ms. The
  // other route closes the connection at the same point. Both must end alike.
  stall.stall_after_bytes = 10;
  stall.stall = 2s;
  Reply drop = Reply::text(200, std::string(1000, 'b'));
  drop.drop_after_bytes = 10;
  fake.route("GET", "/api/v1/stall", stall);
  fake.route("GET", "/api/v1/drop", drop);
  vq::test::LogCapture logs;
  auto client = make(false, 500ms);
  for (std::string path : {"/api/v1/stall", "/api/v1/drop"}) {
    auto res = client->send_logged(HttpRequest{.url = fake.api_base() + path}, kLog);
    // The call succeeds although the body is incomplete. Callers therefore have to look at
    // body_error before using the body; the status and the 10 bytes received remain available.
    ASSERT_TRUE(res.has_value()) << path;
    EXPECT_EQ(res->status, 200);
    ASSERT_TRUE(res->body_error.has_value()) << path;
    EXPECT_EQ(res->body.size(), 10u);
  }
  // The head arrived: the request line is INFO, there is no WARN.
  EXPECT_EQ(logs.with_message("cloud API request").size(), 2u);
  EXPECT_TRUE(logs.with_message("cloud API request failed").empty());
}

// An answer past the limit stops the transfer there: a clear body error, never gigabytes held.
TEST(HttpClient, AnAnswerPastItsLimitFailsWithoutBeingHeld) {
  FakeCloud fake;
  fake.route("GET", "/api/v1/huge", Reply::text(200, std::string(3 * 1024 * 1024, 'h')));
  fake.route("GET", "/api/v1/fits", Reply::text(200, std::string(1024 * 1024, 'f')));
  // The limit is 1048576 bytes. The 3 MiB answer exceeds it, while the one of exactly 1 MiB
  // passes, so the limit itself is still allowed.
  auto c = HttpClient::create({.timeout = 10s, .https_only = false, .max_body = 1024 * 1024});
  ASSERT_TRUE(c);
  auto huge = (*c)->send(HttpRequest{.url = fake.api_base() + "/api/v1/huge"});
  ASSERT_TRUE(huge);
  ASSERT_TRUE(huge->body_error);
  EXPECT_EQ(huge->body_error->message, "the answer is larger than 1048576 bytes");
  // What was received before the stop may remain, but never more than the limit.
  EXPECT_LE(huge->body.size(), 1024u * 1024u);
  auto fits = (*c)->send(HttpRequest{.url = fake.api_base() + "/api/v1/fits"});
  ASSERT_TRUE(fits);
  EXPECT_FALSE(fits->body_error);
  EXPECT_EQ(fits->body.size(), 1024u * 1024u);

  // A request may raise its own limit; the default is far above any real answer.
  HttpRequest raised{.url = fake.api_base() + "/api/v1/huge", .max_body = 4 * 1024 * 1024};
  EXPECT_FALSE((*c)->send(raised)->body_error);
  EXPECT_EQ(make(false)->options().max_body, kDefaultMaxBody);
}

TEST(HttpClient, ABodySinkTakesTheAnswerInsteadOfTheResponse) {
  FakeCloud fake;
  std::string content(700 * 1024, '\0');
  // The bytes run through all 256 values, NUL included, so the comparison would expose content
  // treated as text.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  fake.route("GET", "/doc", Reply::text(200, content));
  std::string taken;
  HttpRequest req{.url = fake.api_base() + "/doc"};
  // Returning true asks for the next chunk. The chunk is only a view, so the sink copies what it
  // wants to keep.
  req.body_sink = [&](std::string_view chunk) {
    taken.append(chunk);
    return true;
  };
  auto res = make(false)->send(req);
  ASSERT_TRUE(res);
  EXPECT_FALSE(res->body_error);
  EXPECT_TRUE(res->body.empty()) << "held once, where it goes";
  EXPECT_EQ(taken, content);

  // Returning false ends the transfer. The head has already arrived, so this is reported as a body
  // error on a response and not as a failed request.
  req.body_sink = [](std::string_view) { return false; };
  auto stopped = make(false)->send(req);
  ASSERT_TRUE(stopped);
  ASSERT_TRUE(stopped->body_error);
  EXPECT_EQ(stopped->body_error->message, "the answer's receiver stopped the transfer");
}

TEST(HttpClient, StreamedFilePartIsPulledChunkByChunkWithDeclaredLength) {
  FakeCloud fake;
  fake.store_route("POST", "/bucket", Reply::status_only(204));
  // 3145745 bytes: 48 full chunks of 65536 and a last one of 17. The extra 17 make sure a short
  // final chunk is covered.
  constexpr std::size_t kSize = 3 * 1024 * 1024 + 17;
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(kSize);
  // The values wrap from 255 to 0, so a chunk lost or sent twice changes the length, and binary
  // bytes of every value pass through the form.
  std::iota(bytes->begin(), bytes->end(), std::uint8_t{0});
  std::vector<std::uint64_t> taken;
  HttpRequest req{.method = "POST", .url = fake.store_url()};
  req.form = std::vector<FormPart>{
      FormPart::text("key", "a/b.pdf"),
      FormPart::file("file", "b.pdf", "application/pdf",
                     chunks_of(bytes, 65536, [&](std::uint64_t n, std::uint64_t total) {
                       EXPECT_EQ(total, kSize);
                       taken.push_back(n);
                     }))};
  auto res = make(false)->send(req);
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_EQ(res->status, 204);
  // 3145745 / 65536 is 48 in whole numbers, plus one for the remainder: 49 calls, the last
  // reporting the full size.
  ASSERT_EQ(taken.size(), kSize / 65536 + 1);
  for (std::size_t i = 0; i + 1 < taken.size(); ++i) EXPECT_EQ(taken[i], (i + 1) * 65536);
  EXPECT_EQ(taken.back(), kSize);

  const auto posted = fake.requests_to("/bucket");
  ASSERT_EQ(posted.size(), 1u);
  // The whole form's length is known in advance from the part's declared length, so it is sent
  // with Content-Length and not in chunked encoding.
  EXPECT_EQ(posted[0].header("Content-Length"), std::to_string(posted[0].body.size()));
  EXPECT_EQ(posted[0].header_count("Transfer-Encoding"), 0u);
  auto parts = posted[0].multipart();
  ASSERT_TRUE(parts.has_value()) << parts.error();
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[1].name, "file");
  EXPECT_EQ((*parts)[1].file_name, "b.pdf");
  EXPECT_EQ((*parts)[1].content_type, "application/pdf");
  // The received body is made of char, which may be signed; without the cast, bytes from 128 up
  // would compare as unequal.
  EXPECT_TRUE(std::equal(bytes->begin(), bytes->end(), (*parts)[1].body.begin(),
                         (*parts)[1].body.end(),
                         [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
}

TEST(HttpClient, StreamShorterThanDeclaredFailsTheRequest) {
  FakeCloud fake;
  auto data = std::make_shared<std::vector<std::uint8_t>>(100, 7);
  ChunkSource src = chunks_of(data, 10);
  // Only 100 bytes exist, so the announced Content-Length can never be reached. The 2 s limit ends
  // the wait if neither side gives up first.
  src.length = 200;  // lies about its length
  HttpRequest req{.method = "POST", .url = fake.store_url()};
  req.form = std::vector<FormPart>{FormPart::file("file", "f", "text/plain", src)};
  auto res = make(false, 2s)->send(req);
  // Either outcome is accepted, a transport error or an unsuccessful status; what must not happen
  // is that a truncated upload passes for a success.
  EXPECT_FALSE(res.has_value() && res->success());
}

TEST(HttpClient, FilePartWithInvalidMediaTypeIsNotSent) {
  FakeCloud fake;
  HttpRequest req{.method = "POST", .url = fake.store_url()};
  // The media type goes into the part's header, so it is checked before anything is sent, and the
  // null data behind the source is not needed.
  req.form =
      std::vector<FormPart>{FormPart::file("file", "f", "not a type", chunks_of(nullptr, 10))};
  auto res = make(false)->send(req);
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().kind, HttpError::InvalidRequest);
  EXPECT_TRUE(fake.requests().empty());
}

TEST(HttpClient, ConnectionRefusedIsAConnectFailure) {
  // A port from a fake that is gone again: nothing listens there.
  int port = 0;
  {
    // The inner scope destroys the fake, which frees its port, before the request is made.
    FakeCloud gone;
    port = gone.api_port();
  }
  auto res =
      make(false)->send(HttpRequest{.url = "http://127.0.0.1:" + std::to_string(port) + "/"});
  ASSERT_FALSE(res.has_value());
  // Connect means the attempt itself failed, whereas Refused is the client's own rule; loopback
  // over plain http is allowed here, so the rule does not apply.
  EXPECT_EQ(res.error().kind, HttpError::Connect);
  EXPECT_FALSE(res.error().message.empty());
}

TEST(HttpClient, ProxyVariablesOfTheEnvironmentAreIgnored) {
  FakeCloud fake;
  fake.route("GET", "/api/v1/direct", Reply::status_only(204));
  // Nothing listens on port 1: a request that went through the proxy would fail.
  const char* names[] = {"http_proxy",  "HTTP_PROXY", "https_proxy",
                         "HTTPS_PROXY", "ALL_PROXY",  "all_proxy"};
  // The last argument, 1, replaces values already set, so the outcome does not depend on the
  // machine's own proxy settings.
  for (const char* n : names) setenv(n, "http://127.0.0.1:1", 1);
  auto res = make(false)->send(HttpRequest{.url = fake.api_base() + "/api/v1/direct"});
  // Unset before the assertion, which leaves the test when it fails and would otherwise pass the
  // variables on to later tests.
  for (const char* n : names) unsetenv(n);
  ASSERT_TRUE(res.has_value()) << res.error().message;
  EXPECT_EQ(res->status, 204);
}

// A TLS server on loopback whose certificate no CA vouches for.
class SelfSignedServer {
 public:
  // Makes a key and a certificate in memory, hands them to the server, and returns once its thread
  // is listening or the wait below runs out.
  SelfSignedServer() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Valid from a minute ago until an hour from now, so that neither date can be the reason for a
    // refusal.
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same, and the certificate is signed with its own key: that makes
    // it self-signed.
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    // The address in the certificate matches the host in the URL. A refusal therefore comes from
    // the missing trust and not from a wrong name.
    if (X509_EXTENSION* ext =
            X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "IP:127.0.0.1")) {
      X509_add_ext(cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    // Signing comes last because the signature covers the dates, names and extension set above;
    // changing one later would invalidate it.
    X509_sign(cert, key, EVP_sha256());
    server_ = std::make_unique<httplib::SSLServer>(cert, key);
    // OpenSSL counts references and the server's TLS context holds its own, so the local ones can
    // be released here.
    X509_free(cert);
    EVP_PKEY_free(key);
    server_->Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("secret page", "text/plain");
    });
    // Binding happens before the thread starts, so the port is known and already reserved when the
    // constructor returns.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waits at most 500 times 2 ms, about 1 s, so that a client, or stop() in the destructor,
    // meets a server that is running.
    for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(2ms);
  }
  ~SelfSignedServer() {
    // stop() makes listen_after_bind return; only then can the join finish.
    server_->stop();
    thread_.join();
  }
  int port() const { return port_; }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

TEST(HttpClient, CertificatesAreAlwaysVerified) {
  SelfSignedServer server;
  ASSERT_GT(server.port(), 0);
  // https_only is a rule about schemes. Turning it off must not relax the certificate check, so
  // both settings are tried.
  for (bool https_only : {true, false}) {
    auto res =
        make(https_only)
            ->send(HttpRequest{.url = "https://127.0.0.1:" + std::to_string(server.port()) + "/"});
    ASSERT_FALSE(res.has_value()) << "an unverified certificate was accepted";
    EXPECT_EQ(res.error().kind, HttpError::Tls) << res.error().message;
  }
}

}  // namespace
}  // namespace vq::support::http
