// The protocol layer's routing: a session's channel to its frontend, the errors of the message
// envelope, and the router that hands each request to the dispatcher of its domain.
#ifndef SRC_INSPECTOR_PROTOCOL_DISPATCHER_H_
#define SRC_INSPECTOR_PROTOCOL_DISPATCHER_H_

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "inspector/protocol/values.h"

namespace zelk {
namespace inspector {
namespace protocol {

// Where a session's answers and notifications go.
class FrontendChannel {
 public:
  virtual ~FrontendChannel() = default;
  virtual void sendProtocolResponse(int call_id, std::unique_ptr<Serializable> message) = 0;
  virtual void sendProtocolNotification(std::unique_ptr<Serializable> message) = 0;
  virtual void flushProtocolNotifications() = 0;
};

enum ErrorCode {
  kParseError = -32700,
  kInvalidRequest = -32600,
  kMethodNotFound = -32601,
  kInvalidParams = -32602,
  kServerError = -32000,
};

// What a command's back end answers: success, or failure with a message (-32000).
class DispatchResponse {
 public:
  static DispatchResponse OK() { return DispatchResponse(true, std::string()); }
  static DispatchResponse Error(const std::string& message) {
    return DispatchResponse(false, message);
  }
  bool isSuccess() const { return success_; }
  const std::string& errorMessage() const { return message_; }

 private:
  DispatchResponse(bool success, std::string message)
      : success_(success), message_(std::move(message)) {}
  bool success_;
  std::string message_;
};

// Collects the parameter errors of one request, each under the path of the field it is about
// (names and, inside arrays, indices, joined with '.').
class ErrorSupport {
 public:
  void push() { path_.emplace_back(); }
  void pop() { path_.pop_back(); }
  // Names the field the innermost level is about.
  void setName(const std::string& name) { path_.back() = name; }
  void addError(const std::string& message);
  bool hasErrors() const { return !errors_.empty(); }
  // "path: message" for each error, joined with "; ".
  std::string errors() const;

 private:
  std::vector<std::string> path_;
  std::vector<std::string> errors_;
};

// Answers and errors in the envelope's words: {"id":n,"result":...} and
// {"error":{"code","message"[,"data"]}[,"id"]}.
std::unique_ptr<DictionaryValue> CreateResponse(int call_id,
                                                std::unique_ptr<DictionaryValue> result);
// Any integer is an id, so `has_call_id` says whether the error answers one.
std::unique_ptr<DictionaryValue> CreateErrorResponse(bool has_call_id, int call_id, int code,
                                                     const std::string& message,
                                                     const std::string& data = std::string());
std::unique_ptr<DictionaryValue> CreateNotification(const std::string& method,
                                                    std::unique_ptr<DictionaryValue> params);

// One domain's commands.
class DomainDispatcher {
 public:
  explicit DomainDispatcher(FrontendChannel* channel) : channel_(channel) {}
  virtual ~DomainDispatcher() = default;
  // `method` is the full name; `message` the whole request.
  virtual void dispatch(int call_id, const std::string& method,
                        std::unique_ptr<DictionaryValue> message) = 0;

 protected:
  void sendResult(int call_id, std::unique_ptr<DictionaryValue> result);
  void sendResponse(int call_id, const DispatchResponse& response,
                    std::unique_ptr<DictionaryValue> result);
  void reportError(int call_id, int code, const std::string& message,
                   const std::string& data = std::string());
  FrontendChannel* channel() const { return channel_; }

 private:
  FrontendChannel* const channel_;
};

class UberDispatcher {
 public:
  explicit UberDispatcher(FrontendChannel* channel) : channel_(channel) {}

  FrontendChannel* channel() const { return channel_; }
  void registerBackend(const std::string& domain, std::unique_ptr<DomainDispatcher> dispatcher);

  // Parses a frontend's message: true with its "method" and the parsed object; otherwise the
  // error has been answered (without an id).
  bool getCommandName(const std::string& message, std::string* method,
                      std::unique_ptr<DictionaryValue>* parsed);
  // Routes a parsed request to its domain; a method of no registered domain is answered -32601.
  void dispatch(std::unique_ptr<DictionaryValue> parsed);

 private:
  void reportMessageError(int code, const std::string& message);

  FrontendChannel* const channel_;
  std::unordered_map<std::string, std::unique_ptr<DomainDispatcher>> dispatchers_;
};

}  // namespace protocol
}  // namespace inspector
}  // namespace zelk

#endif  // SRC_INSPECTOR_PROTOCOL_DISPATCHER_H_
