// The front end's start-up in WebKitGTK, against a blank page in the same run: the time from asking
// a fresh web view (its own web process) to load the page until the load has finished, and the web
// process's memory (proportional set size) once it has. Both pages come through one custom URI
// scheme, the front end from the built app/dist (VQ_BENCH_DIST overrides the folder), so the ratio
// is what the page itself costs. Needs a display: run under xvfb-run.

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

constexpr const char* kScheme = "vqbench";
constexpr const char* kBlank =
    "<!doctype html><html><head><title>Blank</title></head><body></body></html>";

fs::path dist_dir() {
  if (const char* v = std::getenv("VQ_BENCH_DIST"); v && *v) return v;
  return VQ_BENCH_DEFAULT_DIST;
}

const char* mime_of(const fs::path& p) {
  const auto ext = p.extension().string();
  if (ext == ".html") return "text/html";
  if (ext == ".js" || ext == ".mjs") return "text/javascript";
  if (ext == ".css") return "text/css";
  if (ext == ".svg") return "image/svg+xml";
  if (ext == ".png") return "image/png";
  if (ext == ".webp") return "image/webp";
  if (ext == ".woff2") return "font/woff2";
  return "application/octet-stream";
}

void finish_with(WebKitURISchemeRequest* request, std::string body, const char* mime) {
  auto* bytes = g_bytes_new(body.data(), body.size());
  auto* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(body.size()), mime);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// vqbench://blank/ answers the blank page; vqbench://app/<path> a file of the built front end.
void serve(WebKitURISchemeRequest* request, gpointer) {
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (uri.rfind("vqbench://blank/", 0) == 0) {
    finish_with(request, kBlank, "text/html");
    return;
  }
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  const fs::path file = dist_dir() / path.substr(1);
  std::ifstream in(file, std::ios::binary);
  if (path.find("..") != std::string::npos || !in) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  std::ostringstream text;
  text << in.rdbuf();
  finish_with(request, text.str(), mime_of(file));
}

// The proportional set size in KiB of the web process that is our child, or nothing.
std::optional<long> web_process_pss_kib() {
  const auto self = std::to_string(getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    const auto comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid != self || comm.rfind("WebKitWebProces", 0) != 0) continue;
    std::ifstream rollup(entry.path() / "smaps_rollup");
    for (std::string l; std::getline(rollup, l);) {
      if (l.rfind("Pss:", 0) == 0) return std::stol(l.substr(4));
    }
  }
  return std::nullopt;
}

struct Load {
  double ms = 0;
  long pss_kib = 0;
};

// One load in a new context, so that each page starts its own web process as the program does.
std::optional<Load> load_once(const char* uri) {
  auto* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, kScheme, serve, nullptr, nullptr);
  auto* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  auto* window = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);

  bool done = false;
  bool failed = false;
  auto on_changed = +[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
    if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
  };
  auto on_failed =
      +[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return FALSE;
  };
  g_signal_connect(view, "load-changed", G_CALLBACK(on_changed), &done);
  g_signal_connect(view, "load-failed", G_CALLBACK(on_failed), &failed);

  const auto start = std::chrono::steady_clock::now();
  webkit_web_view_load_uri(view, uri);
  while (!done) g_main_context_iteration(nullptr, TRUE);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  // Let the page's own start-up scripts settle before reading the memory.
  const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < settle) g_main_context_iteration(nullptr, FALSE);
  const auto pss = web_process_pss_kib();

  gtk_widget_destroy(window);
  g_object_unref(context);
  for (int i = 0; i < 50 && g_main_context_pending(nullptr); ++i)
    g_main_context_iteration(nullptr, FALSE);
  if (failed) return std::nullopt;
  return Load{ms, pss.value_or(0)};
}

void BM_FrontEndStartVersusBlankPage(benchmark::State& state) {
  if (!gtk_init_check(nullptr, nullptr)) {
    state.SkipWithError("no display (run under xvfb-run)");
    return;
  }
  if (!fs::exists(dist_dir() / "index.html")) {
    state.SkipWithError("the front end is not built (cd app && npm run build)");
    return;
  }
  double blank_ms = 0, app_ms = 0, blank_kib = 0, app_kib = 0;
  for (auto _ : state) {
    auto blank = load_once("vqbench://blank/");
    auto app = load_once("vqbench://app/index.html");
    if (!blank || !app) {
      state.SkipWithError("a page did not load");
      return;
    }
    blank_ms += blank->ms;
    app_ms += app->ms;
    blank_kib += static_cast<double>(blank->pss_kib);
    app_kib += static_cast<double>(app->pss_kib);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["blank_ms"] = blank_ms / n;
  state.counters["app_ms"] = app_ms / n;
  state.counters["time_ratio"] = app_ms / blank_ms;
  state.counters["blank_pss_kib"] = blank_kib / n;
  state.counters["app_pss_kib"] = app_kib / n;
  state.counters["memory_ratio"] = blank_kib > 0 ? app_kib / blank_kib : 0;
}
BENCHMARK(BM_FrontEndStartVersusBlankPage)
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
