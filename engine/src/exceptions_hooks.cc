// Where exception handling plugs into isolates, contexts and failed API calls.
#include "api_internal.h"
#include "code_cache.h"
#include "error_stack_api.h"
#include "exceptions_state.h"
#include "saved_frames.h"

namespace v8 {
namespace internal {

namespace {

bool Covers(const ScriptRecord& record, uint32_t line) {
  return line > static_cast<uint32_t>(record.line_offset) &&
         line <= record.line_offset + LineStarts(record).size();
}

// The text of line `line` (1-based, origin offset included) of a script that covers it.
std::u16string LineOf(const ScriptRecord& script, uint32_t line) {
  size_t index = line - script.line_offset - 1;
  const std::vector<uint32_t>& starts = LineStarts(script);
  size_t start = starts[index];
  // Leaves out the one unit before the next line's start: with starts 0 and 4, the first line is
  // units 0 to 2. The last line runs to the end of the source.
  size_t end = index + 1 < starts.size() ? starts[index + 1] - 1 : script.source().size();
  std::u16string text = script.source().substr(start, end - start);
  if (index == 0) {
    // Columns on a script's first line count from the origin's column offset.
    text.insert(0, static_cast<size_t>(script.column_offset), u' ');
  }
  return text;
}

const ScriptRecord* ScriptOfLine(JSContext* cx, const std::string& file, uint32_t line) {
  IsolateImpl* isolate = static_cast<IsolateImpl*>(JS_GetContextPrivate(cx));
  // With no exception state no script is found, so SourceLine fails and Utf16Column returns its
  // column unchanged.
  if (isolate == nullptr || isolate->exceptions == nullptr) return nullptr;
  return FindScriptByName(isolate, file, line);
}

bool SourceLine(JSContext* cx, const std::string& file, uint32_t line, std::u16string* text) {
  const ScriptRecord* script = ScriptOfLine(cx, file, line);
  if (script == nullptr) return false;
  *text = LineOf(*script, line);
  return true;
}

}  // namespace

ExceptionsState::ExceptionsState(IsolateImpl* isolate)
    : isolate(isolate),
      microtasks(isolate->cx, this),
      promise_events(isolate->cx, this, &microtasks),
      promise_fields(isolate->cx) {}

ExceptionsState::~ExceptionsState() = default;

ExceptionsState* ExceptionsOf(IsolateImpl* isolate) {
  return isolate->exceptions;
}

const ScriptRecord* FindScriptByName(IsolateImpl* isolate, const std::string& name, uint32_t line) {
  auto named = isolate->script_ids_by_name.find(name);
  if (named == isolate->script_ids_by_name.end()) return nullptr;
  // The newest script of the name that has the line: older ones come from module reloads and
  // earlier REPL lines.
  for (auto id = named->second.rbegin(); id != named->second.rend(); ++id) {
    const ScriptRecord* record = FindScript(isolate, *id);
    // Ids whose record is gone are passed over, and so are newer scripts too short to have the
    // line.
    if (record != nullptr && Covers(*record, line)) return record;
  }
  return nullptr;
}

uint32_t Utf16Column(JSContext* cx, const std::string& file, uint32_t line, uint32_t column) {
  // Nothing precedes column 1, so there is nothing to convert.
  if (column <= 1) return column;
  const ScriptRecord* script = ScriptOfLine(cx, file, line);
  if (script == nullptr || !HasSurrogates(*script)) return column;
  // Columns are 1-based, so the column - 1 code points before it are converted. If the line starts
  // with a surrogate pair, column 3 has two code points before it, which take three units, and the
  // result is 4.
  return static_cast<uint32_t>(CodePointsToUnits(LineOf(*script, line), column - 1)) + 1;
}

void InitializeExceptions(IsolateImpl* isolate) {
  InstallBuildId();
  SetSourceLineLookup(SourceLine);
  isolate->exceptions = new ExceptionsState(isolate);
  InstallRejectionTracker(isolate);
}

void DisposeExceptions(IsolateImpl* isolate) {
  ExceptionsState* state = isolate->exceptions;
  if (state == nullptr) return;
  if (state->promise_events.enabled()) {
    AnyRealmScope realm(isolate);
    state->promise_events.Disable(isolate->cx);
  }
  // Unhooked before the state is deleted, so that a later rejection cannot reach freed memory.
  JS::SetPromiseRejectionTrackerCallback(isolate->cx, nullptr, nullptr);
  DisposeParserRealm(state->parser);
  for (MessageListener& l : isolate->message_listeners) {
    if (l.data != nullptr) DisposeGlobal(l.data);
  }
  isolate->message_listeners.clear();
  delete state;
  // A second call then returns early, and script lookups by line find nothing.
  isolate->exceptions = nullptr;
}

bool InitializeRealmForExceptions(IsolateImpl* isolate, JS::HandleObject global) {
  JSContext* cx = isolate->cx;
  if (!InstallErrorStackApi(cx, global) || !InstallJsonParse(cx, global)) return false;
  ExceptionsState* state = isolate->exceptions;
  // Failing here costs only this context's promise events: the exception is cleared and setup
  // still succeeds, whereas a failed install above makes the whole call return false.
  if (state->promise_events.enabled() && !state->promise_events.AddContext(cx, global)) {
    JS_ClearPendingException(cx);
  }
  return true;
}

}  // namespace internal
}  // namespace v8
