// fake_tally --scenario <file.json> [--port <n>] [--record <file>]
// Serves the scenario on 127.0.0.1 until SIGINT or SIGTERM; prints "listening on 127.0.0.1:<port>".
// With --record, every request is appended to the file as one JSON line: {"method", "id" (the
// request's ID, or "Import Vouchers" / "Import Masters" / "Delete Voucher"), "status"}; a line of
// an import or a delete also carries "vouchers": every voucher the book then holds that was
// imported under a remote id, as {"company", "remote_id", "voucher": <the voucher's JSON form>}.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "support/fake_tally/fake_tally.hpp"
#include "support/record.hpp"

namespace {

using vq::support::Json;

int usage() {
  std::cerr << "usage: fake_tally --scenario <file.json> [--port <n>] [--record <file>]\n";
  return 2;
}

// The vouchers imported under a remote id, in every company of the scenario.
Json imported_vouchers(const vq::test::FakeTally& fake, const Json& scenario) {
  Json out = Json::array();
  for (const auto& c : scenario.value("companies", Json::array())) {
    const auto company = fake.company(c.at("name").get<std::string>());
    if (!company) continue;
    for (std::size_t i = 0; i < company->vouchers.size() && i < company->remote_ids.size(); ++i) {
      if (company->remote_ids[i].empty()) continue;
      out.push_back(Json{{"company", company->name},
                         {"remote_id", company->remote_ids[i]},
                         {"voucher", vq::support::to_json(company->vouchers[i])}});
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string scenario_path, record_path;
  long port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--scenario" && i + 1 < argc) {
      scenario_path = argv[++i];
    } else if (a == "--port" && i + 1 < argc) {
      port = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--record" && i + 1 < argc) {
      record_path = argv[++i];
    } else {
      return usage();
    }
  }
  if (scenario_path.empty() || port < 0 || port > 65535) return usage();
  std::ifstream in(scenario_path);
  if (!in) {
    std::cerr << "fake_tally: cannot read " << scenario_path << "\n";
    return 1;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  try {
    const Json scenario = Json::parse(ss.str());
    vq::test::FakeTally fake(scenario);
    std::ofstream record;
    std::mutex record_mutex;
    if (!record_path.empty()) {
      record.open(record_path, std::ios::app);
      if (!record) {
        std::cerr << "fake_tally: cannot write " << record_path << "\n";
        return 1;
      }
      fake.on_request([&](const vq::test::FakeTallyRequest& r, int status) {
        Json line{{"method", r.method}, {"id", r.id}, {"status", status}};
        if (r.id == "Import Vouchers" || r.id == "Import Masters" || r.id == "Delete Voucher") {
          line["vouchers"] = imported_vouchers(fake, scenario);
        }
        std::lock_guard lock(record_mutex);
        record << line.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n" << std::flush;
      });
    }
    // Blocked before the server threads start, so they inherit the mask and a stop signal always
    // reaches the sigwait below (and the violations are listed) instead of ending a worker.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    const auto p = fake.start(static_cast<std::uint16_t>(port));
    std::cout << "listening on 127.0.0.1:" << p << std::endl;
    int sig = 0;
    sigwait(&set, &sig);
    fake.stop();
    fake.on_request(nullptr);
    for (const auto& v : fake.violations()) std::cerr << "violation: " << v << "\n";
    return fake.violations().empty() ? 0 : 3;
  } catch (const std::exception& e) {
    std::cerr << "fake_tally: " << e.what() << "\n";
    return 1;
  }
}
