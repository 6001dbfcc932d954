/*
 * Describes the process in the trace through metadata events: its title, its version, the main
 * thread's name and a JSON object with versions, architecture, platform and release. The observer
 * then takes itself off the controller, after the last event is added.
 */
#include "tracing/trace_state_observer.h"

#include <memory>

#include "core/util.h"
#include "process/process.h"
#include "tracing/trace_event.h"
#include "tracing/traced_value.h"
#include "uv.h"
#include "zelk_version.h"

namespace zelk {
namespace tracing {

namespace {

constexpr size_t kTitleBufferSize = 512;

}  // namespace

void ZelkTraceStateObserver::OnTraceEnabled() {
  char title[kTitleBufferSize];
  if (uv_get_process_title(title, sizeof(title)) == 0) {
    // The title lies in a stack buffer, so the event must copy it; the version string below is a
    // literal and needs no copy.
    AddMetadataEvent("process_name", "name", kValueTypeCopyString,
                     reinterpret_cast<uint64_t>(title));
  }
  AddMetadataEvent("version", "zelk", kValueTypeString,
                   reinterpret_cast<uint64_t>(ZELK_VERSION_STRING));
  TraceThreadName("JavaScriptMainThread");

  std::unique_ptr<TracedValue> process = TracedValue::Create();
  process->BeginDictionary("versions");
  for (const auto& version : ProcessVersions()) process->SetString(version.first, version.second);
  process->EndDictionary();
  process->SetString("arch", "x64");
  process->SetString("platform", "linux");
  process->BeginDictionary("release");
  process->SetString("name", "zelk");
  process->EndDictionary();
  // The event takes ownership through this array, so the plain value argument stays 0.
  std::unique_ptr<v8::ConvertableToTraceFormat> convertables[] = {std::move(process)};
  AddMetadataEvent("zelk", "process", kValueTypeConvertable, 0, convertables);

  controller_->RemoveTraceStateObserver(this);
}

}  // namespace tracing
}  // namespace zelk
