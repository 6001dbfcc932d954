// Option records filled from ZELK_OPTIONS and the command line, and the table-driven
// parser that fills them.
#ifndef SRC_OPTIONS_OPTIONS_H_
#define SRC_OPTIONS_OPTIONS_H_

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace zelk {

struct HostPort {
  std::string host_name = "127.0.0.1";
  int port = -1;  // -1: not given

  // Takes the other's host when it has one and its port when it is given.
  void Update(const HostPort& other) {
    if (!other.host_name.empty()) host_name = other.host_name;
    if (other.port >= 0) port = other.port;
  }
};

class DebugOptions {
 public:
  bool inspector_enabled = false;
  bool deprecated_debug = false;
  bool break_first_line = false;
  bool break_zelk_first_line = false;
  HostPort host_port;

  static constexpr int kDefaultInspectorPort = 9229;

  bool deprecated_invocation() const {
    return deprecated_debug && inspector_enabled && break_first_line;
  }
  bool invalid_invocation() const { return deprecated_debug && !inspector_enabled; }
  bool wait_for_connect() const { return break_first_line || break_zelk_first_line; }
  const std::string& host() const { return host_port.host_name; }
  int port() const { return host_port.port < 0 ? kDefaultInspectorPort : host_port.port; }
};

class EnvironmentOptions {
 public:
  std::shared_ptr<DebugOptions> debug_options{std::make_shared<DebugOptions>()};
  bool abort_on_uncaught_exception = false;
  bool experimental_modules = false;
  bool experimental_repl_await = false;
  bool experimental_vm_modules = false;
  bool experimental_worker = false;
  bool expose_internals = false;
  bool no_deprecation = false;
  bool no_force_async_hooks_checks = false;
  bool no_warnings = false;
  bool pending_deprecation = false;
  bool preserve_symlinks = false;
  bool preserve_symlinks_main = false;
  bool prof_process = false;
  std::string redirect_warnings;
  bool throw_deprecation = false;
  bool trace_deprecation = false;
  bool trace_sync_io = false;
  bool trace_warnings = false;
  std::string user_loader;

  bool syntax_check_only = false;
  bool has_eval_string = false;
  std::string eval_string;
  bool print_eval = false;
  bool force_repl = false;
  std::vector<std::string> preload_modules;

  DebugOptions* get_debug_options() { return debug_options.get(); }
};

class PerIsolateOptions {
 public:
  std::shared_ptr<EnvironmentOptions> per_env{std::make_shared<EnvironmentOptions>()};
  bool track_heap_objects = false;

  EnvironmentOptions* get_per_env_options() { return per_env.get(); }
};

// The TLS cipher list built in, in force unless --tls-cipher-list replaces it.
constexpr char kDefaultCipherList[] =
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:DHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-SHA256:"
    "DHE-RSA-AES128-SHA256:ECDHE-RSA-AES256-SHA384:DHE-RSA-AES256-SHA384:"
    "ECDHE-RSA-AES256-SHA256:DHE-RSA-AES256-SHA256:HIGH:!aNULL:!eNULL:!EXPORT:!DES:!RC4:"
    "!MD5:!PSK:!SRP:!CAMELLIA";

class PerProcessOptions {
 public:
  std::shared_ptr<PerIsolateOptions> per_isolate{std::make_shared<PerIsolateOptions>()};

  std::string title;
  std::string trace_event_categories;
  std::string trace_event_file_pattern = "zelk_trace.${rotation}.log";
  int64_t v8_pool_size = 4;
  bool zero_fill_all_buffers = false;
  std::vector<std::string> security_reverts;
  bool print_help = false;
  bool print_v8_help = false;
  bool print_version = false;

  std::string icu_data_dir;
  std::string openssl_config;
  std::string tls_cipher_list = kDefaultCipherList;
  bool ssl_openssl_cert_store = false;
  bool use_openssl_ca = false;
  bool use_bundled_ca = false;

  PerIsolateOptions* get_per_isolate_options() { return per_isolate.get(); }
};

namespace options_parser {

HostPort SplitHostPort(const std::string& arg, std::string* error);

enum OptionEnvvarSettings {
  kAllowedInEnvironment = 0,
  kDisallowedInEnvironment = 1,
};

enum OptionType {
  kNoOp = 0,
  kV8Option = 1,
  kBoolean = 2,
  kInteger = 3,
  kString = 4,
  kHostPort = 5,
  kStringList = 6,
};

// The argument list being parsed: the caller's list (element 0 is the program name and is
// never consumed) with the arguments produced by alias expansion in front of it.
class ArgsInfo {
 public:
  ArgsInfo(std::vector<std::string>* underlying, std::vector<std::string>* exec_args)
      : underlying_(underlying), exec_args_(exec_args) {}

  size_t remaining() const { return underlying_->size() - 1 + synthetic_args.size(); }
  bool empty() const { return remaining() == 0; }
  const std::string& program_name() const { return underlying_->at(0); }

  const std::string& first() const {
    return synthetic_args.empty() ? underlying_->at(1) : synthetic_args.front();
  }

  // Removes the first argument; a real one is recorded in the exec-argument list
  // unless it is the "--" that ends the options.
  std::string pop_first();

  std::vector<std::string> synthetic_args;

 private:
  std::vector<std::string>* underlying_;
  std::vector<std::string>* exec_args_;
};

template <typename Options>
class OptionsParser {
 public:
  virtual ~OptionsParser() = default;

  using TargetType = Options;

  struct NoOp {};
  struct V8Option {};

  // The kind of each option follows from the type of its field.
  void AddOption(const std::string& name, const std::string& help_text, bool Options::*field,
                 OptionEnvvarSettings env_setting = kDisallowedInEnvironment);
  void AddOption(const std::string& name, const std::string& help_text, int64_t Options::*field,
                 OptionEnvvarSettings env_setting = kDisallowedInEnvironment);
  void AddOption(const std::string& name, const std::string& help_text, std::string Options::*field,
                 OptionEnvvarSettings env_setting = kDisallowedInEnvironment);
  void AddOption(const std::string& name, const std::string& help_text,
                 std::vector<std::string> Options::*field,
                 OptionEnvvarSettings env_setting = kDisallowedInEnvironment);
  void AddOption(const std::string& name, const std::string& help_text, HostPort Options::*field,
                 OptionEnvvarSettings env_setting = kDisallowedInEnvironment);
  void AddOption(const std::string& name, const std::string& help_text, NoOp no_op_tag,
                 OptionEnvvarSettings env_setting = kDisallowedInEnvironment);
  void AddOption(const std::string& name, const std::string& help_text, V8Option v8_option_tag,
                 OptionEnvvarSettings env_setting = kDisallowedInEnvironment);

  // Keys: "-e", "--inspect=" (only with an "=" value) or "--print <arg>" (only when a
  // non-option argument follows).
  void AddAlias(const std::string& from, const std::string& to);
  void AddAlias(const std::string& from, const std::vector<std::string>& to);
  void AddAlias(const std::string& from, const std::initializer_list<std::string>& to);

  // Processing `from` stores true (Implies) or false (ImpliesNot) into the boolean `to`.
  void Implies(const std::string& from, const std::string& to);
  void ImpliesNot(const std::string& from, const std::string& to);

  // Takes over the tables of the parser of a record reached through `get_child`.
  template <typename ChildOptions>
  void Insert(const OptionsParser<ChildOptions>* child_options_parser,
              ChildOptions* (Options::*get_child)());

  // Reads the options at the front of `orig_args` into `options`. On return `orig_args`
  // holds the program name and the arguments after the options; engine options are
  // appended to `v8_args` and the first error, if any, is in `error`.
  virtual void Parse(std::vector<std::string>* const orig_args,
                     std::vector<std::string>* const exec_args,
                     std::vector<std::string>* const v8_args, Options* const options,
                     OptionEnvvarSettings required_env_settings, std::string* const error);

  // Read-only views of the tables, for the options binding and the help text.
  struct OptionView {
    OptionType type;
    OptionEnvvarSettings env_setting;
    const std::string* help_text;
  };
  size_t option_count() const { return options_.size(); }
  size_t alias_count() const { return aliases_.size(); }
  size_t implication_count() const { return implications_.size(); }
  bool LookupOption(const std::string& name, OptionView* view) const {
    auto it = options_.find(name);
    if (it == options_.end()) return false;
    *view = OptionView{it->second.type, it->second.env_setting, &it->second.help_text};
    return true;
  }
  const std::vector<std::string>* LookupAlias(const std::string& from) const {
    auto it = aliases_.find(from);
    return it == aliases_.end() ? nullptr : &it->second;
  }

  // Calls visit(name, view, storage) for every option in table order; storage is the
  // option's field inside `options`, null for no-op and engine options.
  template <typename Visitor>
  void ForEachOption(Options* options, Visitor visit) const {
    for (const auto& entry : options_) {
      const OptionInfo& info = entry.second;
      void* storage = info.field == nullptr ? nullptr : info.field->LookupImpl(options);
      visit(entry.first, OptionView{info.type, info.env_setting, &info.help_text}, storage);
    }
  }
  template <typename Visitor>
  void ForEachAlias(Visitor visit) const {
    for (const auto& entry : aliases_) visit(entry.first, entry.second);
  }

 private:
  // Finds a field's storage inside a record.
  class BaseOptionField {
   public:
    virtual ~BaseOptionField() = default;
    virtual void* LookupImpl(Options* options) const = 0;
  };

  template <typename T>
  class OptionField : public BaseOptionField {
   public:
    T* Lookup(Options* options) const { return static_cast<T*>(this->LookupImpl(options)); }
  };

  template <typename T>
  class SimpleOptionField : public OptionField<T> {
   public:
    explicit SimpleOptionField(T Options::*field) : field_(field) {}
    void* LookupImpl(Options* options) const override {
      return static_cast<void*>(&(options->*field_));
    }

   private:
    T Options::*field_;
  };

  template <typename T>
  static T* Lookup(const std::shared_ptr<BaseOptionField>& field, Options* options) {
    return static_cast<T*>(field->LookupImpl(options));
  }

  // A field of a child record, reached through the parent's getter.
  template <typename T, typename ChildOptions>
  class AdaptedField;

  template <typename ChildOptions>
  static std::shared_ptr<BaseOptionField> Convert(
      std::shared_ptr<typename OptionsParser<ChildOptions>::BaseOptionField> original,
      ChildOptions* (Options::*get_child)());
  template <typename ChildOptions>
  static std::shared_ptr<OptionField<bool>> Convert(
      std::shared_ptr<typename OptionsParser<ChildOptions>::template OptionField<bool>> original,
      ChildOptions* (Options::*get_child)());

  struct OptionInfo {
    OptionType type;
    std::shared_ptr<BaseOptionField> field;
    OptionEnvvarSettings env_setting;
    std::string help_text;
  };

  struct Implication {
    std::shared_ptr<OptionField<bool>> target_field;
    bool target_value;
  };

  void AddOptionInfo(const std::string& name, OptionInfo info);
  void AddImplication(const std::string& from, const std::string& to, bool value);

  std::unordered_map<std::string, OptionInfo> options_;
  std::unordered_map<std::string, std::vector<std::string>> aliases_;
  std::unordered_multimap<std::string, Implication> implications_;

  template <typename OtherOptions>
  friend class OptionsParser;
};

class DebugOptionsParser : public OptionsParser<DebugOptions> {
 public:
  DebugOptionsParser();

  static DebugOptionsParser instance;
};

class EnvironmentOptionsParser : public OptionsParser<EnvironmentOptions> {
 public:
  EnvironmentOptionsParser();

  static EnvironmentOptionsParser instance;
};

class PerIsolateOptionsParser : public OptionsParser<PerIsolateOptions> {
 public:
  PerIsolateOptionsParser();

  static PerIsolateOptionsParser instance;
};

class PerProcessOptionsParser : public OptionsParser<PerProcessOptions> {
 public:
  PerProcessOptionsParser();

  static PerProcessOptionsParser instance;
};

}  // namespace options_parser
}  // namespace zelk

#endif  // SRC_OPTIONS_OPTIONS_H_
