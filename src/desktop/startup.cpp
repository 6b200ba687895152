#include "desktop/startup.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include "application/commands/table.hpp"
#include "desktop/app_config.hpp"
#include "desktop/dotenv.hpp"
#include "desktop/setup.hpp"
#include "desktop/updates/shell_host.hpp"
#include "platform/folder_lock.hpp"
#include "platform/folders.hpp"
#include "platform/gtk/gtk_shell.hpp"
#include "platform/shell_log.hpp"
#include "platform/single_instance.hpp"
#include "platform/termination.hpp"
#include "support/file_log.hpp"
#include "support/log.hpp"
#include "support/log_url.hpp"
#include "support/text.hpp"

namespace vq::desktop {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "velquor_desktop_lib";
constexpr std::size_t kConfigStack = 8 * 1024 * 1024;

std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += support::debug_quoted(items[i]);
  }
  return out + "]";
}

// A second launch's arguments as the log may show them: a link passed on the command line can
// carry a sign-in code or a token in its query.
std::vector<std::string> arguments_for_log(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  out.reserve(args.size());
  for (const auto& a : args) out.push_back(support::url_for_log(a));
  return out;
}

std::string working_directory() {
  std::error_code ec;
  auto cwd = fs::current_path(ec);
  return ec ? std::string() : cwd.string();
}

// Gives the runtime's tasks a moment to stop at their next stop point; true when all of them
// ended. A task still inside a network call after that is left to the end of the process.
bool stop_runtime_briefly(platform::Shell& shell) {
  struct Done {
    std::mutex mutex;
    std::condition_variable cv;
    bool finished = false;
  };
  auto done = std::make_shared<Done>();
  std::thread([&shell, done] {
    shell.runtime().shutdown();
    std::lock_guard lock(done->mutex);
    done->finished = true;
    done->cv.notify_all();
  }).detach();
  std::unique_lock lock(done->mutex);
  return done->cv.wait_for(lock, std::chrono::seconds(3), [&] { return done->finished; });
}

}  // namespace

bool started_for_automation(const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--automation") return true;
  }
  return false;
}

std::optional<platform::ShellConfig> build_shell_config_on_large_stack(bool automation) {
  struct Job {
    bool automation;
    std::optional<platform::ShellConfig> result;
  } job{automation, std::nullopt};

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kConfigStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        auto* job = static_cast<Job*>(data);
        pthread_setname_np(pthread_self(), "gen-app-context");
        try {
          job->result = generate_context(job->automation);
        } catch (...) {
          job->result.reset();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::nullopt;
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

void on_second_instance(platform::Shell& shell, const std::vector<std::string>& args,
                        const std::string& cwd) {
  VQ_INFO(kTarget, "second instance attempted; focusing main window",
          {"args", debug_list(arguments_for_log(args))}, {"cwd", support::debug_quoted(cwd)});
  const std::string& main = shell.config().window.label;
  if (!shell.has_window(main)) return;
  shell.present_window(main);
}

int start(StartOptions options) {
  // 1. The environment file, before anything reads the environment.
  auto dotenv = load_dotenv();
  // 2-4. Logging, then the first records.
  support::log::init_logging();
  if (dotenv.refused) {
    VQ_WARN(kTarget, "ignored .env", {"path", dotenv.refused->string()},
            {"reason", dotenv.refusal});
  }
  if (dotenv.path) VQ_INFO(kTarget, "loaded .env", {"path", dotenv.path->string()});
  if (!dotenv.ignored.empty()) {
    VQ_WARN(kTarget, "ignored variables of .env that are not settings of the program",
            {"names", debug_list(dotenv.ignored)});
  }
  VQ_INFO(kTarget, "velquor desktop starting", {"version", kVersion});

  // 7. The configuration, on its own thread.
  bool automation = started_for_automation(options.args);
  if (automation && !kAutomationAllowed) {
    VQ_ERROR(kTarget, "--automation is refused in release builds");
    std::fprintf(stderr, "--automation is refused in release builds\n");
    return kExitBuildFailed;
  }
  auto config = build_shell_config_on_large_stack(automation);
  if (!config) {
    std::fprintf(stderr, "the generated application configuration panicked during creation\n");
    return kExitConfigPanicked;
  }

  // WebKit opens its remote inspector to whoever names a port in these variables; only a build with
  // developer tools, or a run started for automation, keeps them.
  if (!config->devtools && !config->automation) {
    ::unsetenv("WEBKIT_INSPECTOR_SERVER");
    ::unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  }

  auto build_failed = [](const std::string& error) {
    VQ_ERROR(kTarget, "error while building the application",
             {"error", support::debug_quoted(error)});
    std::fprintf(stderr, "error while building the application: %s\n", error.c_str());
    return kExitBuildFailed;
  };

  // 8. Build, single instance first: a second launch hands over and ends here.
  auto runtime_dir = platform::runtime_dir(config->identifier);
  if (!runtime_dir) return build_failed(runtime_dir.error());
  auto instance = platform::SingleInstance::acquire(
      *runtime_dir, platform::InstanceHandover{options.args, working_directory()});
  if (!instance) return build_failed(instance.error());
  if (std::holds_alternative<platform::SingleInstance::HandedOver>(*instance)) return 0;
  auto single = std::move(std::get<std::unique_ptr<platform::SingleInstance>>(*instance));
  // The data folder's own lock, held for the whole run: a start that found no instance through its
  // runtime folder (another XDG_RUNTIME_DIR, or none) must still not work on the same vault and
  // database as a running one.
  auto data_dir = platform::data_dir(config->identifier);
  if (!data_dir) return build_failed(data_dir.error());
  auto data_lock = platform::FolderLock::acquire(*data_dir);
  if (!data_lock) return build_failed(data_lock.error());

  auto made = platform::make_gtk_shell(std::move(*config));
  if (!made) return build_failed(made.error());
  std::unique_ptr<platform::Shell> shell = std::move(*made);

  // The updater, then the file log as the last of the shell's parts.
  platform::Shell& sh = *shell;
  auto updates = updates::make_program_updates(
      sh, std::vector<std::string>(options.args.begin() + (options.args.empty() ? 0 : 1),
                                   options.args.end()));

  // The file log of the shell and the libraries beneath it.
  if (auto logs = shell->app_log_dir()) {
    if (auto made = platform::ensure_private_dir(*logs); !made) {
      VQ_WARN(kTarget, "log folder unusable", {"error", made.error()});
    }
    auto file_log = support::FileLog::open(support::FileLog::program_options(*logs));
    if (file_log) {
      platform::attach_file_log(std::shared_ptr<support::FileLog>(std::move(*file_log)));
    } else {
      VQ_WARN(kTarget, "file log unavailable", {"error", file_log.error()});
    }
  }

  // The command table over the state the setup hook registers.
  auto table = std::make_shared<app::CommandTable>(
      [&sh]() -> app::SharedState {
        auto managed = sh.state<ManagedAppState>();
        return managed ? managed->state : nullptr;
      },
      sh.runtime(), updates);
  platform::Shell::CommandHandler handler = [table](support::Invocation&& call) {
    return table->invoke_handler(call);
  };
  if (options.wrap_handler) handler = options.wrap_handler(sh, std::move(handler));
  sh.set_command_handler(std::move(handler));
  sh.set_setup_hook([updates](platform::Shell& s) {
    SetupParts parts = program_setup();
    parts.updates = [updates](platform::Shell& shell) {
      shell.manage(updates);  // holds the pending update
      updates->start_background_checks(shell.runtime());
    };
    return setup_app(s, parts);
  });

  single->start([&sh](platform::InstanceHandover handover) {
    sh.run_on_main([&sh, handover = std::move(handover)] {
      on_second_instance(sh, handover.args, handover.cwd);
    });
  });

  // SIGTERM and SIGINT end the loop as a closed window does, so that the tasks stop and the
  // database closes below; the process then exits 0.
  auto signals = platform::TerminationSignals::watch([&sh](int sig) {
    sh.run_on_main([&sh, sig] {
      VQ_INFO(kTarget, "ending on a signal", {"signal", std::string(sigabbrev_np(sig))});
      sh.exit(0);
    });
  });

  // 9-10. The loop, then its exit code.
  int code = sh.run([updates](platform::Shell&, platform::RunEvent& event) {
    updates::apply_install_hold(*updates, event);
  });
  single.reset();  // frees the socket and the locks before a restart takes them
  data_lock->reset();
  if (sh.restart_requested()) {
    std::vector<char*> argv;
    for (auto& a : options.args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::fflush(stdout);
    ::execv("/proc/self/exe", argv.data());
    VQ_ERROR(kTarget, "restart failed", {"error", std::string(std::strerror(errno))});
    code = kExitBuildFailed;
  }
  signals.reset();
  if (stop_runtime_briefly(sh)) {
    // Every task has ended: the last reference to the state goes, and with it the database
    // connection, closed in order (its write-ahead log folded back).
    if (auto managed = sh.state<ManagedAppState>()) managed->state.reset();
  }
  // The shell ends with the process, not by destructors under tasks that may still run.
  (void)shell.release();
  return code;
}

[[noreturn]] void run_app(int argc, char** argv) {
  StartOptions options;
  for (int i = 0; i < argc; ++i) options.args.emplace_back(argv[i]);
  int code = start(std::move(options));
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace vq::desktop
