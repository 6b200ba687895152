// fake_tally --scenario <file.json> [--port <n>]
// Serves the scenario on 127.0.0.1 until SIGINT or SIGTERM; prints "listening on 127.0.0.1:<port>".
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "support/fake_tally/fake_tally.hpp"

int main(int argc, char** argv) {
  std::string scenario_path;
  long port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--scenario" && i + 1 < argc) {
      scenario_path = argv[++i];
    } else if (a == "--port" && i + 1 < argc) {
      port = std::strtol(argv[++i], nullptr, 10);
    } else {
      std::cerr << "usage: fake_tally --scenario <file.json> [--port <n>]\n";
      return 2;
    }
  }
  if (scenario_path.empty() || port < 0 || port > 65535) {
    std::cerr << "usage: fake_tally --scenario <file.json> [--port <n>]\n";
    return 2;
  }
  std::ifstream in(scenario_path);
  if (!in) {
    std::cerr << "fake_tally: cannot read " << scenario_path << "\n";
    return 1;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  try {
    vq::test::FakeTally fake(vq::support::Json::parse(ss.str()));
    const auto p = fake.start(static_cast<std::uint16_t>(port));
    std::cout << "listening on 127.0.0.1:" << p << std::endl;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    int sig = 0;
    sigwait(&set, &sig);
    fake.stop();
    for (const auto& v : fake.violations()) std::cerr << "violation: " << v << "\n";
    return fake.violations().empty() ? 0 : 3;
  } catch (const std::exception& e) {
    std::cerr << "fake_tally: " << e.what() << "\n";
    return 1;
  }
}
