// The process's user and group ids: the getters, the set-id methods with names resolved
// through the user and group database, and the supplementary groups.
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/env-inl.h"
#include "core/util.h"
#include "errors/errors.h"
#include "process/process.h"

namespace zelk {

using v8::Array;
using v8::FunctionCallbackInfo;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::String;
using v8::Uint32;
using v8::Value;

namespace {

// Gives script the process's user and group ids and lets it change them. The four set-id methods
// differ only in the SetIdMethod they hand to RunSetId, which checks the argument's type, turns it
// into a number and makes the system call. SetGroups and InitGroups share the same group lookup,
// and each resolves its arguments before it touches the process, so a bad name leaves the groups
// as they were. Failures become pending script exceptions, so a method returns once it has thrown.
constexpr size_t kDatabaseBufferSize = 8192;
// Marks a failed lookup. The value is the largest 32-bit id, 4294967295, so that number passed by
// script is also reported as not found.
constexpr gid_t kGidNotFound = static_cast<gid_t>(-1);
constexpr uid_t kUidNotFound = static_cast<uid_t>(-1);

// A number is taken as the id itself, without asking the database whether the group exists.
// Anything else is converted to a string and looked up as a name, so "1000" means a group called
// 1000, not id 1000. A missing entry and a lookup error both give kGidNotFound.
gid_t gid_by_name(Isolate* isolate, Local<Value> value) {
  if (value->IsUint32()) return static_cast<gid_t>(value.As<Uint32>()->Value());
  String::Utf8Value name(isolate, value);
  char buffer[kDatabaseBufferSize];
  group entry;
  group* found = nullptr;
  errno = 0;
  if (getgrnam_r(*name, &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr) {
    // The entry's strings live in the local buffer, so only the number may leave this function.
    return found->gr_gid;
  }
  return kGidNotFound;
}

// The user counterpart of gid_by_name, with the same treatment of numbers, names and failures.
uid_t uid_by_name(Isolate* isolate, Local<Value> value) {
  if (value->IsUint32()) return static_cast<uid_t>(value.As<Uint32>()->Value());
  String::Utf8Value name(isolate, value);
  char buffer[kDatabaseBufferSize];
  passwd entry;
  passwd* found = nullptr;
  errno = 0;
  if (getpwnam_r(*name, &entry, buffer, sizeof(buffer), &found) == 0 && found != nullptr) {
    return found->pw_uid;
  }
  return kUidNotFound;
}

// Takes the V8 exception constructor as a function pointer, so one helper serves both TypeError
// and Error. The exception is only scheduled: the caller must return at once.
void Throw(Isolate* isolate, Local<Value> (*make)(Local<v8::String>), const char* message) {
  isolate->ThrowException(make(Latin1String(isolate, message)));
}

// One set-id method: its messages, how it resolves a name and the call it makes.
struct SetIdMethod {
  const char* type_message;
  const char* not_found_message;
  const char* syscall;
  bool is_group;
  // Returns 0 on success, otherwise sets errno. A plain function pointer is enough because the
  // lambdas passed here capture nothing.
  int (*call)(unsigned int id);
};

void RunSetId(const FunctionCallbackInfo<Value>& args, const SetIdMethod& method) {
  Environment* env = Environment::GetCurrent(args);
  Isolate* isolate = env->isolate();
  // Ids belong to the whole process, so a worker thread must not change them.
  CHECK(env->is_main_thread());
  // Must come before the lookup, which would turn any value into a string. A negative number such
  // as -5 is not a Uint32 and ends here with the type message.
  if (!args[0]->IsUint32() && !args[0]->IsString()) {
    return Throw(isolate, v8::Exception::TypeError, method.type_message);
  }
  const unsigned int id =
      method.is_group ? gid_by_name(isolate, args[0]) : uid_by_name(isolate, args[0]);
  // Has to precede the call: the sentinel must not reach the system as if it were an id.
  if (id == (method.is_group ? kGidNotFound : kUidNotFound)) {
    return Throw(isolate, v8::Exception::Error, method.not_found_message);
  }
  if (method.call(id) != 0) {
    isolate->ThrowException(ErrnoException(isolate, errno, method.syscall));
  }
}

}  // namespace

void GetUid(const FunctionCallbackInfo<Value>& args) {
  args.GetReturnValue().Set(static_cast<uint32_t>(getuid()));
}

void GetEUid(const FunctionCallbackInfo<Value>& args) {
  args.GetReturnValue().Set(static_cast<uint32_t>(geteuid()));
}

void GetGid(const FunctionCallbackInfo<Value>& args) {
  args.GetReturnValue().Set(static_cast<uint32_t>(getgid()));
}

void GetEGid(const FunctionCallbackInfo<Value>& args) {
  args.GetReturnValue().Set(static_cast<uint32_t>(getegid()));
}

void SetGid(const FunctionCallbackInfo<Value>& args) {
  RunSetId(args, {"setgid argument must be a number or a string", "setgid group id does not exist",
                  "setgid", true, [](unsigned int id) { return setgid(id); }});
}

void SetEGid(const FunctionCallbackInfo<Value>& args) {
  RunSetId(args, {"setegid argument must be a number or string", "setegid group id does not exist",
                  "setegid", true, [](unsigned int id) { return setegid(id); }});
}

void SetUid(const FunctionCallbackInfo<Value>& args) {
  RunSetId(args, {"setuid argument must be a number or a string", "setuid user id does not exist",
                  "setuid", false, [](unsigned int id) { return setuid(id); }});
}

void SetEUid(const FunctionCallbackInfo<Value>& args) {
  RunSetId(args, {"seteuid argument must be a number or string", "seteuid user id does not exist",
                  "seteuid", false, [](unsigned int id) { return seteuid(id); }});
}

void GetGroups(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  Isolate* isolate = env->isolate();
  const int count = getgroups(0, nullptr);
  // A failed count of -1 must not become the vector's size, where it would convert to a huge
  // unsigned number.
  std::vector<gid_t> groups(count > 0 ? count : 0);
  // After a failed count the second call is skipped, so the error reported is the first one's.
  const int got = count == -1 ? -1 : getgroups(count, groups.data());
  if (got == -1) {
    isolate->ThrowException(ErrnoException(isolate, errno, "getgroups"));
    return;
  }
  groups.resize(got);

  // POSIX leaves open whether getgroups includes the effective group, so it is added when absent:
  // 4 and 27 with an effective group of 1000 give 4, 27, 1000.
  const gid_t egid = getegid();
  if (std::find(groups.begin(), groups.end(), egid) == groups.end()) groups.push_back(egid);

  Local<Array> result = Array::New(isolate, static_cast<int>(groups.size()));
  for (size_t i = 0; i < groups.size(); i += 1) {
    result
        ->Set(env->context(), static_cast<uint32_t>(i),
              Integer::New(isolate, static_cast<int32_t>(groups[i])))
        .FromJust();
  }
  args.GetReturnValue().Set(result);
}

void SetGroups(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  Isolate* isolate = env->isolate();
  if (!args[0]->IsArray()) {
    return Throw(isolate, v8::Exception::TypeError, "argument 1 must be an array");
  }
  Local<Array> names = args[0].As<Array>();
  std::vector<gid_t> groups(names->Length());
  for (uint32_t i = 0; i < groups.size(); i += 1) {
    // Elements may mix ids and names. The system call waits until the whole list is resolved,
    // since it replaces the full set at once.
    groups[i] = gid_by_name(isolate, names->Get(env->context(), i).ToLocalChecked());
    if (groups[i] == kGidNotFound) {
      return Throw(isolate, v8::Exception::Error, "group name not found");
    }
  }
  if (setgroups(groups.size(), groups.data()) == -1) {
    isolate->ThrowException(ErrnoException(isolate, errno, "setgroups"));
  }
}

void InitGroups(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  Isolate* isolate = env->isolate();
  if (!args[0]->IsUint32() && !args[0]->IsString()) {
    return Throw(isolate, v8::Exception::TypeError, "argument 1 must be a number or a string");
  }
  if (!args[1]->IsUint32() && !args[1]->IsString()) {
    return Throw(isolate, v8::Exception::TypeError, "argument 2 must be a number or a string");
  }

  // initgroups wants a user name, so a numeric id is translated back to one here, the reverse of
  // uid_by_name.
  std::string user;
  bool found_user = false;
  if (args[0]->IsUint32()) {
    char buffer[kDatabaseBufferSize];
    passwd entry;
    passwd* found = nullptr;
    errno = 0;
    if (getpwuid_r(args[0].As<Uint32>()->Value(), &entry, buffer, sizeof(buffer), &found) == 0) {
      if (found == nullptr) {
        errno = ENOENT;
      } else {
        // Copied into the string because pw_name points into the buffer, which ends with this
        // block.
        user = found->pw_name;
        found_user = true;
      }
    }
  } else {
    // A name is passed on without a database check of its own.
    user = *String::Utf8Value(isolate, args[0]);
    found_user = true;
  }
  if (!found_user) return Throw(isolate, v8::Exception::Error, "initgroups user not found");

  const gid_t extra_group = gid_by_name(isolate, args[1]);
  if (extra_group == kGidNotFound) {
    return Throw(isolate, v8::Exception::Error, "initgroups extra group not found");
  }
  if (initgroups(user.c_str(), extra_group) != 0) {
    isolate->ThrowException(ErrnoException(isolate, errno, "initgroups"));
  }
}

}  // namespace zelk
