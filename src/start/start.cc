// The life of the process: preparation of signals, descriptors and limits, the options,
// the engine and the main isolate, the event loop and the orderly shut-down.
#include "zelk.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/auxv.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "binding/binding.h"
#include "core/internals.h"
#include "core/util.h"
#include "crypto/crypto.h"
#include "errors/errors.h"
#include "i18n/i18n.h"
#include "start/platform.h"
#include "tracing/trace_state_observer.h"
#include "tracing/trace_writer.h"
#include "zelk-engine-startup.h"
#include "zelk_version.h"

namespace zelk {

using options_parser::kAllowedInEnvironment;
using options_parser::kDisallowedInEnvironment;
using v8::Context;
using v8::HandleScope;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::Locker;
using v8::Object;
using v8::SealHandleScope;
using v8::String;
using v8::True;
using v8::Value;

std::shared_ptr<PerProcessOptions> per_process_opts{new PerProcessOptions()};
std::mutex per_process_opts_mutex;
std::mutex environ_mutex;
std::mutex process_mutex;

bool v8_initialized = false;
bool v8_is_profiling = false;
bool zelk_is_initialized = false;
double prog_start_time = 0;

bool zero_fill_all_buffers = false;
bool no_deprecation = false;
bool ssl_openssl_cert_store = false;

namespace performance {
uint64_t performance_zelk_start = 0;
uint64_t performance_v8_start = 0;
}  // namespace performance

namespace {
// Options errors, conflicting options and options the engine refused.
constexpr int kExitInvalidOption = 9;
// An unknown security revert, no isolate, or an inspector that does not listen.
constexpr int kExitStartupFailure = 12;
}  // namespace

V8Platform v8_platform;

// ---------------------------------------------------------------------------
// The platform record

V8Platform::~V8Platform() {
  tracing_file_writer_.reset();
  if (tracing_agent_ != nullptr) tracing::TraceEventHelper::SetTracingController(nullptr);
  tracing_agent_.reset();
}

void V8Platform::Initialize(int thread_pool_size) {
  tracing_agent_.reset(new tracing::Agent());
  v8::TracingController* controller = tracing_agent_->GetTracingController();
  // Before anything can record, so that the metadata opens the trace.
  trace_state_observer_.reset(new tracing::ZelkTraceStateObserver(controller));
  controller->AddTraceStateObserver(trace_state_observer_.get());
  tracing::TraceEventHelper::SetTracingController(controller);
  StartTracingAgent();
  platform_ = new ZelkPlatform(thread_pool_size, controller);
  v8::V8::InitializePlatform(platform_);
}

void V8Platform::Dispose() {
  tracing_file_writer_.reset();
  tracing_agent_->GetTracingController()->RemoveTraceStateObserver(trace_state_observer_.get());
  trace_state_observer_.reset();
  // The agent owns the controller; nothing records through it from here on.
  tracing::TraceEventHelper::SetTracingController(nullptr);
  tracing_agent_.reset();
  platform_->Shutdown();
  delete platform_;
  platform_ = nullptr;
}

void V8Platform::StartTracingAgent() {
  std::string categories;
  std::string pattern;
  {
    std::lock_guard<std::mutex> lock(per_process_opts_mutex);
    categories = per_process_opts->trace_event_categories;
    pattern = per_process_opts->trace_event_file_pattern;
  }
  if (categories.empty()) {
    tracing_file_writer_ = tracing_agent_->DefaultHandle();
    return;
  }
  tracing_file_writer_ = tracing_agent_->AddClient(
      ParseCommaSeparatedSet(categories),
      std::unique_ptr<tracing::AsyncTraceWriter>(new tracing::ZelkTraceWriter(pattern)),
      tracing::Agent::kMergeDefaultCategories);
}

void V8Platform::StopTracingAgent() {
  tracing_file_writer_.reset();
}

// ---------------------------------------------------------------------------
// Environment variables and signals

bool SafeGetenv(const char* key, std::string* text) {
  // With changed credentials (or the loader's secure mode, as for file capabilities) the
  // environment belongs to someone else.
  if (getuid() != geteuid() || getgid() != getegid() || getauxval(AT_SECURE) != 0) {
    text->clear();
    return false;
  }
  std::lock_guard<std::mutex> lock(environ_mutex);
  if (const char* value = getenv(key)) {
    *text = value;
    return true;
  }
  text->clear();
  return false;
}

void SignalExit(int signo) {
  uv_tty_reset_mode();
  // The handler was installed to reset on delivery: this time the default action runs.
  raise(signo);
}

void RegisterSignalHandler(int signal, void (*handler)(int signal), bool reset_handler) {
  struct sigaction sa;
  memset(&sa, 0, sizeof(sa));
  sa.sa_handler = handler;
  sa.sa_flags = reset_handler ? SA_RESETHAND : 0;
  sigfillset(&sa.sa_mask);
  CHECK_EQ(sigaction(signal, &sa, nullptr), 0);
}

namespace {

// Descriptors 0 to 2 that are closed at start are opened on /dev/null, so that no file
// opened later takes their place.
void EnsureStandardDescriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    struct stat ignored;
    if (fstat(fd, &ignored) == 0) continue;
    // Anything but EBADF means something is very wrong with the process.
    if (errno != EBADF) ABORT();
    if (fd != open("/dev/null", O_RDWR)) ABORT();
  }
}

void RaiseOpenFileLimit() {
  struct rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0 || lim.rlim_cur == lim.rlim_max) return;

  if (lim.rlim_max != RLIM_INFINITY) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
    return;
  }
  // An infinite hard limit: find the largest soft limit the system accepts.
  rlim_t min = lim.rlim_cur;
  rlim_t max = 1 << 20;
  do {
    lim.rlim_cur = min + (max - min) / 2;
    if (setrlimit(RLIMIT_NOFILE, &lim) == 0) {
      min = lim.rlim_cur;
    } else {
      max = lim.rlim_cur;
    }
  } while (min + 1 < max);
}

}  // namespace

// Large blocks (buffers of a megabyte, read blocks of sockets) come and go at a high rate. By
// default malloc maps each from the system and gives it back when freed, or trims the top of
// the heap, so that every new one is fresh memory whose pages fault in one by one, which costs
// far more here than the work done with them. Kept in the heap, freed blocks serve the next
// ones.
void KeepLargeBlocks() {
  constexpr int kMaxMappedBlock = 32 << 20;  // the largest malloc accepts
  mallopt(M_MMAP_THRESHOLD, kMaxMappedBlock);
  mallopt(M_TRIM_THRESHOLD, 2 * kMaxMappedBlock);
}

void PlatformInit() {
  KeepLargeBlocks();
  sigset_t sigmask;
  sigemptyset(&sigmask);
  // SIGUSR1 stays blocked until the inspector installs its own handler.
  sigaddset(&sigmask, SIGUSR1);
  const int err = pthread_sigmask(SIG_SETMASK, &sigmask, nullptr);

  EnsureStandardDescriptors();

  CHECK_EQ(err, 0);

  // Start from the default disposition of every signal, whatever the parent left behind.
  for (int nr = 1; nr < 32; nr += 1) {
    if (nr == SIGKILL || nr == SIGSTOP) continue;
    struct sigaction act;
    memset(&act, 0, sizeof(act));
    act.sa_handler = (nr == SIGPIPE) ? SIG_IGN : SIG_DFL;
    CHECK_EQ(0, sigaction(nr, &act, nullptr));
  }

  RegisterSignalHandler(SIGINT, SignalExit, true);
  RegisterSignalHandler(SIGTERM, SignalExit, true);

  RaiseOpenFileLimit();
}

// ---------------------------------------------------------------------------
// Options

void ProcessArgv(std::vector<std::string>* args, std::vector<std::string>* exec_args, bool is_env) {
  std::vector<std::string> v8_args;
  std::string error;
  {
    std::lock_guard<std::mutex> lock(per_process_opts_mutex);
    options_parser::PerProcessOptionsParser::instance.Parse(
        args, exec_args, &v8_args, per_process_opts.get(),
        is_env ? kAllowedInEnvironment : kDisallowedInEnvironment, &error);
  }
  const char* program = args->at(0).c_str();

  if (!error.empty()) {
    fprintf(stderr, "%s: %s\n", program, error.c_str());
    exit(kExitInvalidOption);
  }

  if (per_process_opts->print_version) {
    printf("%s\n", ZELK_VERSION);
    exit(0);
  }

  if (per_process_opts->print_v8_help) {
    // The engine prints its own options.
    v8::V8::SetFlagsFromString("--help", 6);
    exit(0);
  }

  if (!per_process_opts->security_reverts.empty()) {
    // This build knows no security fix that could be reverted.
    printf("Error: Attempt to revert an unknown CVE [%s]\n",
           per_process_opts->security_reverts[0].c_str());
    exit(kExitStartupFailure);
  }

  const EnvironmentOptions& env_opts = *per_process_opts->per_isolate->per_env;
  if (!env_opts.user_loader.empty() && !env_opts.experimental_modules) {
    fprintf(stderr, "%s: --loader requires --experimental-modules be enabled\n", program);
    exit(kExitInvalidOption);
  }
  if (env_opts.syntax_check_only && env_opts.has_eval_string) {
    fprintf(stderr, "%s: either --check or --eval can be used, not both\n", program);
    exit(kExitInvalidOption);
  }
  if (per_process_opts->use_openssl_ca && per_process_opts->use_bundled_ca) {
    fprintf(stderr, "%s: either --use-openssl-ca or --use-bundled-ca can be used, not both\n",
            program);
    exit(kExitInvalidOption);
  }

  for (const std::string& arg : v8_args) {
    if (arg == "--abort-on-uncaught-exception" || arg == "--abort_on_uncaught_exception") {
      per_process_opts->per_isolate->per_env->abort_on_uncaught_exception = true;
    }
    if (arg == "--prof") v8_is_profiling = true;
  }
  // The profiler's signal must not interrupt the loop's system calls.
  if (v8_is_profiling) uv_loop_configure(uv_default_loop(), UV_LOOP_BLOCK_SIGNAL, SIGPROF);

  // The engine takes the options it knows; whatever is left is known to nobody.
  std::vector<char*> v8_args_as_char_ptr(v8_args.size());
  for (size_t i = 0; i < v8_args.size(); ++i) v8_args_as_char_ptr[i] = &v8_args[i][0];
  int argc = static_cast<int>(v8_args.size());
  v8::V8::SetFlagsFromCommandLine(&argc, v8_args_as_char_ptr.data(), true);

  if (argc > 1) {
    for (int i = 1; i < argc; i++) {
      fprintf(stderr, "%s: bad option: %s\n", program, v8_args_as_char_ptr[i]);
    }
    exit(kExitInvalidOption);
  }

  zero_fill_all_buffers = per_process_opts->zero_fill_all_buffers;
  no_deprecation = per_process_opts->per_isolate->per_env->no_deprecation;
  ssl_openssl_cert_store = per_process_opts->ssl_openssl_cert_store;
}

void Init(std::vector<std::string>* argv, std::vector<std::string>* exec_argv) {
  prog_start_time = static_cast<double>(uv_now(uv_default_loop()));
  RegisterBuiltinModules();

  // Child processes must not inherit the runtime's descriptors by accident.
  uv_disable_stdio_inheritance();

  {
    // Variables first, so that options can still switch them on.
    std::string text;
    EnvironmentOptions* env_opts = per_process_opts->per_isolate->per_env.get();
    env_opts->pending_deprecation = SafeGetenv("ZELK_PENDING_DEPRECATION", &text) && text[0] == '1';
    env_opts->preserve_symlinks = SafeGetenv("ZELK_PRESERVE_SYMLINKS", &text) && text[0] == '1';
    env_opts->preserve_symlinks_main =
        SafeGetenv("ZELK_PRESERVE_SYMLINKS_MAIN", &text) && text[0] == '1';
    if (env_opts->redirect_warnings.empty()) {
      SafeGetenv("ZELK_REDIRECT_WARNINGS", &env_opts->redirect_warnings);
    }
    if (per_process_opts->openssl_config.empty()) {
      SafeGetenv("OPENSSL_CONF", &per_process_opts->openssl_config);
    }
  }

  std::string zelk_options;
  if (SafeGetenv("ZELK_OPTIONS", &zelk_options)) {
    // Single spaces separate the options; there is no quoting.
    std::vector<std::string> env_argv;
    env_argv.push_back(argv->at(0));
    size_t index = 0;
    while (index < zelk_options.size()) {
      size_t space = zelk_options.find(' ', index);
      if (space == std::string::npos) space = zelk_options.size();
      if (space > index) env_argv.push_back(zelk_options.substr(index, space - index));
      index = space + 1;
    }
    ProcessArgv(&env_argv, nullptr, true);
  }

  // The command line comes second and so overrides ZELK_OPTIONS.
  ProcessArgv(argv, exec_argv, false);

  if (!per_process_opts->title.empty()) uv_set_process_title(per_process_opts->title.c_str());

  if (per_process_opts->icu_data_dir.empty()) {
    SafeGetenv("ZELK_ICU_DATA", &per_process_opts->icu_data_dir);
  }
  if (!i18n::InitializeICUDirectory(per_process_opts->icu_data_dir)) {
    fprintf(stderr,
            "%s: could not initialize ICU (check ZELK_ICU_DATA or --icu-data-dir "
            "parameters)\n",
            argv->at(0).c_str());
    exit(kExitInvalidOption);
  }

  zelk_is_initialized = true;
}

void Init(int* argc, const char** argv, int* exec_argc, const char*** exec_argv) {
  std::vector<std::string> argv_(argv, argv + *argc);
  std::vector<std::string> exec_argv_;

  Init(&argv_, &exec_argv_);

  *argc = static_cast<int>(argv_.size());
  *exec_argc = static_cast<int>(exec_argv_.size());
  // The array always has room for at least one pointer.
  *exec_argv = new const char*[std::max<size_t>(exec_argv_.size(), 1)];
  for (size_t i = 0; i < exec_argv_.size(); ++i) (*exec_argv)[i] = strdup(exec_argv_[i].c_str());
  // The list never grows, so the caller's array has room for it.
  for (size_t i = 0; i < argv_.size(); ++i) argv[i] = strdup(argv_[i].c_str());
}

namespace {

// Below this address-space limit (RLIMIT_AS, `ulimit -v`) thread creation and the engine's own
// start-up fail in ways they do not survive (measured: from about 100 MiB down), so nothing is
// tried. Above it the engine fits itself to the limit. The launcher checks the same floor before
// it loads this library (src/launcher/main.c).
constexpr uint64_t kAddressSpaceFloor = uint64_t{256} << 20;

bool AddressSpaceBelowFloor() {
  struct rlimit limit;
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
         limit.rlim_cur < kAddressSpaceFloor;
}

}  // namespace

int Start(int argc, char** argv) {
  if (AddressSpaceBelowFloor()) {
    fprintf(stderr, "zelk: the address-space limit (ulimit -v) is below the 256 MiB it needs\n");
    return 1;
  }
  atexit([] { uv_tty_reset_mode(); });
  PlatformInit();
  performance::performance_zelk_start = uv_hrtime();

  CHECK_GT(argc, 0);

  // libuv may take over the argument memory for the process title.
  argv = uv_setup_args(argc, argv);

  std::vector<std::string> args(argv, argv + argc);
  std::vector<std::string> exec_args;
  Init(&args, &exec_args);

  {
    std::string extra_ca_certs;
    if (SafeGetenv("ZELK_EXTRA_CA_CERTS", &extra_ca_certs)) {
      crypto::UseExtraCaCerts(extra_ca_certs);
    }
  }
  v8::V8::SetEntropySource(crypto::EntropySource);

  int64_t pool_size;
  {
    std::lock_guard<std::mutex> lock(per_process_opts_mutex);
    pool_size = per_process_opts->v8_pool_size;
  }
  // The platform starts at least one worker however small the number.
  const int thread_pool_size = static_cast<int>(
      std::max<int64_t>(1, std::min<int64_t>(pool_size, std::numeric_limits<int>::max())));
  v8_platform.Initialize(thread_pool_size);
  if (!v8::V8::Initialize()) {
    // Out of memory, or of address space under a limit: said in one line, as nothing ran yet.
    fprintf(stderr, "zelk: the JavaScript engine could not start: %s\n",
            v8::zelk_ext::InitializeFailure());
    v8_platform.StopTracingAgent();
    v8_platform.Dispose();
    return 1;
  }
  performance::performance_v8_start = uv_hrtime();
  v8_initialized = true;

  const int exit_code = StartOnLoop(uv_default_loop(), args, exec_args);

  v8_platform.StopTracingAgent();
  v8_initialized = false;
  v8::V8::Dispose();
  v8::V8::ShutdownPlatform();
  v8_platform.Dispose();

  return exit_code;
}

}  // namespace zelk
