// Cost of a call from script into native code: a template function (the API's callback path)
// against a bare engine native doing the same work, for an empty callback and a two-argument add,
// and for a method whose template checks its receiver.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>

#include "api_internal.h"

namespace {

bool BareNop(JSContext*, unsigned argc, JS::Value* vp) {
  JS::CallArgsFromVp(argc, vp).rval().setUndefined();
  return true;
}

bool BareAdd(JSContext*, unsigned argc, JS::Value* vp) {
  JS::CallArgs args = JS::CallArgsFromVp(argc, vp);
  args.rval().setNumber(args.get(0).toNumber() + args.get(1).toNumber());
  return true;
}

void TemplateNop(const v8::FunctionCallbackInfo<v8::Value>&) {}

void TemplateAdd(const v8::FunctionCallbackInfo<v8::Value>& info) {
  info.GetReturnValue().Set(info[0].As<v8::Number>()->Value() + info[1].As<v8::Number>()->Value());
}

class MallocAllocator : public v8::ArrayBuffer::Allocator {
 public:
  void* Allocate(size_t n) override { return calloc(n ? n : 1, 1); }
  void* AllocateUninitialized(size_t n) override { return malloc(n ? n : 1); }
  void Free(void* p, size_t) override { free(p); }
};

v8::Local<v8::Script> LoopScript(v8::Isolate* isolate, v8::Local<v8::Context> context,
                                 const std::string& body, int n) {
  std::string source = "(function () { var r; for (var i = 0; i < " + std::to_string(n) +
                       "; i++) { " + body + " } return r; })()";
  v8::Local<v8::String> text =
      v8::String::NewFromUtf8(isolate, source.c_str(), v8::NewStringType::kNormal).ToLocalChecked();
  v8::Local<v8::Script> script = v8::Script::Compile(context, text).ToLocalChecked();
  script->Run(context).ToLocalChecked();  // warm-up: lets the JIT compile the loop
  return script;
}

double TimeRun(v8::Local<v8::Context> context, v8::Local<v8::Script> script, int n) {
  auto start = std::chrono::steady_clock::now();
  script->Run(context).ToLocalChecked();
  std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / n;
}

// ns per iteration of each body in a warmed-up script loop: the best of several runs, taken in
// turns so that both see the same load on this shared, noisy machine.
std::pair<double, double> MeasurePair(v8::Isolate* isolate, v8::Local<v8::Context> context,
                                      const std::string& a, const std::string& b, int n) {
  v8::Local<v8::Script> sa = LoopScript(isolate, context, a, n);
  v8::Local<v8::Script> sb = LoopScript(isolate, context, b, n);
  double best_a = 1e300, best_b = 1e300;
  for (int run = 0; run < 15; run++) {
    best_a = std::min(best_a, TimeRun(context, sa, n));
    best_b = std::min(best_b, TimeRun(context, sb, n));
  }
  return {best_a, best_b};
}

}  // namespace

int main() {
  v8::V8::Initialize();
  MallocAllocator allocator;
  v8::Isolate::CreateParams params;
  params.array_buffer_allocator = &allocator;
  v8::Isolate* isolate = v8::Isolate::New(params);
  {
    v8::Isolate::Scope isolate_scope(isolate);
    v8::HandleScope scope(isolate);
    v8::Local<v8::Context> context = v8::Context::New(isolate);
    v8::Context::Scope context_scope(context);
    v8::Local<v8::Object> global = context->Global();
    auto install = [&](const char* name, v8::FunctionCallback cb) {
      v8::Local<v8::Function> fn =
          v8::FunctionTemplate::New(isolate, cb)->GetFunction(context).ToLocalChecked();
      global
          ->Set(context,
                v8::String::NewFromUtf8(isolate, name, v8::NewStringType::kNormal).ToLocalChecked(),
                fn)
          .FromJust();
    };
    install("templateNop", TemplateNop);
    install("templateAdd", TemplateAdd);
    // An instance whose prototype has a method that checks its receiver (as the bindings'
    // methods do), and the bare native beside it.
    v8::Local<v8::FunctionTemplate> cls = v8::FunctionTemplate::New(isolate);
    cls->PrototypeTemplate()->Set(
        isolate, "checkedNop",
        v8::FunctionTemplate::New(isolate, TemplateNop, v8::Local<v8::Value>(),
                                  v8::Signature::New(isolate, cls)));
    v8::Local<v8::Object> instance =
        cls->GetFunction(context).ToLocalChecked()->NewInstance(context).ToLocalChecked();
    global
        ->Set(context,
              v8::String::NewFromUtf8(isolate, "instance", v8::NewStringType::kNormal)
                  .ToLocalChecked(),
              instance)
        .FromJust();
    {
      JSContext* cx = v8::internal::Impl(isolate)->cx;
      JS::RootedObject g(cx, v8::internal::GlobalOf(context));
      JS_DefineFunction(cx, g, "bareNop", BareNop, 0, 0);
      JS_DefineFunction(cx, g, "bareAdd", BareAdd, 2, 0);
      JS::RootedObject proto(cx);
      JS::RootedObject self(cx, &v8::internal::ToJS(instance).toObject());
      if (JS_GetPrototype(cx, self, &proto)) JS_DefineFunction(cx, proto, "bareNop", BareNop, 0, 0);
    }
    const int n = 2000000;
    struct Pair {
      const char* label;
      const char* bare;
      const char* tmpl;
    } pairs[] = {{"empty call", "r = bareNop();", "r = templateNop();"},
                 {"add(i, 1)", "r = bareAdd(i, 1);", "r = templateAdd(i, 1);"},
                 {"method call obj.m()", "r = this.bareNop();", "r = this.templateNop();"},
                 {"checked method o.m()", "r = instance.bareNop();", "r = instance.checkedNop();"}};
    std::printf("%-22s %12s %12s %8s\n", "call", "native ns", "template ns", "ratio");
    for (const Pair& p : pairs) {
      auto [bare, tmpl] = MeasurePair(isolate, context, p.bare, p.tmpl, n);
      std::printf("%-22s %12.1f %12.1f %8.2f\n", p.label, bare, tmpl, tmpl / bare);
    }
  }
  isolate->Dispose();
  return 0;
}
