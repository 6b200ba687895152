// post_xml and the banner over real HTTP to the fake gateway: failure mapping, acceptance of
// answers, decoding and the request log.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <mutex>
#include <numeric>
#include <thread>

#include "adapters/tally/export_envelopes.hpp"
#include "adapters/tally/transport.hpp"
#include "support/common/log_capture.hpp"
#include "tally/fixture.hpp"

namespace vq::tally {
namespace {

using ports::TallyError;
using testing::GatewayTest;

// Drives the gateway client and its HTTP transport over loopback sockets and checks what they
// report, send and log. Refused, silent, cut-off and endless peers are built here from plain
// sockets, each served by its own thread; the remaining cases use the scripted fake gateway, whose
// next answer is bent by a queued fault. A typical test starts the peer first, copies its port
// into the config, builds the client, starts the log capture and only then sends. The envelope
// builders are checked without any network, against literal text, and kPing is the company list
// request that must equal kListCompaniesEnvelope.
const std::string kPing =
    "<ENVELOPE><HEADER><VERSION>1</VERSION><TALLYREQUEST>Export</TALLYREQUEST><TYPE>Collection</"
    "TYPE>"
    "<ID>List of Companies</ID></HEADER><BODY><DESC><STATICVARIABLES><SVEXPORTFORMAT>$$SysName:XML"
    "</SVEXPORTFORMAT></STATICVARIABLES><TDL><TDLMESSAGE><COLLECTION NAME=\"List of Companies\" "
    "ISINITIALIZE=\"Yes\"><TYPE>Company</TYPE><NATIVEMETHOD>Name</NATIVEMETHOD></COLLECTION>"
    "</TDLMESSAGE></TDL></DESC></BODY></ENVELOPE>";

// A TCP socket bound to 127.0.0.1 on a free port, listening with `backlog` unless it is negative.
int loopback_socket(sockaddr_in& a, int backlog) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  a = sockaddr_in{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  if (backlog >= 0) {
    EXPECT_EQ(listen(fd, backlog), 0);
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return fd;
}

// Binds without listening and closes at once, which yields a port number that was free a moment
// ago. Connecting to it is refused immediately instead of timing out.
std::uint16_t closed_port() {
  sockaddr_in a;
  close(loopback_socket(a, -1));
  return ntohs(a.sin_port);
}

TEST(TallyTransport, NoListenerIsUnreachableAndLogsOnce) {
  TallyClientConfig config;
  config.address.port = closed_port();
  auto client = new_tally_client(config);
  ASSERT_TRUE(client);
  test::LogCapture logs;
  auto r = (*client)->post_xml(kPing, config.probe_timeout);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, TallyError::Unreachable);
  const auto warn = logs.with_message("tally XML request failed");
  // Only the post_xml call has run so far. The three operations below add one line each, which
  // gives the 4 expected at the end: 1 + 3.
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0]["level"], "WARN");
  EXPECT_EQ(warn[0]["fields"]["id"], "List of Companies");
  EXPECT_TRUE(warn[0]["fields"]["elapsed_ms"].is_number_integer());
  // Every operation that needs Tally fails the same way after one request.
  EXPECT_EQ((*client)->current_company().error().kind, TallyError::Unreachable);
  EXPECT_EQ((*client)->detect_product().error().kind, TallyError::Unreachable);
  EXPECT_EQ((*client)->books_begin().error().kind, TallyError::Unreachable);
  EXPECT_EQ(logs.with_message("tally XML request failed").size(), 4u);
}

TEST(TallyTransport, ConnectTimeOutIsUnreachable) {
  // A listener whose accept queue is full and never accepted: the kernel drops further SYNs, so the
  // connection is never opened.
  sockaddr_in a;
  // Backlog 0 keeps the accept queue as short as the kernel allows, so a few fillers are enough to
  // fill it.
  const int fd = loopback_socket(a, 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because connects that find the queue full would otherwise hang this thread.
    // Their results are ignored: some complete, the rest stay pending, and both kinds keep the
    // queue occupied.
    const int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(f);
  }
  // Gives the fillers' handshakes time to settle, so that the client under test is the one that
  // finds no room.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  TallyClientConfig config;
  config.address.port = ntohs(a.sin_port);
  config.connect_timeout = std::chrono::milliseconds(300);
  auto client = *new_tally_client(config);
  test::LogCapture logs;
  const auto start = std::chrono::steady_clock::now();
  auto r = client->post_xml(kPing, config.probe_timeout);
  const auto waited = std::chrono::steady_clock::now() - start;
  // The sockets are closed before the first ASSERT, since a failing ASSERT returns from the test
  // and would skip the clean-up.
  for (int f : fillers) close(f);
  close(fd);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, TallyError::Unreachable) << r.error().debug();
  EXPECT_LT(waited, std::chrono::seconds(3));  // the connect limit, not the request limit
  const auto warn = logs.with_message("tally XML request failed");
  ASSERT_EQ(warn.size(), 1u);
  // Leaves out the first letter so that both "Connect" and "connect" match.
  EXPECT_NE(warn[0]["fields"]["error"].get<std::string>().find("onnect"), std::string::npos);
}

TEST(TallyTransport, ProxyInTheEnvironmentIsNotUsed) {
  // A proxy that would swallow every request: the client must still reach the gateway directly.
  setenv("http_proxy", "http://127.0.0.1:1", 1);
  setenv("HTTP_PROXY", "http://127.0.0.1:1", 1);
  setenv("ALL_PROXY", "http://127.0.0.1:1", 1);
  test::FakeTally fake(testing::acme_scenario());
  TallyClientConfig config;
  config.address.port = fake.start(0);
  auto client = *new_tally_client(config);
  auto r = client->list_companies();
  // Unset before the ASSERT: an early return would leave the proxy variables in place for later
  // tests in the same process.
  unsetenv("http_proxy");
  unsetenv("HTTP_PROXY");
  unsetenv("ALL_PROXY");
  ASSERT_TRUE(r) << r.error().debug();
  EXPECT_EQ(r->size(), 2u);
  fake.stop();
}

// One connection on 127.0.0.1: reads a whole request (headers and Content-Length body), answers
// with `reply` as given and closes.
class RawServer {
 public:
  explicit RawServer(std::string reply) : reply_(std::move(reply)) {
    sockaddr_in a;
    fd_ = loopback_socket(a, 4);
    port_ = ntohs(a.sin_port);
    // Started in the constructor body, when every member exists. In the initialiser list it would
    // run before mutex_ and request_, which are declared after thread_ and used by serve().
    thread_ = std::thread([this] { serve(); });
  }
  // shutdown wakes an accept that is still waiting, so the join also ends when no client ever
  // connected.
  ~RawServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  // The request as it arrived; valid once the client has its answer.
  std::string request() {
    std::lock_guard lock(mutex_);
    return request_;
  }

 private:
  void serve() {
    const int c = accept(fd_, nullptr, nullptr);
    if (c < 0) return;
    std::string in;
    char buf[4096];
    // npos means that the end of the headers has not been seen, so the total size is still unknown
    // and reading goes on.
    std::size_t want = std::string::npos;
    while (want == std::string::npos || in.size() < want) {
      const ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
      const auto head = in.find("\r\n\r\n");
      // Runs once, on the read that completes the blank line. TCP may split the request anywhere,
      // which is why the search covers all of `in` and not just the latest piece.
      if (want == std::string::npos && head != std::string::npos) {
        std::size_t length = 0;
        const auto cl = in.find("Content-Length: ");
        // 16 is the length of "Content-Length: ", and stoul stops at the line's CR. The `cl <
        // head` test ignores the same words inside a body; without the header the body counts as
        // empty.
        if (cl != std::string::npos && cl < head) length = std::stoul(in.substr(cl + 16));
        // Total size in bytes: with the blank line found at 200 and a length of 407, reading stops
        // at 200 + 4 + 407 = 611.
        want = head + 4 + length;
      }
    }
    {
      // Stored before the reply is sent. A client that holds its answer can therefore rely on
      // request() being complete, with no further waiting.
      std::lock_guard lock(mutex_);
      request_ = in;
    }
    // MSG_NOSIGNAL turns a client that has already hung up into a failed send; otherwise SIGPIPE
    // would end the whole test process.
    send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    close(c);
  }

  std::string reply_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::string request_;
};

TEST(TallyTransport, RequestOnTheWire) {
  // Ends in the three UTF-8 bytes of the rupee sign, so a body that was re-encoded or measured in
  // characters would not arrive equal.
  const std::string envelope = "<ENVELOPE><HEADER><ID>VQProbe</ID></HEADER>\xE2\x82\xB9</ENVELOPE>";
  RawServer server(
      "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 11\r\n\r\n<ENVELOPE/>");
  TallyClientConfig config;
  config.address.port = server.port();
  auto client = *new_tally_client(config);
  auto r = client->post_xml(envelope, config.probe_timeout);
  ASSERT_TRUE(r) << r.error().debug();
  const std::string req = server.request();
  const auto head_end = req.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << req;
  // Keeps the CRLF of the last header line, so the searches below, which want a CRLF on both
  // sides, also find a header in last place.
  const std::string head = req.substr(0, head_end + 2);
  EXPECT_TRUE(head.starts_with("POST / HTTP/1.1\r\n")) << head;
  EXPECT_NE(head.find("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"),
            std::string::npos)
      << head;
  EXPECT_NE(head.find("\r\nUser-Agent: Velquor-Desktop/0.8.1\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("\r\nContent-Type: text/xml; charset=utf-8\r\n"), std::string::npos) << head;
  // Header names may be written in any case, so proving that one is absent needs a lower-cased
  // copy.
  std::string lower = head;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(lower.find("\r\nexpect:"), std::string::npos) << head;
  EXPECT_EQ(lower.find("\r\naccept-encoding:"), std::string::npos) << head;
  EXPECT_EQ(lower.find("\r\nproxy-"), std::string::npos) << head;
  EXPECT_EQ(req.substr(head_end + 4), envelope);  // the body unchanged
}

TEST(TallyTransport, BannerRequestOnTheWire) {
  // The 14 bytes are the ten letters of the name, a space on either side and CRLF. The expected
  // banner has all of that white space trimmed.
  RawServer server("HTTP/1.1 200 OK\r\nContent-Length: 14\r\n\r\n TallyPrime \r\n");
  TallyClientConfig config;
  config.address.port = server.port();
  auto client = *new_tally_client(config);
  EXPECT_EQ(client->read_banner(), "TallyPrime");
  const std::string req = server.request();
  EXPECT_TRUE(req.starts_with("GET / HTTP/1.1\r\n")) << req;
  EXPECT_NE(req.find("\r\nUser-Agent: Velquor-Desktop/0.8.1\r\n"), std::string::npos) << req;
}

TEST(TallyTransport, InterimAnswerIsNotTheAnswer) {
  // "100 Continue" and then the connection closes: no answer arrived.
  RawServer server("HTTP/1.1 100 Continue\r\n\r\n");
  TallyClientConfig config;
  config.address.port = server.port();
  auto client = *new_tally_client(config);
  test::LogCapture logs;
  auto r = client->post_xml(kPing, config.probe_timeout);
  ASSERT_FALSE(r);
  // Network, not Unreachable: the connection was opened and broke off before a final answer.
  EXPECT_EQ(r.error().kind, TallyError::Network);
  EXPECT_EQ(logs.with_message("tally XML request failed").size(), 1u);
  // with_message compares the whole message, so the "failed" line counted above does not show up
  // under this shorter text.
  EXPECT_TRUE(logs.with_message("tally XML request").empty());
}

// A server on 127.0.0.1 that answers one request with a header and a body without end, until
// the client stops reading or the server is destroyed.
class EndlessServer {
 public:
  EndlessServer() {
    sockaddr_in a;
    listener_ = loopback_socket(a, 4);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      const int c = accept(listener_, nullptr, nullptr);
      if (c < 0) return;
      // One read is enough because the request's content does not matter here; the answer is the
      // same for any request.
      char buf[4096];
      (void)recv(c, buf, sizeof buf, 0);
      const std::string head =
          "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 100000000000\r\n\r\n"
          "<ENVELOPE>";
      send(c, head.data(), head.size(), MSG_NOSIGNAL);
      const std::string chunk(64 * 1024, 'x');
      // Ends when the client closes its side and send fails, or when stop_ is seen between two
      // chunks.
      while (!stop_ && send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
      }
      close(c);
    });
  }
  // stop_ is not looked at while a send is blocked on a full socket buffer, and then only the
  // client closing its connection lets the join finish. Tests therefore declare the server before
  // the transport, so that the transport is destroyed first.
  ~EndlessServer() {
    stop_ = true;
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int listener_;
  std::uint16_t port_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Whatever listens on the port may send without end: the answer stops at the limit with a clear
// failure of its body.
TEST(TallyTransport, AnEndlessAnswerStopsAtTheLimit) {
  EndlessServer server;
  GatewayAddress address;
  address.port = server.port();
  // The third argument is the size limit in bytes: 1024 * 1024 = 1048576, the number that the
  // failure message must repeat.
  HttpTransport transport(address, std::chrono::seconds(2), 1024 * 1024);
  // The generous 20 seconds leave the size limit, not the clock, to end the answer.
  auto r = transport.post(kPing, std::chrono::seconds(20));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, HttpFailure::Body);
  EXPECT_EQ(r.error().message, "the answer is larger than 1048576 bytes");
  EXPECT_GE(kMaxGatewayAnswer, 256u * 1024 * 1024) << "far above a year's export";
}

TEST(TallyTransport, AStreamedAnswerArrivesInPiecesUpToTheLimit) {
  EndlessServer server;
  GatewayAddress address;
  address.port = server.port();
  HttpTransport transport(address, std::chrono::seconds(2), 8 * 1024 * 1024);
  auto stream = transport.post_streamed(kPing, std::chrono::seconds(20));
  ASSERT_TRUE(stream) << stream.error().message;
  EXPECT_EQ((*stream)->status(), 200);
  EXPECT_EQ((*stream)->content_type(), "text/xml");
  // The size announced by Content-Length, not what arrived. The value does not fit in 32 bits, so
  // a narrower type on the way would show here.
  EXPECT_EQ((*stream)->expected_size(), 100000000000u);
  std::vector<std::size_t> pieces;
  // An empty piece ends the loop both after a complete body and after a failure; only failure(),
  // checked below, tells the two apart.
  for (std::string_view piece; !(piece = (*stream)->next(100 * 1000)).empty();) {
    pieces.push_back(piece.size());
  }
  // At least what was asked for while the body went on; what one call gathers is what has arrived
  // by then, not the whole body; never past the limit.
  ASSERT_GE(pieces.size(), 2u);
  // The last piece is left out because the limit may cut it short. Writing `i + 1 < size` avoids
  // the wrap-around that `size - 1` would give on an empty vector.
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_GE(pieces[i], 100u * 1000) << i;
  // The size_t start value makes accumulate add in size_t; a plain 0 would add in int.
  EXPECT_LE(std::accumulate(pieces.begin(), pieces.end(), std::size_t{0}), 8u * 1024 * 1024);
  ASSERT_TRUE((*stream)->failure());
  EXPECT_EQ((*stream)->failure()->kind, HttpFailure::Body);
  EXPECT_EQ((*stream)->failure()->message, "the answer is larger than 8388608 bytes");
  // A failed stream stays ended: asking again gives nothing rather than more of the body.
  EXPECT_TRUE((*stream)->next(1).empty());
}

// Adds nothing to the fixture and only gives these tests their own suite name. start() supplies
// fake_ and client_.
class TransportFaults : public GatewayTest {};

TEST_F(TransportFaults, AnswerAcceptanceAndFailureMapping) {
  TallyClientConfig config;
  // Far below the 3000 ms of the hang case, so that case fails on the time limit and the table
  // still runs quickly.
  config.probe_timeout = std::chrono::milliseconds(400);
  start(testing::acme_scenario(), config);
  struct Case {
    const char* name;
    const char* fault;
    std::optional<TallyError::Kind> error;  // absent: success
  };
  // The body decides, not the status: a 500 with an envelope succeeds, while a page, an empty body
  // or a 302 saying "moved" counts as Unreachable because no gateway answered. Network is kept for
  // exchanges that began and then broke off or ran out of time.
  const Case cases[] = {
      {"plain", R"({"kind":"raw","body":"<ENVELOPE/>"})", std::nullopt},
      {"error status with a Tally envelope", R"({"kind":"http_500"})", std::nullopt},
      {"RESPONSE in any case", R"({"kind":"raw","body":"<Response>ok</Response>"})", std::nullopt},
      {"web page", R"({"kind":"html"})", TallyError::Unreachable},
      {"empty body", R"({"kind":"empty"})", TallyError::Unreachable},
      {"redirect is not followed",
       R"({"kind":"raw","status":302,"body":"moved","content_type":"text/plain"})",
       TallyError::Unreachable},
      {"closed mid-body", R"({"kind":"close_mid_body"})", TallyError::Network},
      {"hangs past the limit", R"({"kind":"hang","ms":3000})", TallyError::Network},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Queued right before the request it is meant for, and used up by it, so every case starts
    // without leftovers.
    fake_->add_fault(support::Json::parse(c.fault));
    auto r = client_->post_xml(kPing, config.probe_timeout);
    if (!c.error) {
      EXPECT_TRUE(r) << r.error().debug();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, *c.error) << r.error().debug();
      if (*c.error == TallyError::Network) {
        EXPECT_FALSE(r.error().message.empty());
      }
    }
  }
  // The answer is returned unchanged (not lower-cased).
  fake_->add_fault(
      support::Json::parse(R"({"kind":"raw","body":"<RESPONSE>Mixed Case</RESPONSE>"})"));
  EXPECT_EQ(*client_->post_xml(kPing, config.probe_timeout), "<RESPONSE>Mixed Case</RESPONSE>");
}

TEST_F(TransportFaults, DecodesByTheAnswersCharset) {
  start(testing::acme_scenario());
  // The same company list in different encodings: UTF-16 in both byte orders with a byte order
  // mark, without one, and without one but named by the charset, then Latin-1. Each must decode to
  // the same two names.
  const char* faults[] = {
      R"({"kind":"utf16le"})",
      R"({"kind":"utf16be"})",
      R"({"kind":"utf16le","bom":false})",
      R"({"kind":"utf16be","bom":false})",
      R"({"kind":"utf16le","bom":false,"charset":"utf-16le"})",
      R"({"kind":"latin1"})",
  };
  for (const char* f : faults) {
    SCOPED_TRACE(f);
    fake_->add_fault(support::Json::parse(f));
    auto names = client_->list_companies();
    ASSERT_TRUE(names) << names.error().debug();
    EXPECT_EQ(*names, (std::vector<std::string>{"Acme Traders", "Beta & Sons"}));
  }
  // Bytes that do not decode are replaced, the rest of the answer still counts.
  fake_->add_fault(support::Json::parse(R"({"kind":"invalid_utf8"})"));
  auto names = client_->list_companies();
  ASSERT_TRUE(names);
  // Only the count is compared, since replacement characters may now stand in a name.
  EXPECT_EQ(names->size(), 2u);
}

TEST_F(TransportFaults, RequestLogLevels) {
  start(testing::acme_scenario());
  test::LogCapture logs;
  ASSERT_TRUE(client_->current_company());
  auto events = logs.with_message("tally XML request");
  ASSERT_EQ(events.size(), 1u);
  // The routine current-company query is logged at TRACE when it succeeds with status 200. The
  // same query answered with 500 rises to INFO, and the company list is at INFO even with 200.
  EXPECT_EQ(events[0]["level"], "TRACE");
  EXPECT_EQ(events[0]["fields"]["id"], "VQCurrentCompany");
  EXPECT_EQ(events[0]["fields"]["status"], 200);

  // Cleared before each step so that the expected count of one covers that step's request alone.
  logs.clear();
  fake_->add_fault(support::Json::parse(R"({"kind":"http_500","match":"VQCurrentCompany"})"));
  ASSERT_TRUE(client_->current_company());
  events = logs.with_message("tally XML request");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["level"], "INFO");
  EXPECT_EQ(events[0]["fields"]["status"], 500);

  // An answer whose body breaks off is logged as an answer, at the same levels.
  logs.clear();
  fake_->add_fault(support::Json::parse(R"({"kind":"close_mid_body","match":"VQCurrentCompany"})"));
  auto cut = client_->current_company();
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().kind, TallyError::Network);
  events = logs.with_message("tally XML request");
  ASSERT_EQ(events.size(), 1u);
  // The status line had arrived as 200, so the level is chosen as for a whole answer, even though
  // the caller gets a Network error.
  EXPECT_EQ(events[0]["level"], "TRACE");
  EXPECT_EQ(events[0]["fields"]["status"], 200);
  EXPECT_TRUE(logs.with_message("tally XML request failed").empty());

  logs.clear();
  ASSERT_TRUE(client_->list_companies());
  events = logs.with_message("tally XML request");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["level"], "INFO");
  EXPECT_EQ(events[0]["fields"]["id"], "List of Companies");

  logs.clear();
  EXPECT_FALSE(client_->post_xml("<ENVELOPE></ENVELOPE>", std::chrono::seconds(4)));
  events = logs.with_message("tally XML request");
  ASSERT_EQ(events.size(), 1u);
  // An envelope without an ID element is logged with "-" in place of the id.
  EXPECT_EQ(events[0]["fields"]["id"], "-");
  // Exactly one over the whole test, so none of the earlier requests was refused.
  EXPECT_EQ(fake_->violations().size(), 1u);  // the fake refused the bare envelope
  fake_->stop();
  fake_.reset();
}

TEST(TallyEnvelopes, CompanyScopedAndCompanyListByteForByte) {
  const std::string head =
      "<ENVELOPE><HEADER><VERSION>1</VERSION><TALLYREQUEST>Export</TALLYREQUEST><TYPE>Collection"
      "</TYPE><ID>VQCurrentCompany</ID></HEADER><BODY><DESC><STATICVARIABLES><SVEXPORTFORMAT>"
      "$$SysName:XML</SVEXPORTFORMAT></STATICVARIABLES><TDL><TDLMESSAGE><COLLECTION "
      "NAME=\"VQCurrentCompany\" ISMODIFY=\"No\"><TYPE>Company</TYPE><FETCH>";
  // The text is cut into head, middle and tail around the two parts that vary: the FETCH list and
  // the expression for the current company, which is $$CurrentCompany for Prime and
  // ##SVCurrentCompany for Erp9.
  const std::string middle =
      "</FETCH><FILTER>VQIsCurrent</FILTER></COLLECTION><SYSTEM TYPE=\"Formulae\" "
      "NAME=\"VQIsCurrent\">$$IsEqual:$Name:";
  const std::string tail = "</SYSTEM></TDLMESSAGE></TDL></DESC></BODY></ENVELOPE>";
  EXPECT_EQ(company_scoped_envelope("Name, GUID", Idiom::Prime),
            head + "Name, GUID" + middle + "$$CurrentCompany" + tail);
  // The FETCH slot is filled as given, without escaping.
  EXPECT_EQ(company_scoped_envelope("Name, AltMstId, AltVchId", Idiom::Erp9),
            head + "Name, AltMstId, AltVchId" + middle + "##SVCurrentCompany" + tail);
  EXPECT_EQ(request_id(company_scoped_envelope("Name", Idiom::Prime)), "VQCurrentCompany");
  EXPECT_EQ(std::string(kListCompaniesEnvelope), kPing);
  // Pins the length separately, so an edit made alike to both copies of the text still fails if it
  // changes the size.
  EXPECT_EQ(kListCompaniesEnvelope.size(), 407u);
}

TEST(TallyEnvelopes, RequestIdAndEscape) {
  // The id runs from the first <ID> to the next '<' or, failing that, to the end of the text, so
  // "x<ID>y" gives "x". An empty element gives an empty string, which differs from the "-" for no
  // element at all.
  EXPECT_EQ(request_id("<A><ID>VQLedgers</ID>"), "VQLedgers");
  EXPECT_EQ(request_id("<A><ID></ID>"), "");
  EXPECT_EQ(request_id("<A><ID>x<ID>y"), "x");
  EXPECT_EQ(request_id("<A><ID>tail"), "tail");
  EXPECT_EQ(request_id("<A></A>"), "-");
}

TEST_F(TransportFaults, AStreamLeftUnreadDoesNotLeakIntoTheNextAnswer) {
  start(testing::acme_scenario());
  // Makes the voucher answer large enough that plenty is still unread after the first piece.
  fake_->add_generated_vouchers("Acme Traders", 2000);
  GatewayAddress address;
  address.port = fake_->port();
  HttpTransport transport(address, std::chrono::seconds(2));
  const std::string vouchers = voucher_report_envelope("Acme Traders", "20240401", "20250331");
  // Repeated so that later rounds run on a transport that has already dropped a half-read stream.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      auto stream = transport.post_streamed(vouchers, std::chrono::seconds(10));
      ASSERT_TRUE(stream) << stream.error().message;
      // Takes one piece and abandons the rest; the stream is destroyed at the end of this block,
      // before the next request goes out.
      EXPECT_FALSE((*stream)->next(1).empty());
      EXPECT_FALSE((*stream)->failure());
    }
    // The handle goes back to the pool; its connection, with the rest of the vouchers on it, does
    // not.
    auto r = transport.post(kPing, std::chrono::seconds(10));
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_NE(r->body.find("Acme Traders"), std::string::npos);
    // Leftover voucher bytes read as the start of this answer would contain this word.
    EXPECT_EQ(r->body.find("VOUCHER"), std::string::npos);
  }
  // A stream read to its end leaves its connection for the next request.
  auto stream = transport.post_streamed(kPing, std::chrono::seconds(10));
  ASSERT_TRUE(stream);
  std::string body;
  for (std::string_view piece; !(piece = (*stream)->next(1)).empty();) body += piece;
  EXPECT_FALSE((*stream)->failure());
  // The expected bytes are taken from the fake directly, without HTTP, so a piece lost or repeated
  // by next() would show.
  EXPECT_EQ(body, fake_->answer("POST", kPing).body);
}

TEST_F(TransportFaults, ConcurrentRequestsAreNotSerialised) {
  start(testing::acme_scenario());
  // One request hangs for a while; others complete meanwhile on their own connections.
  fake_->add_fault(support::Json::parse(R"({"kind":"hang","ms":1500,"match":"VQCurrentCompany"})"));
  std::atomic<bool> slow_done{false};
  // Runs the hanging request on its own thread. The main thread then polls until the fake has
  // counted it, which ensures that this request, and not a later one, takes the hang fault.
  std::thread slow([&] {
    EXPECT_TRUE(client_->current_company());
    slow_done = true;
  });
  while (count("VQCurrentCompany") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (int i = 0; i < 5; ++i) {
    auto r = client_->list_companies();
    ASSERT_TRUE(r) << r.error().debug();
  }
  // Still one: the company list requests are counted under their own id, so the check after the
  // second query can expect exactly 2.
  EXPECT_EQ(count("VQCurrentCompany"), 1);
  // A second company-scoped query (which reads and stores the remembered idiom) is answered while
  // the first still waits: the idiom's lock is not held across a request.
  auto company = client_->current_company();
  ASSERT_TRUE(company) << company.error().debug();
  EXPECT_TRUE(*company);
  // Still false, so the second query came back within the first one's 1500 ms wait. Had the two
  // been serialised, the slow request would have finished first.
  EXPECT_FALSE(slow_done);
  EXPECT_EQ(count("VQCurrentCompany"), 2);
  // Joined before the locals that the thread refers to go out of scope; destroying a joinable
  // std::thread would end the process.
  slow.join();
}

}  // namespace
}  // namespace vq::tally
