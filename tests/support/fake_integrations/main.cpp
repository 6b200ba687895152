// fake_integrations: serves the fake integrations API on 127.0.0.1 until SIGINT or SIGTERM.
//
//   fake_integrations [--scenario FILE] [--port N]
//
// Prints "fake_integrations listening on http://127.0.0.1:<port>" once it accepts requests; when
// stopped, writes one line per request it answered on standard error.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "fake_integrations/fake_integrations.hpp"

int main(int argc, char** argv) {
  std::string scenario_path;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--scenario" && i + 1 < argc) {
      scenario_path = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else {
      std::cerr << "usage: fake_integrations [--scenario FILE] [--port N]\n";
      return 2;
    }
  }
  vq::fake::Scenario scenario;
  if (!scenario_path.empty()) {
    auto loaded = vq::fake::scenario_from_file(scenario_path);
    if (!loaded) {
      std::cerr << "fake_integrations: " << loaded.error() << "\n";
      return 1;
    }
    scenario = std::move(*loaded);
  }

  // Block the stop signals before any thread starts, then wait for one of them here.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  vq::fake::FakeIntegrations fake(std::move(scenario));
  auto started = fake.start(port);
  if (!started) {
    std::cerr << "fake_integrations: " << started.error() << "\n";
    return 1;
  }
  std::cout << "fake_integrations listening on " << fake.base_url() << std::endl;

  int received = 0;
  sigwait(&stop_signals, &received);
  fake.stop();
  for (const auto& call : fake.calls()) {
    std::cerr << call.method << " " << call.target << " -> " << call.status << "\n";
  }
  return 0;
}
