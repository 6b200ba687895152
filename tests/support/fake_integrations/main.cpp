// fake_integrations: serves the fake integrations API on 127.0.0.1 until SIGINT or SIGTERM.
//
//   fake_integrations [--scenario FILE] [--port N] [--record FILE]
//
// Prints "fake_integrations listening on http://127.0.0.1:<port>" once it accepts requests; when
// stopped, writes one line per request it answered on standard error. With --record, each request
// is also appended to FILE as it is answered, one JSON line: {"method", "path", "status"}, and for
// a batch sent to ".../records" its "batch_key", "resource_type" and number of "records" (status
// 202: a dispatch made for it; 200: the key's dispatch already existed and was answered again).

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>

#include "fake_integrations/fake_integrations.hpp"

int main(int argc, char** argv) {
  std::string scenario_path, record_path;
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--scenario" && i + 1 < argc) {
      scenario_path = argv[++i];
    } else if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--record" && i + 1 < argc) {
      record_path = argv[++i];
    } else {
      std::cerr << "usage: fake_integrations [--scenario FILE] [--port N] [--record FILE]\n";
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
  std::ofstream record;
  std::mutex record_mutex;
  if (!record_path.empty()) {
    record.open(record_path, std::ios::app);
    if (!record) {
      std::cerr << "fake_integrations: cannot write " << record_path << "\n";
      return 1;
    }
    fake.on_call([&](const vq::fake::RecordedCall& call) {
      vq::support::Json line{{"method", call.method}, {"path", call.path}, {"status", call.status}};
      if (call.method == "POST" && call.path.ends_with("/records")) {
        auto body = vq::support::parse_json_strict(call.body);
        if (body && body->is_object()) {
          for (const char* key : {"batch_key", "resource_type"}) {
            if (auto it = body->find(key); it != body->end()) line[key] = *it;
          }
          if (auto it = body->find("records"); it != body->end() && it->is_array())
            line["records"] = it->size();
        }
      }
      std::lock_guard lock(record_mutex);
      record << line.dump(-1, ' ', false, vq::support::Json::error_handler_t::replace) << "\n"
             << std::flush;
    });
  }
  auto started = fake.start(port);
  if (!started) {
    std::cerr << "fake_integrations: " << started.error() << "\n";
    return 1;
  }
  std::cout << "fake_integrations listening on " << fake.base_url() << std::endl;

  int received = 0;
  sigwait(&stop_signals, &received);
  fake.stop();
  fake.on_call(nullptr);
  for (const auto& call : fake.calls()) {
    std::cerr << call.method << " " << call.target << " -> " << call.status << "\n";
  }
  return 0;
}
