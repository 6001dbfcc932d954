// The option parser: aliases, implications, "=" values, the environment allowance and errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options/options.h"

namespace {

using zelk::PerProcessOptions;
using zelk::options_parser::kAllowedInEnvironment;
using zelk::options_parser::kDisallowedInEnvironment;
using zelk::options_parser::PerProcessOptionsParser;
using Args = std::vector<std::string>;

// Everything one parse produces. `args` keeps the program name and what was not consumed,
// `exec_args` the consumed options as they were typed, and `v8_args` the program name and the
// options meant for the engine.
struct Parsed {
  PerProcessOptions options;
  Args args;
  Args exec_args;
  Args v8_args;
  std::string error;

  zelk::EnvironmentOptions& env() { return *options.per_isolate->per_env; }
  zelk::DebugOptions& debug() { return *env().debug_options; }
};

// Parse edits `args` in place and expects the program name in the first slot. `args` is rebuilt on
// each call, but options, exec_args and v8_args are not reset, so a second call on the same object
// layers its input over the first. Environment input passes no exec_args, since it was not part of
// the command line.
void ParseInto(Parsed* p, const Args& args, bool from_environment) {
  p->args = {"zelk"};
  p->args.insert(p->args.end(), args.begin(), args.end());
  PerProcessOptionsParser::instance.Parse(
      &p->args, from_environment ? nullptr : &p->exec_args, &p->v8_args, &p->options,
      from_environment ? kAllowedInEnvironment : kDisallowedInEnvironment, &p->error);
}

Parsed Cli(const Args& args) {
  Parsed p;
  ParseInto(&p, args, false);
  return p;
}

Parsed Env(const Args& args) {
  Parsed p;
  ParseInto(&p, args, true);
  return p;
}

// Pins the size of the tables, so adding or removing an option, alias or implication means
// updating these counts.
TEST(OptionTables, Sizes) {
  const auto& parser = PerProcessOptionsParser::instance;
  EXPECT_EQ(parser.option_count(), 54u);
  EXPECT_EQ(parser.alias_count(), 18u);
  EXPECT_EQ(parser.implication_count(), 6u);
  PerProcessOptionsParser::OptionView view;
  ASSERT_TRUE(parser.LookupOption("--inspect-port", &view));
  EXPECT_EQ(view.type, zelk::options_parser::kHostPort);
  EXPECT_EQ(*view.help_text, "set host:port for inspector");
  ASSERT_TRUE(parser.LookupOption("--stack_trace_limit", &view));
  EXPECT_EQ(view.type, zelk::options_parser::kV8Option);
  // The " <arg>" suffix is part of the alias key: this entry covers `--print` followed by a value,
  // which expands to `-pe`.
  EXPECT_EQ(*parser.LookupAlias("--print <arg>"), Args({"-pe"}));
}

TEST(OptionParser, Defaults) {
  Parsed p = Cli({});
  EXPECT_EQ(p.options.v8_pool_size, 4);
  EXPECT_EQ(p.options.trace_event_file_pattern, "zelk_trace.${rotation}.log");
  EXPECT_EQ(p.options.tls_cipher_list.size(), 341u);
  EXPECT_EQ(p.debug().host_port.host_name, "127.0.0.1");
  // -1 stands for "no port given"; port() turns it into the default 9229.
  EXPECT_EQ(p.debug().host_port.port, -1);
  EXPECT_EQ(p.debug().port(), 9229);
  // The engine's list starts with the program name even when no engine option was given.
  EXPECT_EQ(p.v8_args, Args({"zelk"}));
}

// The first argument that is not an option ends parsing. It and everything after it stay in `args`
// for the script, even text that looks like an option.
TEST(OptionParser, OptionsEndAtTheFirstNonOption) {
  Parsed p = Cli({"--no-warnings", "script.js", "--no-deprecation"});
  EXPECT_TRUE(p.env().no_warnings);
  EXPECT_FALSE(p.env().no_deprecation);
  EXPECT_EQ(p.args, Args({"zelk", "script.js", "--no-deprecation"}));
  EXPECT_EQ(p.exec_args, Args({"--no-warnings"}));

  // A lone dash and an empty string both count as non-options, so all three entries remain:
  // program name, terminator and the unparsed flag.
  for (const char* end : {"-", ""}) {
    p = Cli({end, "--no-warnings"});
    EXPECT_FALSE(p.env().no_warnings) << end;
    EXPECT_EQ(p.args.size(), 3u);
  }

  // A double dash ends the options too, but is dropped and recorded in none of the lists.
  p = Cli({"--", "script.js"});
  EXPECT_EQ(p.args, Args({"zelk", "script.js"}));
  EXPECT_TRUE(p.exec_args.empty());
  EXPECT_EQ(p.v8_args, Args({"zelk"}));
  EXPECT_TRUE(p.error.empty());
}

TEST(OptionParser, AliasesAndImplications) {
  // Underscores and dashes are interchangeable in these names.
  Parsed p = Cli({"-h", "-v", "--expose_internals", "--expose_http2", "--expose-http2"});
  EXPECT_TRUE(p.options.print_help);
  EXPECT_TRUE(p.options.print_version);
  EXPECT_TRUE(p.env().expose_internals);
  EXPECT_TRUE(p.error.empty());

  // Alone, this flag asks for a break without enabling the inspector, which makes the invocation
  // invalid. Together with `--inspect` it is merely deprecated.
  p = Cli({"--debug-brk"});
  EXPECT_TRUE(p.debug().break_first_line);
  EXPECT_TRUE(p.debug().deprecated_debug);
  EXPECT_FALSE(p.debug().inspector_enabled);
  EXPECT_TRUE(p.debug().invalid_invocation());

  p = Cli({"--inspect", "--debug-brk"});
  EXPECT_TRUE(p.debug().deprecated_invocation());

  p = Cli({"-e", "1"});
  EXPECT_EQ(p.env().eval_string, "1");
  EXPECT_TRUE(p.env().has_eval_string);

  p = Cli({"--use-openssl-ca"});
  EXPECT_TRUE(p.options.ssl_openssl_cert_store);
  // The second flag clears what the first one set.
  p = Cli({"--use-openssl-ca", "--use-bundled-ca"});
  EXPECT_FALSE(p.options.ssl_openssl_cert_store);

  p = Cli({"--trace-events-enabled"});
  EXPECT_EQ(p.options.trace_event_categories, "v8,zelk,zelk.async_hooks");
  // The flag sets the categories, yet exec_args keeps the spelling that was typed and not its
  // expansion.
  EXPECT_EQ(p.exec_args, Args({"--trace-events-enabled"}));

  p = Cli({"-r", "a", "--require", "b"});
  // A repeated list option appends in order, and the short and long spellings feed the same list.
  EXPECT_EQ(p.env().preload_modules, Args({"a", "b"}));
  EXPECT_EQ(p.exec_args, Args({"-r", "a", "--require", "b"}));
}

TEST(OptionParser, PrintForms) {
  // The rows show when print takes the next argument. `-p 1+1` stores it as the code to evaluate;
  // `-p --no-warnings` leaves it to be parsed as an option of its own, so has_eval stays false. A
  // leading backslash lets a value begin with a dash: `\-x` is stored as `-x`. After
  // `--prof-process` the remaining arguments are left alone, including `--no-warnings`.
  struct Case {
    Args args;
    bool print;
    bool has_eval;
    std::string eval;
    Args rest;
  } cases[] = {
      {{"-p", "1+1"}, true, true, "1+1", {"zelk"}},
      {{"--print", "1+1"}, true, true, "1+1", {"zelk"}},
      {{"-pe", "1+1"}, true, true, "1+1", {"zelk"}},
      {{"-p"}, true, false, "", {"zelk"}},
      {{"-p", "--no-warnings"}, true, false, "", {"zelk"}},
      {{"-e", "\\-x"}, false, true, "-x", {"zelk"}},
      {{"--prof-process", "a.log", "--no-warnings"},
       false,
       false,
       "",
       {"zelk", "a.log", "--no-warnings"}},
  };
  for (const Case& c : cases) {
    Parsed p = Cli(c.args);
    std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_TRUE(p.error.empty()) << what << ": " << p.error;
    EXPECT_EQ(p.env().print_eval, c.print) << what;
    EXPECT_EQ(p.env().has_eval_string, c.has_eval) << what;
    EXPECT_EQ(p.env().eval_string, c.eval) << what;
    EXPECT_EQ(p.args, c.rest) << what;
  }
  EXPECT_TRUE(Cli({"--prof-process", "a.log"}).env().prof_process);
}

TEST(OptionParser, Values) {
  // An empty value is accepted as a separate argument, whereas `--title=` with nothing after it is
  // an error.
  Parsed p = Cli({"--title", ""});
  EXPECT_TRUE(p.error.empty());
  EXPECT_EQ(p.options.title, "");
  // The split is at the first "=", so the title keeps the second one. Text that is not a number
  // yields 0 for an integer option.
  p = Cli({"--title=x=y", "--v8-pool-size=abc"});
  EXPECT_EQ(p.options.title, "x=y");
  EXPECT_EQ(p.options.v8_pool_size, 0);
  p = Cli({"--v8-pool-size", "7"});
  EXPECT_EQ(p.options.v8_pool_size, 7);
  // A value after "=" on a boolean is ignored.
  p = Cli({"--zero-fill-buffers=false"});
  EXPECT_TRUE(p.options.zero_fill_all_buffers);
  // Single-dash forms never split at "=".
  p = Cli({"-e=1"});
  // Unsplit, `-e=1` matches no known option and is passed on to the engine.
  EXPECT_EQ(p.v8_args, Args({"zelk", "-e=1"}));
}

TEST(OptionParser, HostPort) {
  Parsed p = Cli({"--inspect=9229"});
  EXPECT_EQ(p.debug().host_port.port, 9229);
  EXPECT_EQ(p.debug().host(), "127.0.0.1");
  EXPECT_TRUE(p.debug().inspector_enabled);

  p = Cli({"--inspect-brk=[::1]:9230"});
  EXPECT_EQ(p.debug().host(), "::1");
  EXPECT_EQ(p.debug().port(), 9230);
  EXPECT_TRUE(p.debug().break_first_line);
  // The `-brk` form enables the inspector as well as the break on the first line.
  EXPECT_TRUE(p.debug().inspector_enabled);

  EXPECT_EQ(Cli({"--debug-port=9230"}).debug().port(), 9230);
  EXPECT_EQ(Cli({"--inspect-port", "0"}).debug().host_port.port, 0);
  EXPECT_EQ(Cli({"--inspect-port=0.0.0.0"}).debug().host(), "0.0.0.0");
  EXPECT_EQ(Cli({"--inspect-port=80"}).error, "Port must be 0 or in range 1024 to 65535.");

  // Digits alone are a port and other text alone is a host, with -1 for a missing port. The last
  // colon separates the two, so "::1:9229" gives "::1" and 9229, and brackets mark an IPv6 address
  // that has no port. "h:" means port 0. Valid ports are 0 and 1024 to 65535. A rejected input
  // still returns the parts that were read, such as 12 for "h:12x", so callers must check the
  // error.
  struct Case {
    const char* arg;
    const char* host;
    int port;
    bool ok;
  } cases[] = {
      {"[::1]", "::1", -1, true},
      {"9229", "", 9229, true},
      {"example", "example", -1, true},
      {"h:1024", "h", 1024, true},
      {"h:65536", "h", 65536, false},
      {"h:1023", "h", 1023, false},
      {"h:12x", "h", 12, false},
      {"::1:9229", "::1", 9229, true},
      {"h:", "h", 0, true},
      {"0", "", 0, true},
  };
  for (const Case& c : cases) {
    std::string error;
    zelk::HostPort hp = zelk::options_parser::SplitHostPort(c.arg, &error);
    EXPECT_EQ(hp.host_name, c.host) << c.arg;
    EXPECT_EQ(hp.port, c.port) << c.arg;
    EXPECT_EQ(error.empty(), c.ok) << c.arg;
  }
}

// On the command line an unknown option is no error: it goes to the engine's list unchanged, and
// parsing continues.
TEST(OptionParser, EngineOptions) {
  Parsed p = Cli({"--max-old-space-size=100", "--stack-trace-limit=20", "--foo-bar", "x"});
  EXPECT_TRUE(p.error.empty());
  EXPECT_EQ(p.v8_args,
            Args({"zelk", "--max-old-space-size=100", "--stack-trace-limit=20", "--foo-bar"}));
  EXPECT_EQ(p.args, Args({"zelk", "x"}));

  // The parser does not take a separate value for an engine option. "100" is therefore the first
  // non-option and would be treated as the script, so such values need the "=" form.
  p = Cli({"--max_old_space_size", "100"});
  EXPECT_EQ(p.v8_args, Args({"zelk", "--max_old_space_size"}));
  EXPECT_EQ(p.args, Args({"zelk", "100"}));
}

TEST(OptionParser, Errors) {
  // `env` selects the environment rules. Messages quote the option as typed, so `-e` is not
  // reported as `--eval`, and the "=" form is quoted up to and including the "=". `-e -x` fails
  // because a value may not start with an unescaped dash. `--foo` would pass to the engine from
  // the command line but is refused from the environment.
  struct Case {
    Args args;
    bool env;
    const char* error;
  } cases[] = {
      {{"--eval"}, false, "--eval requires an argument"},
      {{"-e", "-x"}, false, "-e requires an argument"},
      {{"--title="}, false, "--title= requires an argument"},
      {{"--require", "--no-warnings"}, false, "--require requires an argument"},
      {{"--eval=x"}, true, "--eval= is not allowed in ZELK_OPTIONS"},
      {{"--foo"}, true, "--foo is not allowed in ZELK_OPTIONS"},
      {{"--"}, true, "-- is not allowed in ZELK_OPTIONS"},
      {{"--preserve-symlinks"}, true, "--preserve-symlinks is not allowed in ZELK_OPTIONS"},
      {{"-c"}, true, "-c is not allowed in ZELK_OPTIONS"},
      {{"-i"}, true, "-i is not allowed in ZELK_OPTIONS"},
      {{"--help"}, true, "--help is not allowed in ZELK_OPTIONS"},
      {{"--version"}, true, "--version is not allowed in ZELK_OPTIONS"},
      {{"--v8-options"}, true, "--v8-options is not allowed in ZELK_OPTIONS"},
      {{"--inspect-brk-zelk"}, true, "--inspect-brk-zelk is not allowed in ZELK_OPTIONS"},
  };
  for (const Case& c : cases) {
    Parsed p = c.env ? Env(c.args) : Cli(c.args);
    EXPECT_EQ(p.error, c.error) << c.args[0];
  }

  // Parsing stops at the first error; what came before stays stored.
  Parsed p = Cli({"--no-warnings", "--eval", "--no-deprecation"});
  // `--eval` fails since the next argument starts with a dash, so `--no-deprecation` is never
  // applied.
  EXPECT_TRUE(p.env().no_warnings);
  EXPECT_FALSE(p.env().no_deprecation);
}

TEST(OptionParser, EnvironmentAllowance) {
  // Options allowed in the environment parse as they do on the command line, including repeated
  // lists and "=" values.
  Parsed p = Env({"--require", "a", "--require", "b", "--title", "x", "--inspect-brk=9229",
                  "--stack-trace-limit=20", "--expose-http2"});
  EXPECT_TRUE(p.error.empty()) << p.error;
  EXPECT_EQ(p.env().preload_modules, Args({"a", "b"}));
  EXPECT_EQ(p.options.title, "x");
  EXPECT_EQ(p.debug().port(), 9229);
  EXPECT_EQ(p.v8_args, Args({"zelk", "--stack-trace-limit=20"}));

  // The command line, parsed after the environment, overrides and appends.
  ParseInto(&p, {"--title", "y", "-r", "c"}, false);
  // A single-valued option is replaced by the later parse, while the list of modules grows from a,
  // b to a, b, c.
  EXPECT_EQ(p.options.title, "y");
  EXPECT_EQ(p.env().preload_modules, Args({"a", "b", "c"}));
  // Just the command line's arguments appear, because the environment parse was given no exec_args
  // to fill.
  EXPECT_EQ(p.exec_args, Args({"--title", "y", "-r", "c"}));
}

}  // namespace
