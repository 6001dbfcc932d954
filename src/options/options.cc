// The option tables: every option, alias and implication of the four record levels.
#include "options/options.h"

#include <cerrno>
#include <cstdlib>

#include "options/options-inl.h"

namespace zelk {
namespace options_parser {

// Serves arguments queued by alias expansion before the real ones. The queued ones are not added
// to exec_args_, because the user never wrote them; the original spelling was recorded when it was
// popped.
std::string ArgsInfo::pop_first() {
  std::string ret;
  if (!synthetic_args.empty()) {
    ret = std::move(synthetic_args.front());
    synthetic_args.erase(synthetic_args.begin());
    return ret;
  }
  // Element 0 is the program name and is never removed, so a real argument exists only from size 2
  // on. Callers have to test for emptiness first.
  CHECK_GE(underlying_->size(), 2);
  ret = (*underlying_)[1];
  underlying_->erase(underlying_->begin() + 1);
  // Option values pass through here too, so exec_args_ receives both an option and its separate
  // value. A null exec_args_ turns recording off.
  if (exec_args_ != nullptr && ret != "--") exec_args_->push_back(ret);
  return ret;
}

namespace {

// 0 or 1024 to 65535, the whole text being a decimal number.
int ParseAndValidatePort(const std::string& port, std::string* error) {
  char* endptr;
  // strtol sets errno on overflow but does not clear it on success, so an old value would reject a
  // good port.
  errno = 0;
  const long result = strtol(port.c_str(), &endptr, 10);  // NOLINT(runtime/int)
  // Trailing text stops endptr early, so "9229x" fails, as does "80" for being below 1024, while
  // "9229" and "0" pass.
  if (errno != 0 || *endptr != '\0' || (result != 0 && result < 1024) || result > 65535) {
    *error = "Port must be 0 or in range 1024 to 65535.";
  }
  // After an error this number means nothing; callers must look at error before they use it.
  return static_cast<int>(result);
}

}  // namespace

// A port of -1 means none was given, and an empty host means only a port was given. So "9230"
// yields an empty host and 9230, "localhost" yields that host and -1, and "[::1]:9230" yields
// "::1" and 9230.
HostPort SplitHostPort(const std::string& arg, std::string* error) {
  // "[host]" alone names an IPv6 host without a port.
  if (!arg.empty() && arg.front() == '[' && arg.back() == ']') {
    return HostPort{arg.substr(1, arg.size() - 2), -1};
  }

  // The last colon separates the port, which leaves the colons of a bracketed IPv6 host alone.
  // Without brackets "::1" would split into host ":" and port 1, which is out of range, so such
  // hosts need brackets.
  const std::string::size_type colon = arg.rfind(':');
  if (colon == std::string::npos) {
    // Either a port (all digits) or a host name.
    for (char c : arg) {
      if (c < '0' || c > '9') return HostPort{arg, -1};
    }
    return HostPort{"", ParseAndValidatePort(arg, error)};
  }

  std::string host = arg.substr(0, colon);
  // The size test comes first because ":9230" leaves an empty host, on which front and back must
  // not be called.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return HostPort{host, ParseAndValidatePort(arg.substr(colon + 1), error)};
}

// The innermost table, which takes over no other. Each Implies call follows the registration of
// its target, as AddImplication demands.
DebugOptionsParser::DebugOptionsParser() {
  AddOption("--inspect-port", "set host:port for inspector", &DebugOptions::host_port,
            kAllowedInEnvironment);
  AddAlias("--debug-port", "--inspect-port");

  AddOption("--inspect", "activate inspector on host:port (default: 127.0.0.1:9229)",
            &DebugOptions::inspector_enabled, kAllowedInEnvironment);
  // Applies only when a value is attached. "--inspect=9230" stores the port and then sets the
  // flag, while plain "--inspect" matches no alias and just sets the flag, leaving host_port as it
  // was.
  AddAlias("--inspect=", {"--inspect-port", "--inspect"});

  AddOption("--debug", "", &DebugOptions::deprecated_debug);
  AddAlias("--debug=", {"--inspect-port", "--debug"});

  AddOption("--inspect-brk", "activate inspector on host:port and break at start of user script",
            &DebugOptions::break_first_line, kAllowedInEnvironment);
  Implies("--inspect-brk", "--inspect");
  AddAlias("--inspect-brk=", {"--inspect-port", "--inspect-brk"});

  AddOption("--inspect-brk-zelk", "", &DebugOptions::break_zelk_first_line);
  Implies("--inspect-brk-zelk", "--inspect");
  AddAlias("--inspect-brk-zelk=", {"--inspect-port", "--inspect-brk-zelk"});

  // Shares its field with --inspect-brk but implies --debug, so it does not turn on
  // inspector_enabled.
  AddOption("--debug-brk", "", &DebugOptions::break_first_line);
  Implies("--debug-brk", "--debug");
  AddAlias("--debug-brk=", {"--inspect-port", "--debug-brk"});
}

EnvironmentOptionsParser::EnvironmentOptionsParser() {
  AddOption("--experimental-modules", "experimental ES Module support and caching modules",
            &EnvironmentOptions::experimental_modules, kAllowedInEnvironment);
  AddOption("--experimental-repl-await", "experimental await keyword support in REPL",
            &EnvironmentOptions::experimental_repl_await, kAllowedInEnvironment);
  AddOption("--experimental-vm-modules", "experimental ES Module support in vm module",
            &EnvironmentOptions::experimental_vm_modules, kAllowedInEnvironment);
  AddOption("--experimental-worker", "experimental threaded Worker support",
            &EnvironmentOptions::experimental_worker, kAllowedInEnvironment);
  AddOption("--expose-internals", "", &EnvironmentOptions::expose_internals);
  // Needs its own alias because Parse converts dashes to underscores but not the other way round.
  AddAlias("--expose_internals", "--expose-internals");
  AddOption("--loader", "(with --experimental-modules) use the specified file as a custom loader",
            &EnvironmentOptions::user_loader, kAllowedInEnvironment);
  // An ordinary boolean whose true value means silence. Parse has no general rule for a "--no-"
  // prefix, so each such option is registered under its full name.
  AddOption("--no-deprecation", "silence deprecation warnings", &EnvironmentOptions::no_deprecation,
            kAllowedInEnvironment);
  AddOption("--no-force-async-hooks-checks", "disable checks for async_hooks",
            &EnvironmentOptions::no_force_async_hooks_checks, kAllowedInEnvironment);
  AddOption("--no-warnings", "silence all process warnings", &EnvironmentOptions::no_warnings,
            kAllowedInEnvironment);
  AddOption("--pending-deprecation", "emit pending deprecation warnings",
            &EnvironmentOptions::pending_deprecation, kAllowedInEnvironment);
  AddOption("--preserve-symlinks", "preserve symbolic links when resolving",
            &EnvironmentOptions::preserve_symlinks);
  AddOption("--preserve-symlinks-main", "preserve symbolic links when resolving the main module",
            &EnvironmentOptions::preserve_symlinks_main);
  AddOption("--prof-process", "process V8 profiler output generated using --prof",
            &EnvironmentOptions::prof_process);
  // Everything after --prof-process belongs to the profile processor.
  AddAlias("--prof-process", {"--prof-process", "--"});
  AddOption("--redirect-warnings", "write warnings to file instead of stderr",
            &EnvironmentOptions::redirect_warnings, kAllowedInEnvironment);
  AddOption("--throw-deprecation", "throw an exception on deprecations",
            &EnvironmentOptions::throw_deprecation, kAllowedInEnvironment);
  AddOption("--trace-deprecation", "show stack traces on deprecations",
            &EnvironmentOptions::trace_deprecation, kAllowedInEnvironment);
  AddOption("--trace-sync-io",
            "show stack trace when use of sync IO is detected after the first tick",
            &EnvironmentOptions::trace_sync_io, kAllowedInEnvironment);
  AddOption("--trace-warnings", "show stack traces on process warnings",
            &EnvironmentOptions::trace_warnings, kAllowedInEnvironment);

  AddOption("--check", "syntax check script without executing",
            &EnvironmentOptions::syntax_check_only);
  AddAlias("-c", "--check");
  // Only implications can set bracketed names: a non-option ends option processing.
  AddOption("[has_eval_string]", "", &EnvironmentOptions::has_eval_string);
  AddOption("--eval", "evaluate script", &EnvironmentOptions::eval_string);
  // Records that --eval was given at all, since an empty script, passed as a separate empty
  // argument, leaves eval_string looking unset.
  Implies("--eval", "[has_eval_string]");
  AddOption("--print", "evaluate script and print result", &EnvironmentOptions::print_eval);
  AddAlias("-e", "--eval");
  // Matches when the next argument does not start with a dash. "-p 1+1" goes from -p to --print,
  // then to -pe, then to --print with --eval queued, and --eval takes 1+1. The queued --eval
  // starts with a dash, so this alias does not match a second time.
  AddAlias("--print <arg>", "-pe");
  AddAlias("-pe", {"--print", "--eval"});
  AddAlias("-p", "--print");
  AddOption("--require", "module to preload (option can be repeated)",
            &EnvironmentOptions::preload_modules, kAllowedInEnvironment);
  AddAlias("-r", "--require");
  AddOption("--interactive", "always enter the REPL even if stdin does not appear to be a terminal",
            &EnvironmentOptions::force_repl);
  AddAlias("-i", "--interactive");

  // Accepted and ignored.
  AddOption("--zapi-modules", "", NoOp{}, kAllowedInEnvironment);
  AddOption("--expose-http2", "", NoOp{}, kAllowedInEnvironment);
  AddOption("--expose_http2", "", NoOp{}, kAllowedInEnvironment);

  // Makes the debug options reachable from an EnvironmentOptions record through get_debug_options.
  // DebugOptionsParser::instance must already be filled, because Insert copies its tables.
  Insert(&DebugOptionsParser::instance, &EnvironmentOptions::get_debug_options);
}

PerIsolateOptionsParser::PerIsolateOptionsParser() {
  AddOption("--track-heap-objects", "track heap object allocations for heap snapshots",
            &PerIsolateOptions::track_heap_objects, kAllowedInEnvironment);

  // Engine options that may also appear in ZELK_OPTIONS.
  AddOption("--abort_on_uncaught_exception",
            "aborting instead of exiting causes a core file to be generated for analysis",
            V8Option{}, kAllowedInEnvironment);
  // Listing these matters for ZELK_OPTIONS, where unknown names are refused; on the command line
  // an unlisted engine option reaches the engine anyway. The names use underscores because Parse
  // retries a failed lookup in that spelling.
  AddOption("--max_old_space_size", "", V8Option{}, kAllowedInEnvironment);
  AddOption("--perf_basic_prof", "", V8Option{}, kAllowedInEnvironment);
  AddOption("--perf_prof", "", V8Option{}, kAllowedInEnvironment);
  AddOption("--stack_trace_limit", "", V8Option{}, kAllowedInEnvironment);

  Insert(&EnvironmentOptionsParser::instance, &PerIsolateOptions::get_per_env_options);
}

PerProcessOptionsParser::PerProcessOptionsParser() {
  AddOption("--title", "the process title to use on startup", &PerProcessOptions::title,
            kAllowedInEnvironment);
  AddOption("--trace-event-categories", "comma separated list of trace event categories to record",
            &PerProcessOptions::trace_event_categories, kAllowedInEnvironment);
  // Supplies a fixed value: the name becomes --trace-event-categories and the list is queued as
  // the separate argument that this string option then reads.
  AddAlias("--trace-events-enabled", {"--trace-event-categories", "v8,zelk,zelk.async_hooks"});
  AddOption("--trace-event-file-pattern",
            "Template string specifying the filepath for the trace-events data, it supports "
            "${rotation} and ${pid}.",
            &PerProcessOptions::trace_event_file_pattern, kAllowedInEnvironment);
  AddOption("--v8-pool-size", "set V8's thread pool size", &PerProcessOptions::v8_pool_size,
            kAllowedInEnvironment);
  AddOption("--zero-fill-buffers",
            "automatically zero-fill all newly allocated Buffer and SlowBuffer instances",
            &PerProcessOptions::zero_fill_all_buffers, kAllowedInEnvironment);

  AddOption("--security-reverts", "", &PerProcessOptions::security_reverts);
  AddOption("--help", "print zelk command line options", &PerProcessOptions::print_help);
  AddAlias("-h", "--help");
  AddOption("--version", "print Zelk.js version", &PerProcessOptions::print_version);
  AddAlias("-v", "--version");
  AddOption("--v8-options", "print V8 command line options", &PerProcessOptions::print_v8_help);

  AddOption("--icu-data-dir", "set ICU data load path to dir (overrides ZELK_ICU_DATA)",
            &PerProcessOptions::icu_data_dir, kAllowedInEnvironment);
  AddOption("--openssl-config",
            "load OpenSSL configuration from the specified file (overrides OPENSSL_CONF)",
            &PerProcessOptions::openssl_config, kAllowedInEnvironment);
  AddOption("--tls-cipher-list", "use an alternative default TLS cipher list",
            &PerProcessOptions::tls_cipher_list, kAllowedInEnvironment);
  AddOption("--use-openssl-ca", "use OpenSSL's default CA store",
            &PerProcessOptions::use_openssl_ca, kAllowedInEnvironment);
  AddOption("--use-bundled-ca", "use bundled CA store (default)",
            &PerProcessOptions::use_bundled_ca, kAllowedInEnvironment);
  AddOption("[ssl_openssl_cert_store]", "", &PerProcessOptions::ssl_openssl_cert_store);
  // This implication and the next write opposite values to one field, so the later flag decides:
  // "--use-openssl-ca --use-bundled-ca" leaves it false, and the reverse order leaves it true. The
  // two visible flags are not cleared by each other.
  Implies("--use-openssl-ca", "[ssl_openssl_cert_store]");
  ImpliesNot("--use-bundled-ca", "[ssl_openssl_cert_store]");

  // Brings in the isolate table, which already contains the environment and debug tables, so this
  // one parser can fill all four record levels from a PerProcessOptions object.
  Insert(&PerIsolateOptionsParser::instance, &PerProcessOptions::get_per_isolate_options);
}

// Constructed in this order: each parser takes over the tables of the one before.
DebugOptionsParser DebugOptionsParser::instance;
// Static objects in one source file are constructed from top to bottom. Moving this above the
// debug parser would make Insert read a table that does not exist yet.
EnvironmentOptionsParser EnvironmentOptionsParser::instance;
PerIsolateOptionsParser PerIsolateOptionsParser::instance;
PerProcessOptionsParser PerProcessOptionsParser::instance;

// Explicit instantiation emits the template's member code here, so other sources can link against
// it without including the -inl header.
template class OptionsParser<DebugOptions>;
template class OptionsParser<EnvironmentOptions>;
template class OptionsParser<PerIsolateOptions>;
template class OptionsParser<PerProcessOptions>;

}  // namespace options_parser
}  // namespace zelk
