#include "tracing/trace_state_observer.h"

#include <memory>

#include "tracing/trace_event.h"
#include "tracing/traced_value.h"
#include "util.h"
#include "uv.h"
#include "zelk_process.h"
#include "zelk_version.h"

namespace zelk {
namespace tracing {

namespace {

constexpr size_t kTitleBufferSize = 512;

}  // namespace

void ZelkTraceStateObserver::OnTraceEnabled() {
  const uint8_t* enabled = controller_->GetCategoryGroupEnabled("__metadata");
  // One metadata event with one argument.
  auto metadata = [&](const char* name, const char* arg_name, uint8_t arg_type, uint64_t value,
                      std::unique_ptr<v8::ConvertableToTraceFormat>* convertable) {
    if (!IsRecording(enabled)) return;
    const char* arg_names[] = {arg_name};
    const uint8_t arg_types[] = {arg_type};
    const uint64_t arg_values[] = {value};
    controller_->AddTraceEvent(kPhaseMetadata, enabled, name, nullptr, 0, 0, 1, arg_names,
                               arg_types, arg_values, convertable, 0);
  };

  char title[kTitleBufferSize];
  if (uv_get_process_title(title, sizeof(title)) == 0) {
    metadata("process_name", "name", kValueTypeCopyString, reinterpret_cast<uint64_t>(title),
             nullptr);
  }
  metadata("version", "zelk", kValueTypeString, reinterpret_cast<uint64_t>(ZELK_VERSION_STRING),
           nullptr);
  metadata("thread_name", "name", kValueTypeString,
           reinterpret_cast<uint64_t>("JavaScriptMainThread"), nullptr);

  std::unique_ptr<TracedValue> process = TracedValue::Create();
  process->BeginDictionary("versions");
  for (const auto& version : ProcessVersions()) process->SetString(version.first, version.second);
  process->EndDictionary();
  process->SetString("arch", "x64");
  process->SetString("platform", "linux");
  process->BeginDictionary("release");
  process->SetString("name", "zelk");
  process->EndDictionary();
  std::unique_ptr<v8::ConvertableToTraceFormat> convertables[] = {std::move(process)};
  metadata("zelk", "process", kValueTypeConvertable, 0, convertables);

  controller_->RemoveTraceStateObserver(this);
  delete this;
}

void ZelkTraceStateObserver::OnTraceDisabled() {
  Abort();
}

}  // namespace tracing
}  // namespace zelk
