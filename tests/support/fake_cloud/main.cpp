// fake_cloud --scenario FILE [--api-port N] [--store-port N] [--record FILE]
//
// Serves the fake cloud API and object store on 127.0.0.1 until SIGINT or SIGTERM. When both
// servers listen it prints one JSON line on standard output:
//   {"api_url":"http://127.0.0.1:P","store_url":"http://127.0.0.1:S/bucket"}
// With --record, every request is appended to FILE as one JSON line (bearer tokens redacted).

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "fake_cloud/fake_cloud.hpp"

namespace {
// The handler does nothing but set this flag, since little else is allowed inside a signal
// handler; the loop in main polls it.
volatile std::sig_atomic_t g_stop = 0;
void on_signal(int) { g_stop = 1; }

int usage() {
  std::cerr << "usage: fake_cloud --scenario FILE [--api-port N] [--store-port N] "
               "[--record FILE]\n";
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  std::string scenario_path, record_path;
  // -1 means the flag was not given, so an explicit "--api-port 0" still overrides a scenario's
  // port and asks for any free one.
  int api_port = -1, store_port = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Every flag takes a value, so a lone last argument ends in the usage text and exit status 2;
    // failures after argument parsing return 1.
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (arg == "--scenario") {
      scenario_path = value;
    } else if (arg == "--api-port") {
      api_port = std::atoi(value.c_str());
    } else if (arg == "--store-port") {
      store_port = std::atoi(value.c_str());
    } else if (arg == "--record") {
      record_path = value;
    } else {
      return usage();
    }
  }
  if (scenario_path.empty()) return usage();

  std::ifstream in(scenario_path);
  if (!in) {
    std::cerr << "fake_cloud: cannot read " << scenario_path << "\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();
  auto scenario = vq::support::parse_json_strict(text.str());
  if (!scenario) {
    std::cerr << "fake_cloud: " << scenario_path << ": " << scenario.error() << "\n";
    return 1;
  }
  vq::fake_cloud::FakeCloud::Options options;
  options.api_port = api_port >= 0 ? api_port : scenario->value("api_port", 0);
  options.store_port = store_port >= 0 ? store_port : scenario->value("store_port", 0);

  try {
    vq::fake_cloud::FakeCloud cloud(options);
    // For "a/b.json" the base directory is "a"; for a bare "b.json" it is empty, which stands for
    // the current directory.
    if (auto loaded =
            cloud.load_scenario(*scenario, std::filesystem::path(scenario_path).parent_path());
        !loaded) {
      std::cerr << "fake_cloud: " << loaded.error() << "\n";
      return 1;
    }
    std::ofstream record;
    std::mutex record_mutex;
    if (!record_path.empty()) {
      record.open(record_path, std::ios::app);
      cloud.on_request([&](const vq::fake_cloud::RecordedRequest& r) {
        // The lock keeps each JSON line whole if requests are reported concurrently, and the flush
        // lets a reader follow the file while the server runs.
        std::lock_guard lock(record_mutex);
        record << vq::fake_cloud::to_json(r).dump() << "\n" << std::flush;
      });
    }
    // Handlers go in before the URLs are printed, so a parent process that signals as soon as it
    // reads that line still gets a normal exit with status 0.
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    std::cout
        << vq::support::Json{{"api_url", cloud.api_base()}, {"store_url", cloud.store_url()}}.dump()
        << std::endl;
    // A signal normally cuts the sleep short; one that lands between the test and the sleep is
    // noticed within about 50 ms.
    while (!g_stop) {
      struct timespec ts {
        0, 50'000'000
      };
      nanosleep(&ts, nullptr);
    }
  } catch (const std::exception& e) {
    std::cerr << "fake_cloud: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
