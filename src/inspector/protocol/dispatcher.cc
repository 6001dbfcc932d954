/*
 * Builds the protocol messages that go to a frontend and routes the frontend's commands to the
 * dispatcher of their domain. Incoming text passes through getCommandName, which parses it and
 * checks its shape, and the resulting object then goes to dispatch, which needs an integer id
 * before it looks for a domain. Answers to a known call id leave through the channel as responses;
 * errors found before an id is read leave as notifications.
 */
#include "inspector/protocol/dispatcher.h"

#include "inspector/string_util.h"

namespace zelk {
namespace inspector {
namespace protocol {

// Prefixes the message with the current path: path_ holding "params" and "url" with the message
// "string expected" records "params.url: string expected".
void ErrorSupport::addError(const std::string& message) {
  std::string text;
  for (size_t i = 0; i < path_.size(); i++) {
    if (i != 0) text.push_back('.');
    text += path_[i];
  }
  errors_.push_back(text + ": " + message);
}

std::string ErrorSupport::errors() const {
  std::string text;
  for (size_t i = 0; i < errors_.size(); i++) {
    if (i != 0) text += "; ";
    text += errors_[i];
  }
  return text;
}

std::unique_ptr<DictionaryValue> CreateResponse(int call_id,
                                                std::unique_ptr<DictionaryValue> result) {
  std::unique_ptr<DictionaryValue> message = DictionaryValue::create();
  message->setInteger("id", call_id);
  // A null result becomes an empty object, so the "result" key is present either way.
  message->setValue("result", result ? std::move(result) : DictionaryValue::create());
  return message;
}

std::unique_ptr<DictionaryValue> CreateErrorResponse(bool has_call_id, int call_id, int code,
                                                     const std::string& message,
                                                     const std::string& data) {
  std::unique_ptr<DictionaryValue> error = DictionaryValue::create();
  error->setInteger("code", code);
  error->setString("message", message);
  if (!data.empty()) error->setString("data", data);
  std::unique_ptr<DictionaryValue> answer = DictionaryValue::create();
  answer->setValue("error", std::move(error));
  // Without a call id the answer carries no "id" key at all, and the call_id argument is ignored.
  if (has_call_id) answer->setInteger("id", call_id);
  return answer;
}

std::unique_ptr<DictionaryValue> CreateNotification(const std::string& method,
                                                    std::unique_ptr<DictionaryValue> params) {
  std::unique_ptr<DictionaryValue> message = DictionaryValue::create();
  message->setString("method", method);
  message->setValue("params", params ? std::move(params) : DictionaryValue::create());
  return message;
}

void DomainDispatcher::sendResult(int call_id, std::unique_ptr<DictionaryValue> result) {
  channel_->sendProtocolResponse(call_id, CreateResponse(call_id, std::move(result)));
}

void DomainDispatcher::sendResponse(int call_id, const DispatchResponse& response,
                                    std::unique_ptr<DictionaryValue> result) {
  // On failure the result is dropped unsent, and the frontend gets only the error.
  if (!response.isSuccess()) return reportError(call_id, kServerError, response.errorMessage());
  sendResult(call_id, std::move(result));
}

void DomainDispatcher::reportError(int call_id, int code, const std::string& message,
                                   const std::string& data) {
  channel_->sendProtocolResponse(call_id, CreateErrorResponse(true, call_id, code, message, data));
}

void UberDispatcher::registerBackend(const std::string& domain,
                                     std::unique_ptr<DomainDispatcher> dispatcher) {
  // Registering a domain twice destroys the earlier dispatcher. The key has to equal the text
  // before a method's first dot, or dispatch won't find it.
  dispatchers_[domain] = std::move(dispatcher);
}

void UberDispatcher::reportMessageError(int code, const std::string& message) {
  channel_->sendProtocolNotification(CreateErrorResponse(false, 0, code, message));
}

bool UberDispatcher::getCommandName(const std::string& message, std::string* method,
                                    std::unique_ptr<DictionaryValue>* parsed) {
  std::unique_ptr<Value> value = StringUtil::parseJSON(message);
  if (!value) {
    reportMessageError(kParseError, "Message must be a valid JSON");
    return false;
  }
  std::unique_ptr<DictionaryValue> object = DictionaryValue::cast(std::move(value));
  if (!object) {
    reportMessageError(kInvalidRequest, "Message must be an object");
    return false;
  }
  // Writes straight into the caller's method, whereas parsed is assigned only once every check has
  // passed.
  if (!object->getString("method", method)) {
    reportMessageError(kInvalidRequest, "Message must have string 'method' property");
    return false;
  }
  *parsed = std::move(object);
  return true;
}

void UberDispatcher::dispatch(std::unique_ptr<DictionaryValue> parsed) {
  int call_id;
  // call_id has no value until this succeeds, so the error path must return without using it.
  if (!parsed->getInteger("id", &call_id)) {
    return reportMessageError(kInvalidRequest, "Message must have integer 'id' property");
  }
  std::string method;
  parsed->getString("method", &method);
  const size_t dot = method.find('.');
  // For "Debugger.enable" the dot is at 8 and the key is "Debugger". A method with no dot counts
  // as not found, even if its whole text equals a registered domain.
  auto it =
      dot == std::string::npos ? dispatchers_.end() : dispatchers_.find(method.substr(0, dot));
  if (it == dispatchers_.end()) {
    channel_->sendProtocolResponse(call_id, CreateErrorResponse(true, call_id, kMethodNotFound,
                                                                "'" + method + "' wasn't found"));
    return;
  }
  // The domain's dispatcher gets the full method name, prefix included, and takes ownership of the
  // message.
  it->second->dispatch(call_id, method, std::move(parsed));
}

}  // namespace protocol
}  // namespace inspector
}  // namespace zelk
