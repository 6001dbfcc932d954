// The "os" binding: facts about the machine and the current user, and process priorities.
// A function that fails returns undefined after describing the failure in the context object
// the module passes last; the module turns that into ERR_SYSTEM_ERROR.
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "binding/binding.h"
#include "buffer/string_bytes.h"
#include "core/env-inl.h"
#include "core/util.h"
#include "uv.h"

namespace zelk {
namespace os {

using v8::Array;
using v8::Boolean;
using v8::Context;
using v8::Float64Array;
using v8::Function;
using v8::FunctionCallbackInfo;
using v8::Integer;
using v8::Isolate;
using v8::Local;
using v8::Null;
using v8::Number;
using v8::Object;
using v8::String;
using v8::Value;

namespace {

// Numbers per CPU in the exchange array, and CPUs per call of the module's adding function.
constexpr int kCpuFields = 6;
// With six numbers per CPU, the exchange array must hold exactly 6 * 8 = 48 numbers; GetCPUs
// checks this, so the module has to allocate the same size.
constexpr int kCpusPerBatch = 8;

// The elements of a Float64Array argument of exactly `length` numbers (a precondition).
double* Float64Elements(Local<Value> value, size_t length) {
  // A wrong type or length is a mistake in the calling module, so it aborts the process instead of
  // throwing.
  CHECK(value->IsFloat64Array());
  Local<Float64Array> array = value.As<Float64Array>();
  CHECK_EQ(array->Length(), length);
  // The array may be a view that starts inside a larger buffer. ByteOffset counts bytes, so it is
  // added to a char pointer before the cast to double.
  return reinterpret_cast<double*>(static_cast<char*>(array->Buffer()->Data()) +
                                   array->ByteOffset());
}

// The context object is taken as the last argument, whatever the number of arguments, which is why
// at least one is required.
void GetHostname(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_GE(args.Length(), 1);
  char name[257];
  if (gethostname(name, sizeof name) != 0) {
    env->CollectExceptionInfo(args[args.Length() - 1], errno, "gethostname");
    return;
  }
  // POSIX does not say whether a truncated name is terminated, so the last byte is set by hand.
  name[sizeof name - 1] = '\0';
  args.GetReturnValue().Set(Latin1String(env->isolate(), name));
}

// The system name or release from uname(2).
void GetUname(const FunctionCallbackInfo<Value>& args, bool release) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_GE(args.Length(), 1);
  struct utsname info;
  // POSIX promises only a non-negative result on success, so the test is for a negative value, not
  // for nonzero.
  if (uname(&info) < 0) {
    env->CollectExceptionInfo(args[args.Length() - 1], errno, "uname");
    return;
  }
  args.GetReturnValue().Set(Latin1String(env->isolate(), release ? info.release : info.sysname));
}

void GetOSType(const FunctionCallbackInfo<Value>& args) {
  GetUname(args, false);
}

void GetOSRelease(const FunctionCallbackInfo<Value>& args) {
  GetUname(args, true);
}

// Writes the three averages straight into the caller's array of exactly three numbers and returns
// nothing.
void GetLoadAvg(const FunctionCallbackInfo<Value>& args) {
  uv_loadavg(Float64Elements(args[0], 3));
}

void GetUptime(const FunctionCallbackInfo<Value>& args) {
  double uptime;
  // Failure shows only as an undefined result; no context object is filled in.
  if (uv_uptime(&uptime) == 0) args.GetReturnValue().Set(uptime);
}

void GetTotalMemory(const FunctionCallbackInfo<Value>& args) {
  // The byte count is passed as a double because it can exceed 32 bits; it is exact up to 2^53.
  args.GetReturnValue().Set(static_cast<double>(uv_get_total_memory()));
}

void GetFreeMemory(const FunctionCallbackInfo<Value>& args) {
  args.GetReturnValue().Set(static_cast<double>(uv_get_free_memory()));
}

// getCPUs(add, array, cpus): each CPU's six numbers go into the exchange array, and `add`
// turns every batch of eight into objects on `cpus`, with the models as its arguments.
void GetCPUs(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  Isolate* isolate = env->isolate();
  Local<Context> context = env->context();
  CHECK(args[0]->IsFunction());
  CHECK(args[2]->IsArray());
  Local<Function> add = args[0].As<Function>();
  double* const fields = Float64Elements(args[1], kCpuFields * kCpusPerBatch);
  Local<Object> cpus = args[2].As<Object>();

  uv_cpu_info_t* infos;
  int count;
  // Nothing has been allocated on this path, so there is nothing to free, and the result stays
  // undefined.
  if (uv_cpu_info(&infos, &count) != 0) return;

  Local<Value> models[kCpusPerBatch];
  bool ok = true;
  int batched = 0;
  // The same 48 numbers are reused for every batch, so `add` must copy them out before it returns.
  // With 20 CPUs it is called after i = 7, 15 and 19, with 8, 8 and 4 models.
  for (int i = 0; i < count && ok; i++) {
    const uv_cpu_info_t& ci = infos[i];
    // The slot depends on the position within the batch, not on the CPU index: CPU 10 is third in
    // its batch, so it starts at 2 * 6 = 12.
    double* slot = fields + batched * kCpuFields;
    // The order of these six numbers is a contract with `add`, which sees only positions.
    slot[0] = ci.speed;
    slot[1] = static_cast<double>(ci.cpu_times.user);
    slot[2] = static_cast<double>(ci.cpu_times.nice);
    slot[3] = static_cast<double>(ci.cpu_times.sys);
    slot[4] = static_cast<double>(ci.cpu_times.idle);
    slot[5] = static_cast<double>(ci.cpu_times.irq);
    models[batched++] = Latin1String(isolate, ci.model);
    // The second condition flushes a last batch of fewer than eight. With no CPUs at all, `add` is
    // never called and `cpus` is returned as it came.
    if (batched == kCpusPerBatch || i == count - 1) {
      // `cpus` is passed as the receiver, so `add` reaches it as `this`. An empty result means it
      // threw; that ends the loop, but the list is still freed below.
      ok = !add->Call(context, cpus, batched, models).IsEmpty();
      batched = 0;
    }
  }
  // Freed only after the loop, because each model name is read from this list.
  uv_free_cpu_info(infos, count);
  if (ok) args.GetReturnValue().Set(cpus);
}

// Check aborts the process if the property cannot be set, so this is meant for objects created
// here, not for ones supplied by script.
void SetString(Local<Context> context, Local<Object> target, Local<String> key, const char* text) {
  target->Set(context, key, Latin1String(context->GetIsolate(), text)).Check();
}

// One address record: address, netmask, family, mac, scopeid (IPv6 only), internal.
Local<Object> InterfaceRecord(Environment* env, const uv_interface_address_t& entry) {
  Isolate* isolate = env->isolate();
  Local<Context> context = env->context();
  // The longest textual IPv6 address has 45 characters, which leaves room for the terminator.
  char address[46] = "";
  char netmask[46] = "";
  const char* family;
  // The address is a union whose socket address structures keep the family in the same place, so
  // it can be read through address4 before the family is known.
  if (entry.address.address4.sin_family == AF_INET) {
    uv_ip4_name(&entry.address.address4, address, sizeof address);
    uv_ip4_name(&entry.netmask.netmask4, netmask, sizeof netmask);
    family = "IPv4";
  } else if (entry.address.address4.sin_family == AF_INET6) {
    uv_ip6_name(&entry.address.address6, address, sizeof address);
    uv_ip6_name(&entry.netmask.netmask6, netmask, sizeof netmask);
    family = "IPv6";
  } else {
    snprintf(address, sizeof address, "%s", "<unknown sa family>");
    family = "<unknown>";
  }
  // Plain char may be signed; without this cast a byte of 0xff could be sign-extended and print as
  // ffffffff instead of ff.
  const unsigned char* m = reinterpret_cast<const unsigned char*>(entry.phys_addr);
  // Six pairs of digits, five colons and the terminator make 12 + 5 + 1 = 18.
  char mac[18];
  snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);

  Local<Object> record = Object::New(isolate);
  SetString(context, record, env->address_string(), address);
  SetString(context, record, env->netmask_string(), netmask);
  SetString(context, record, env->family_string(), family);
  SetString(context, record, env->mac_string(), mac);
  if (entry.address.address4.sin_family == AF_INET6) {
    // The scope id is an unsigned 32-bit number, so a signed Integer could turn large ids
    // negative.
    record
        ->Set(context, env->scopeid_string(),
              Integer::NewFromUnsigned(isolate, entry.address.address6.sin6_scope_id))
        .Check();
  }
  record->Set(context, env->internal_string(), Boolean::New(isolate, entry.is_internal != 0))
      .Check();
  return record;
}

// Returns an object that maps each interface name to an array of its address records.
void GetInterfaceAddresses(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  Isolate* isolate = env->isolate();
  Local<Context> context = env->context();
  CHECK_GE(args.Length(), 1);
  uv_interface_address_t* interfaces;
  int count;
  int err = uv_interface_addresses(&interfaces, &count);
  Local<Object> result = Object::New(isolate);
  // A platform without this call reports no interfaces rather than an error, so the caller gets an
  // empty object.
  if (err == UV_ENOSYS) return args.GetReturnValue().Set(result);
  if (err != 0) {
    env->CollectUVExceptionInfo(args[args.Length() - 1], err, "uv_interface_addresses");
    return;
  }
  for (int i = 0; i < count; i++) {
    Local<String> name = Utf8String(isolate, interfaces[i].name);
    Local<Value> list;
    // Leaves the loop instead of returning, so that the interface list is still freed below.
    if (!result->Get(context, name).ToLocal(&list)) break;
    // The list has one entry per address, so a name can come up repeatedly. The first time, the
    // lookup finds no array and one is created; later entries join it.
    if (!list->IsArray()) {
      list = Array::New(isolate);
      result->Set(context, name, list).Check();
    }
    Local<Array> array = list.As<Array>();
    // Using the current length as the index appends: an interface with an IPv4 and an IPv6 address
    // gets records 0 and 1.
    array->Set(context, array->Length(), InterfaceRecord(env, interfaces[i])).Check();
  }
  uv_free_interface_addresses(interfaces, count);
  args.GetReturnValue().Set(result);
}

void GetHomeDirectory(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_GE(args.Length(), 1);
  char buffer[1024];
  // Holds the capacity going in and, on success, the length without the terminator coming out. A
  // path that does not fit is reported as an error, not cut short.
  size_t length = sizeof buffer;
  int err = uv_os_homedir(buffer, &length);
  if (err != 0) {
    env->CollectUVExceptionInfo(args[args.Length() - 1], err, "uv_os_homedir");
    return;
  }
  args.GetReturnValue().Set(Utf8String(env->isolate(), buffer, static_cast<int>(length)));
}

// The password record is released on every path, the encoder's failures included.
void GetUserInfo(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  Isolate* isolate = env->isolate();
  Local<Context> context = env->context();
  CHECK_GE(args.Length(), 2);
  enum encoding encoding = UTF8;
  // The encoding is read before the password record is fetched, because the property getter can
  // throw and at this point there is nothing to release.
  if (args[0]->IsObject()) {
    Local<Value> name;
    if (!args[0].As<Object>()->Get(context, env->encoding_string()).ToLocal(&name)) return;
    encoding = ParseEncoding(isolate, name, UTF8);
  }

  uv_passwd_t pwd;
  int err = uv_os_get_passwd(&pwd);
  if (err != 0) {
    env->CollectUVExceptionInfo(args[args.Length() - 1], err, "uv_os_get_passwd");
    return;
  }
  Local<Value> error;
  // Only `shell` starts as null, the value it keeps when the record has no shell; the other two
  // stay empty until they are encoded.
  Local<Value> username, homedir, shell = Null(isolate);
  // Evaluation stops at the first failure, so `error` belongs to the string that failed.
  bool ok = StringBytes::Encode(isolate, pwd.username, encoding, &error).ToLocal(&username) &&
            StringBytes::Encode(isolate, pwd.homedir, encoding, &error).ToLocal(&homedir) &&
            (pwd.shell == nullptr ||
             StringBytes::Encode(isolate, pwd.shell, encoding, &error).ToLocal(&shell));
  // A Number can hold ids above 2147483647, which would not fit a signed 32-bit Integer.
  Local<Value> uid = Number::New(isolate, static_cast<double>(pwd.uid));
  Local<Value> gid = Number::New(isolate, static_cast<double>(pwd.gid));
  // Everything needed from the record has to be a script value by now, since its strings are gone
  // after this call.
  uv_os_free_passwd(&pwd);
  if (!ok) {
    CHECK(!error.IsEmpty());
    // The encoder hands its error back through `error`, so it is thrown here, once the record has
    // been released.
    isolate->ThrowException(error);
    return;
  }

  Local<Object> entry = Object::New(isolate);
  entry->Set(context, env->uid_string(), uid).Check();
  entry->Set(context, env->gid_string(), gid).Check();
  entry->Set(context, env->username_string(), username).Check();
  entry->Set(context, env->homedir_string(), homedir).Check();
  entry->Set(context, env->shell_string(), shell).Check();
  args.GetReturnValue().Set(entry);
}

// Takes the process id, the priority and the context object, in that order.
void SetPriority(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_EQ(args.Length(), 3);
  CHECK(args[0]->IsInt32());
  CHECK(args[1]->IsInt32());
  CHECK(args[2]->IsObject());
  const int pid = args[0].As<v8::Int32>()->Value();
  const int priority = args[1].As<v8::Int32>()->Value();
  const int rc = uv_os_setpriority(pid, priority);
  if (rc != 0) env->CollectUVExceptionInfo(args[2], rc, "uv_os_setpriority");
  // The code is returned on failure as well, so the module sees 0 for success or a negative libuv
  // error code, never undefined.
  args.GetReturnValue().Set(rc);
}

void GetPriority(const FunctionCallbackInfo<Value>& args) {
  Environment* env = Environment::GetCurrent(args);
  CHECK_EQ(args.Length(), 2);
  CHECK(args[0]->IsInt32());
  CHECK(args[1]->IsObject());
  int priority;
  const int rc = uv_os_getpriority(args[0].As<v8::Int32>()->Value(), &priority);
  if (rc != 0) {
    env->CollectUVExceptionInfo(args[1], rc, "uv_os_getpriority");
    // The error code is not returned here, because negative numbers are valid priorities and the
    // two could not be told apart; undefined marks the failure.
    return;
  }
  args.GetReturnValue().Set(priority);
}

bool IsBigEndian() {
  const uint16_t probe = 1;
  // Looks at the byte at the lowest address of the 16-bit value 1: a little-endian machine keeps
  // the 1 there, a big-endian one keeps 0.
  return *reinterpret_cast<const uint8_t*>(&probe) == 0;
}

void Initialize(Local<Object> target, Local<Value> unused, Local<Context> context, void* priv) {
  Environment* env = Environment::GetCurrent(context);
  env->SetMethod(target, "getHostname", GetHostname);
  env->SetMethod(target, "getLoadAvg", GetLoadAvg);
  env->SetMethod(target, "getUptime", GetUptime);
  env->SetMethod(target, "getTotalMem", GetTotalMemory);
  env->SetMethod(target, "getFreeMem", GetFreeMemory);
  env->SetMethod(target, "getCPUs", GetCPUs);
  env->SetMethod(target, "getOSType", GetOSType);
  env->SetMethod(target, "getOSRelease", GetOSRelease);
  env->SetMethod(target, "getInterfaceAddresses", GetInterfaceAddresses);
  env->SetMethod(target, "getHomeDirectory", GetHomeDirectory);
  env->SetMethod(target, "getUserInfo", GetUserInfo);
  env->SetMethod(target, "setPriority", SetPriority);
  env->SetMethod(target, "getPriority", GetPriority);
  // Byte order cannot change while the process runs, so it is exposed as a plain boolean computed
  // once rather than as a function.
  target
      ->Set(context, Utf8Internalized(env->isolate(), "isBigEndian"),
            Boolean::New(env->isolate(), IsBigEndian()))
      .Check();
}

}  // namespace
}  // namespace os

ZELK_BUILTIN_MODULE_CONTEXT_AWARE(os, os::Initialize)

}  // namespace zelk
