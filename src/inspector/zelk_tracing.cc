/*
 * Turns the ZelkTracing commands a client sends into calls on a Backend, and a back end's events
 * into notifications on the session's channel. Dispatcher::wire registers a DispatcherImpl with
 * the router; its dispatch looks the method up in a table, and the handler found there reads the
 * parameters, calls the back end and answers under the same call id. Only start takes parameters,
 * which TraceConfig::fromValue checks before the back end sees them. Frontend works the other way
 * and needs no call id.
 */
#include "inspector/zelk_tracing.h"

#include <unordered_map>

namespace zelk {
namespace inspector {
namespace protocol {
namespace ZelkTracing {

std::unique_ptr<TraceConfig> TraceConfig::fromValue(Value* value, ErrorSupport* errors) {
  DictionaryValue* object = DictionaryValue::cast(value);
  if (object == nullptr) {
    errors->addError("object expected");
    return nullptr;
  }
  std::unique_ptr<TraceConfig> config(new TraceConfig());
  errors->push();
  if (Value* mode = object->get("recordMode")) {
    errors->setName("recordMode");
    config->has_record_mode_ = true;
    if (!mode->asString(&config->record_mode_)) errors->addError("string value expected");
  }
  // The name is set before the lookup, so a missing list and one of the wrong type are both
  // reported under it. An empty array passes here; TracingAgent::start refuses it.
  errors->setName("includedCategories");
  ListValue* categories = object->getArray("includedCategories");
  if (categories == nullptr) {
    errors->addError("array expected");
  } else {
    errors->push();
    for (size_t i = 0; i < categories->size(); i++) {
      errors->setName(std::to_string(i));
      std::string name;
      // A bad element doesn't end the loop, so ["v8", 3, true] reports both 1 and 2. What is
      // pushed for them is dropped with the config below.
      if (!categories->at(i)->asString(&name)) errors->addError("string value expected");
      config->included_categories_.push_back(name);
    }
    errors->pop();
  }
  errors->pop();
  // This asks about the whole collector, so an error the caller had recorded before the call also
  // gives null.
  if (errors->hasErrors()) return nullptr;
  return config;
}

void Frontend::dataCollected(std::unique_ptr<ListValue> value) {
  std::unique_ptr<DictionaryValue> params = DictionaryValue::create();
  params->setValue("value", std::move(value));
  channel_->sendProtocolNotification(
      CreateNotification("ZelkTracing.dataCollected", std::move(params)));
}

void Frontend::tracingComplete() {
  channel_->sendProtocolNotification(CreateNotification("ZelkTracing.tracingComplete", nullptr));
}

// The text isn't parsed here: it must be a whole message with its method, as
// InspectorTraceWriter::Flush builds it.
void Frontend::sendRawNotification(std::string notification) {
  channel_->sendProtocolNotification(SerializedValue::create(std::move(notification)));
}

namespace {

class DispatcherImpl : public DomainDispatcher {
 public:
  DispatcherImpl(FrontendChannel* channel, Backend* backend)
      : DomainDispatcher(channel), backend_(backend) {
    // The keys carry the domain prefix because dispatch looks up the full method string.
    commands_["ZelkTracing.getCategories"] = &DispatcherImpl::getCategories;
    commands_["ZelkTracing.start"] = &DispatcherImpl::start;
    commands_["ZelkTracing.stop"] = &DispatcherImpl::stop;
  }

  void dispatch(int call_id, const std::string& method,
                std::unique_ptr<DictionaryValue> message) override {
    auto it = commands_.find(method);
    if (it == commands_.end()) {
      return reportError(call_id, kMethodNotFound, "'" + method + "' wasn't found");
    }
    ErrorSupport errors;
    (this->*(it->second))(call_id, DictionaryValue::cast(message->get("params")), &errors);
  }

 private:
  typedef void (DispatcherImpl::*Command)(int call_id, DictionaryValue* params,
                                          ErrorSupport* errors);

  void getCategories(int call_id, DictionaryValue* params, ErrorSupport* errors) {
    std::vector<std::string> categories;
    DispatchResponse response = backend_->getCategories(&categories);
    std::unique_ptr<DictionaryValue> result = DictionaryValue::create();
    if (response.isSuccess()) {
      std::unique_ptr<ListValue> list = ListValue::create();
      for (const std::string& name : categories) list->pushValue(StringValue::create(name));
      result->setValue("categories", std::move(list));
    }
    sendResponse(call_id, response, std::move(result));
  }

  void start(int call_id, DictionaryValue* params, ErrorSupport* errors) {
    errors->push();
    errors->setName("traceConfig");
    std::unique_ptr<TraceConfig> config =
        TraceConfig::fromValue(params != nullptr ? params->get("traceConfig") : nullptr, errors);
    errors->pop();
    // fromValue returns null only with an error recorded, so past this check the config is
    // non-null, which TracingAgent::start relies on.
    if (errors->hasErrors()) {
      return reportError(call_id, kInvalidParams, "Invalid parameters", errors->errors());
    }
    sendResponse(call_id, backend_->start(std::move(config)), nullptr);
  }

  void stop(int call_id, DictionaryValue* params, ErrorSupport* errors) {
    // The back end runs before the response is sent, so TracingAgent's tracingComplete reaches the
    // channel ahead of the reply to stop.
    sendResponse(call_id, backend_->stop(), nullptr);
  }

  // Not owned: the back end must outlive the last command dispatched here.
  Backend* const backend_;
  std::unordered_map<std::string, Command> commands_;
};

}  // namespace

void Dispatcher::wire(UberDispatcher* uber, Backend* backend) {
  uber->registerBackend("ZelkTracing", std::unique_ptr<DomainDispatcher>(
                                           new DispatcherImpl(uber->channel(), backend)));
}

}  // namespace ZelkTracing
}  // namespace protocol
}  // namespace inspector
}  // namespace zelk
