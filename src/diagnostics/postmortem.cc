// Post-mortem metadata: exported integers that tell a debugger plug-in reading a core dump or a
// stopped process where to find the Environment of a context and the lists of live handle and
// request wrappers. Every value comes from this build's layout, fixed when the program loads.
#include <cstddef>
#include <cstdint>

#include "core/base_object.h"
#include "core/env.h"
#include "core/handle_wrap.h"
#include "core/req_wrap.h"
#include "core/util.h"

namespace zelk {

// A friend of the classes it measures.
struct PostmortemOffsets {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  static constexpr uintptr_t kBaseObjectHandle = offsetof(BaseObject, persistent_handle_);
  static constexpr uintptr_t kHandleQueue = offsetof(Environment, handle_wrap_queue_);
  static constexpr uintptr_t kReqQueue = offsetof(Environment, req_wrap_queue_);
  static constexpr uintptr_t kHandleLink = offsetof(HandleWrap, handle_wrap_queue_);
  static constexpr uintptr_t kHandleHead = offsetof(Environment::HandleWrapQueue, head_);
  static constexpr uintptr_t kHandleNext = offsetof(ListNode<HandleWrap>, next_);
  static constexpr uintptr_t kReqLink = offsetof(ReqWrap<uv_req_t>, req_wrap_queue_);
  static constexpr uintptr_t kReqHead = offsetof(Environment::ReqWrapQueue, head_);
  static constexpr uintptr_t kReqNext = offsetof(ListNode<ReqWrapBase>, next_);
#pragma GCC diagnostic pop
};

}  // namespace zelk

#define ZELKDBG_SYMBOL(type, name, value) \
  extern "C" __attribute__((visibility("default"), used)) const type name = value;

ZELKDBG_SYMBOL(int, zelkdbg_const_ContextEmbedderIndex__kEnvironment__int,
               zelk::Environment::kEnvironment)
ZELKDBG_SYMBOL(uintptr_t, zelkdbg_offset_BaseObject__persistent_handle___v8_Persistent_v8_Object,
               zelk::PostmortemOffsets::kBaseObjectHandle)
ZELKDBG_SYMBOL(uintptr_t,
               zelkdbg_offset_Environment__handle_wrap_queue___Environment_HandleWrapQueue,
               zelk::PostmortemOffsets::kHandleQueue)
ZELKDBG_SYMBOL(uintptr_t, zelkdbg_offset_Environment__req_wrap_queue___Environment_ReqWrapQueue,
               zelk::PostmortemOffsets::kReqQueue)
ZELKDBG_SYMBOL(uintptr_t, zelkdbg_offset_HandleWrap__handle_wrap_queue___ListNode_HandleWrap,
               zelk::PostmortemOffsets::kHandleLink)
ZELKDBG_SYMBOL(uintptr_t, zelkdbg_offset_Environment_HandleWrapQueue__head___ListNode_HandleWrap,
               zelk::PostmortemOffsets::kHandleHead)
ZELKDBG_SYMBOL(uintptr_t, zelkdbg_offset_ListNode_HandleWrap__next___uintptr_t,
               zelk::PostmortemOffsets::kHandleNext)
ZELKDBG_SYMBOL(uintptr_t, zelkdbg_offset_ReqWrap__req_wrap_queue___ListNode_ReqWrapQueue,
               zelk::PostmortemOffsets::kReqLink)
ZELKDBG_SYMBOL(uintptr_t, zelkdbg_offset_Environment_ReqWrapQueue__head___ListNode_ReqWrapQueue,
               zelk::PostmortemOffsets::kReqHead)
ZELKDBG_SYMBOL(uintptr_t, zelkdbg_offset_ListNode_ReqWrap__next___uintptr_t,
               zelk::PostmortemOffsets::kReqNext)
