// The option parser's template code: registration, merging of tables and Parse.
#ifndef SRC_OPTIONS_OPTIONS_INL_H_
#define SRC_OPTIONS_OPTIONS_INL_H_

#include <cstdlib>

#include "core/util.h"
#include "options/options.h"

namespace zelk {
namespace options_parser {

template <typename Options>
void OptionsParser<Options>::AddOptionInfo(const std::string& name, OptionInfo info) {
  // An earlier registration under the same name wins.
  options_.emplace(name, std::move(info));
}

// The type of the member pointer picks the overload and with it the OptionType. The table stores a
// pointer to member and not an address, so one table can fill any number of Options records.
template <typename Options>
void OptionsParser<Options>::AddOption(const std::string& name, const std::string& help_text,
                                       bool Options::*field, OptionEnvvarSettings env_setting) {
  AddOptionInfo(name, OptionInfo{kBoolean, std::make_shared<SimpleOptionField<bool>>(field),
                                 env_setting, help_text});
}

template <typename Options>
void OptionsParser<Options>::AddOption(const std::string& name, const std::string& help_text,
                                       int64_t Options::*field, OptionEnvvarSettings env_setting) {
  AddOptionInfo(name, OptionInfo{kInteger, std::make_shared<SimpleOptionField<int64_t>>(field),
                                 env_setting, help_text});
}

template <typename Options>
void OptionsParser<Options>::AddOption(const std::string& name, const std::string& help_text,
                                       std::string Options::*field,
                                       OptionEnvvarSettings env_setting) {
  AddOptionInfo(name, OptionInfo{kString, std::make_shared<SimpleOptionField<std::string>>(field),
                                 env_setting, help_text});
}

template <typename Options>
void OptionsParser<Options>::AddOption(const std::string& name, const std::string& help_text,
                                       std::vector<std::string> Options::*field,
                                       OptionEnvvarSettings env_setting) {
  AddOptionInfo(
      name,
      OptionInfo{kStringList, std::make_shared<SimpleOptionField<std::vector<std::string>>>(field),
                 env_setting, help_text});
}

template <typename Options>
void OptionsParser<Options>::AddOption(const std::string& name, const std::string& help_text,
                                       HostPort Options::*field, OptionEnvvarSettings env_setting) {
  AddOptionInfo(name, OptionInfo{kHostPort, std::make_shared<SimpleOptionField<HostPort>>(field),
                                 env_setting, help_text});
}

// There is nowhere to store a value, so the field is null. Insert has to test for that, and Parse
// must not look the field up for this type.
template <typename Options>
void OptionsParser<Options>::AddOption(const std::string& name, const std::string& help_text,
                                       NoOp no_op_tag, OptionEnvvarSettings env_setting) {
  AddOptionInfo(name, OptionInfo{kNoOp, nullptr, env_setting, help_text});
}

template <typename Options>
void OptionsParser<Options>::AddOption(const std::string& name, const std::string& help_text,
                                       V8Option v8_option_tag, OptionEnvvarSettings env_setting) {
  AddOptionInfo(name, OptionInfo{kV8Option, nullptr, env_setting, help_text});
}

// Assignment replaces an earlier alias of the same name, the reverse of AddOptionInfo, where the
// first entry stays.
template <typename Options>
void OptionsParser<Options>::AddAlias(const std::string& from, const std::string& to) {
  aliases_[from] = {to};
}

// The expansion needs at least one element, because Parse takes its front as the new option name
// and queues the rest as further arguments.
template <typename Options>
void OptionsParser<Options>::AddAlias(const std::string& from, const std::vector<std::string>& to) {
  aliases_[from] = to;
}

template <typename Options>
void OptionsParser<Options>::AddAlias(const std::string& from,
                                      const std::initializer_list<std::string>& to) {
  AddAlias(from, std::vector<std::string>(to));
}

// The target must already be registered and be a boolean, or the process aborts, so AddOption for
// it comes first. The source name is not checked.
template <typename Options>
void OptionsParser<Options>::AddImplication(const std::string& from, const std::string& to,
                                            bool value) {
  auto it = options_.find(to);
  CHECK_NE(it, options_.end());
  CHECK_EQ(it->second.type, kBoolean);
  // The check on the type above is what makes this static cast valid.
  implications_.emplace(
      from, Implication{std::static_pointer_cast<OptionField<bool>>(it->second.field), value});
}

template <typename Options>
void OptionsParser<Options>::Implies(const std::string& from, const std::string& to) {
  AddImplication(from, to, true);
}

template <typename Options>
void OptionsParser<Options>::ImpliesNot(const std::string& from, const std::string& to) {
  AddImplication(from, to, false);
}

// Lets a parent record reach an option stored in a child record. A lookup first gets the child
// from the parent, then asks the wrapped field, and adapters nest: --inspect-port, registered for
// DebugOptions, is reached from PerProcessOptions through three of them.
template <typename Options>
template <typename T, typename ChildOptions>
class OptionsParser<Options>::AdaptedField : public OptionsParser<Options>::OptionField<T> {
 public:
  AdaptedField(std::shared_ptr<typename OptionsParser<ChildOptions>::BaseOptionField> original,
               ChildOptions* (Options::*get_child)())
      : original_(std::move(original)), get_child_(get_child) {}

  void* LookupImpl(Options* options) const override {
    // The returned pointer leads into the child record itself, so a write through it changes the
    // child, not a copy.
    return original_->LookupImpl((options->*get_child_)());
  }

 private:
  std::shared_ptr<typename OptionsParser<ChildOptions>::BaseOptionField> original_;
  ChildOptions* (Options::*get_child_)();
};

template <typename Options>
template <typename ChildOptions>
std::shared_ptr<typename OptionsParser<Options>::BaseOptionField> OptionsParser<Options>::Convert(
    std::shared_ptr<typename OptionsParser<ChildOptions>::BaseOptionField> original,
    ChildOptions* (Options::*get_child)()) {
  // The adapted field's value type does not matter for untyped lookups.
  return std::make_shared<AdaptedField<bool, ChildOptions>>(std::move(original), get_child);
}

// Keeps the bool type, which implications need because Parse writes through their target field
// directly.
template <typename Options>
template <typename ChildOptions>
std::shared_ptr<typename OptionsParser<Options>::template OptionField<bool>>
OptionsParser<Options>::Convert(
    std::shared_ptr<typename OptionsParser<ChildOptions>::template OptionField<bool>> original,
    ChildOptions* (Options::*get_child)()) {
  return std::make_shared<AdaptedField<bool, ChildOptions>>(std::move(original), get_child);
}

// Copies the child's tables as they are now; entries added to the child afterwards do not arrive
// here. Options and aliases that the parent already has under the same name stay in force.
template <typename Options>
template <typename ChildOptions>
void OptionsParser<Options>::Insert(const OptionsParser<ChildOptions>* child_options_parser,
                                    ChildOptions* (Options::*get_child)()) {
  aliases_.insert(child_options_parser->aliases_.begin(), child_options_parser->aliases_.end());

  for (const auto& entry : child_options_parser->options_) {
    const auto& info = entry.second;
    std::shared_ptr<BaseOptionField> field;
    // Options without storage keep their null field, since an adapter around null would crash on
    // lookup.
    if (info.field) field = Convert<ChildOptions>(info.field, get_child);
    options_.emplace(entry.first, OptionInfo{info.type, field, info.env_setting, info.help_text});
  }

  for (const auto& entry : child_options_parser->implications_) {
    implications_.emplace(entry.first,
                          Implication{Convert<ChildOptions>(entry.second.target_field, get_child),
                                      entry.second.target_value});
  }
}

inline std::string NotAllowedInEnvErr(const std::string& arg) {
  return arg + " is not allowed in ZELK_OPTIONS";
}

inline std::string RequiresArgumentErr(const std::string& arg) {
  return arg + " requires an argument";
}

// Takes one option per round: expand aliases, find the table entry, apply implications, fetch a
// value if the type needs one, then store it. The error string must be empty on entry, or the loop
// never starts. Parsing ends at the first error, and fields set by earlier options keep their new
// values.
template <typename Options>
void OptionsParser<Options>::Parse(std::vector<std::string>* const orig_args,
                                   std::vector<std::string>* const exec_args,
                                   std::vector<std::string>* const v8_args, Options* const options,
                                   OptionEnvvarSettings required_env_settings,
                                   std::string* const error) {
  ArgsInfo args(orig_args, exec_args);

  // The engine's own argument parser expects the program name first.
  if (v8_args->empty()) v8_args->push_back(args.program_name());

  // Testing error here also catches a bad port, which SplitHostPort reports only after the switch
  // has been entered.
  while (!args.empty() && error->empty()) {
    // A lone "-", an empty argument and the first non-option end the options.
    if (args.first().size() <= 1 || args.first()[0] != '-') break;

    const std::string arg = args.pop_first();
    if (arg == "--") {
      if (required_env_settings == kAllowedInEnvironment) *error = NotAllowedInEnvErr("--");
      break;
    }

    // Only the double-dash forms take a value after "=".
    std::string::size_type equals_index = std::string::npos;
    if (arg[1] == '-') equals_index = arg.find('=');

    // With no "=", equals_index is npos and substr returns the whole text. For "--title=a=b" the
    // name is "--title" and the value later becomes "a=b", because the split is at the first "=".
    std::string name = arg.substr(0, equals_index);
    // The option as written, for error messages; expansion never changes it.
    const std::string original_name = equals_index == std::string::npos ? name : name + "=";

    // Tries the plain name, then the form with "=", then the form with a separate argument, and
    // repeats until none fits. For "--inspect-brk=9230" the alias "--inspect-brk=" turns the name
    // into "--inspect-port" and queues "--inspect-brk". The port option then takes 9230 from arg,
    // and the queued flag is parsed in the next round.
    for (;;) {
      auto it = aliases_.find(name);
      if (it == aliases_.end() && equals_index != std::string::npos) {
        it = aliases_.find(name + '=');
      }
      if (it == aliases_.end() && !args.empty() && !args.first().empty() &&
          args.first()[0] != '-') {
        it = aliases_.find(name + " <arg>");
      }
      if (it == aliases_.end()) break;

      const std::vector<std::string>& expansion = it->second;
      std::string previous = std::move(name);
      name = expansion.front();
      // Goes to the front so that the rest of this expansion is read before arguments still
      // waiting, including those queued by an earlier alias.
      args.synthetic_args.insert(args.synthetic_args.begin(), expansion.begin() + 1,
                                 expansion.end());
      // An alias may begin with its own name, as --prof-process does to add "--" behind itself.
      // Without this exit it would expand forever.
      if (name == previous) break;
    }

    auto it = options_.find(name);
    // Dashes are replaced only after the name as written was not found, so "--max-old-space-size"
    // becomes "--max_old_space_size". Starting at index 3 leaves the leading dashes alone.
    // Underscores are never turned into dashes.
    if (it == options_.end()) {
      // Engine options are registered with underscores.
      for (size_t i = 3; i < name.size(); i++) {
        if (name[i] == '-') name[i] = '_';
      }
      it = options_.find(name);
    }

    // Must come before the branch for unknown options, which would otherwise hand a name from
    // ZELK_OPTIONS to the engine unchecked.
    if ((it == options_.end() || it->second.env_setting == kDisallowedInEnvironment) &&
        required_env_settings == kAllowedInEnvironment) {
      *error = NotAllowedInEnvErr(original_name);
      break;
    }

    if (it == options_.end()) {
      // The engine decides about options the tables do not know.
      v8_args->push_back(arg);
      // A separate value is not consumed: after "--foo 5" with an unknown --foo, the 5 counts as
      // the first non-option and ends parsing. Engine options therefore need the "=" form.
      continue;
    }

    // Only the implications of this name are applied, not those of their targets. They run before
    // the value is read, so they take effect even if the value turns out to be missing.
    const auto implications = implications_.equal_range(name);
    for (auto imp = implications.first; imp != implications.second; ++imp) {
      *imp->second.target_field->Lookup(options) = imp->second.target_value;
    }

    const OptionInfo& info = it->second;
    std::string value;
    if (info.type != kBoolean && info.type != kNoOp && info.type != kV8Option) {
      if (equals_index != std::string::npos) {
        value = arg.substr(equals_index + 1);
        if (value.empty()) {
          *error = RequiresArgumentErr(original_name);
          // Leaves the while loop, since no inner loop or switch encloses it here.
          break;
        }
      } else {
        if (args.empty()) {
          *error = RequiresArgumentErr(original_name);
          break;
        }
        // The value may come from an alias: --trace-events-enabled queues its category list, which
        // is popped here.
        value = args.pop_first();
        // A leading dash is taken as the next option, meaning the value was forgotten. The "="
        // form skips this test, so "--title=-x" is accepted.
        if (!value.empty() && value[0] == '-') {
          *error = RequiresArgumentErr(original_name);
          break;
        }
        // "\-x" stands for a value that begins with a dash.
        if (value.size() > 1 && value[0] == '\\' && value[1] == '-') value = value.substr(1);
      }
    }

    switch (info.type) {
      case kNoOp:
        break;
      case kV8Option:
        // Passes the argument as the user wrote it, with its "=value" part and original dashes,
        // not the converted name.
        v8_args->push_back(arg);
        break;
      case kBoolean:
        *Lookup<bool>(info.field, options) = true;
        break;
      case kInteger:
        *Lookup<int64_t>(info.field, options) = std::atoll(value.c_str());
        break;
      case kString:
        *Lookup<std::string>(info.field, options) = value;
        break;
      case kStringList:
        // Appends, so repeating the option collects its values in command line order.
        Lookup<std::vector<std::string>>(info.field, options)->emplace_back(std::move(value));
        break;
      case kHostPort:
        Lookup<HostPort>(info.field, options)->Update(SplitHostPort(value, error));
        break;
      default:
        UNREACHABLE();
    }
  }
}

}  // namespace options_parser
}  // namespace zelk

#endif  // SRC_OPTIONS_OPTIONS_INL_H_
