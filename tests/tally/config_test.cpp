// The gateway address from TALLY_HOST and TALLY_PORT.
#include "adapters/tally/config.hpp"
#include "ports/tally.hpp"

#include <gtest/gtest.h>

#include "support/common/log_capture.hpp"

namespace vq::tally {
namespace {

TEST(TallyConfig, AddressTable) {
  struct Case {
    const char* host;
    const char* port;
    const char* authority;
    // Counts only refusals of the host; a port that falls back to 9000, such as 65536, adds
    // nothing here.
    int errors;
  };
  const Case cases[] = {
      {nullptr, nullptr, "127.0.0.1:9000", 0},
      {"127.0.0.1", "9100", "127.0.0.1:9100", 0},
      {"127.10.20.30", "9001", "127.10.20.30:9001", 0},
      {"::1", "9002", "[::1]:9002", 0},
      {"0:0:0:0:0:0:0:1", "9003", "[::1]:9003", 0},
      {"localhost", "9004", "127.0.0.1:9004", 0},   // host names are not resolved
      {" 127.0.0.2", "9005", "127.0.0.1:9005", 0},  // no trimming: not an address
      {"127.000.0.1", "9006", "127.0.0.1:9006", 0},
      {"192.168.1.5", "9100", "127.0.0.1:9000", 1},
      {"0.0.0.0", "9100", "127.0.0.1:9000", 1},
      {"::ffff:127.0.0.1", "9100", "127.0.0.1:9000", 1},  // v4-mapped is not loopback here
      {"::", "9100", "127.0.0.1:9000", 1},
      {"127.0.0.1", "+9200", "127.0.0.1:9200", 0},
      {"127.0.0.1", "0", "127.0.0.1:0", 0},
      {"127.0.0.1", "65535", "127.0.0.1:65535", 0},
      {"127.0.0.1", "65536", "127.0.0.1:9000", 0},
      {"127.0.0.1", "-1", "127.0.0.1:9000", 0},
      {"127.0.0.1", "9100 ", "127.0.0.1:9000", 0},
      {"127.0.0.1", "", "127.0.0.1:9000", 0},
      {"127.0.0.1", "++1", "127.0.0.1:9000", 0},
      {"127.0.0.1", "\xFF", "127.0.0.1:9000", 0},
      {"\xFF", "9100", "127.0.0.1:9100", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host ? c.host : "<unset>") + " / " + (c.port ? c.port : "<unset>"));
    // Created per row, so that one row's refusal is not counted in the next.
    test::LogCapture logs;
    const auto config = tally_client_config_from_values(c.host, c.port);
    EXPECT_EQ(config.address.authority(), c.authority);
    const auto errors = logs.with_message("refusing non-loopback Tally host");
    // Fatal on mismatch, because errors[0] below needs the record to exist.
    ASSERT_EQ(static_cast<int>(errors.size()), c.errors);
    if (c.errors) {
      EXPECT_EQ(errors[0]["level"], "ERROR");
      EXPECT_EQ(errors[0]["fields"]["host"], c.host);
    }
    EXPECT_EQ(config.request_timeout.count(), 30000);
    EXPECT_EQ(config.connect_timeout.count(), 2000);
    EXPECT_EQ(config.probe_timeout.count(), 4000);
  }
}

TEST(TallyConfig, UnreachableTextNamesTheDefaultAddress) {
  // The error holds only its kind, so the address in the text is the default one whatever port was
  // configured.
  EXPECT_EQ((ports::TallyError{ports::TallyError::Unreachable}).display(),
            "Tally not reachable on 127.0.0.1:9000");
  EXPECT_EQ((ports::TallyError{ports::TallyError::Tally, "x"}).display(),
            "Tally responded with an error: x");
  EXPECT_EQ((ports::TallyError{ports::TallyError::Xml, "x"}).display(), "XML parse error: x");
  EXPECT_EQ((ports::TallyError{ports::TallyError::Network, "x"}).display(), "Network error: x");
  EXPECT_EQ((ports::TallyError{ports::TallyError::Busy}).display(),
            "Tally is busy \u2014 try again shortly");
}

}  // namespace
}  // namespace vq::tally
