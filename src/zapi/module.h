// How the addon loader hands a Z-API addon its initialiser.
#ifndef SRC_ZAPI_MODULE_H_
#define SRC_ZAPI_MODULE_H_

#include "v8.h"
#include "zelk_api.h"

// Runs `init` with the context's zapi_env and `exports`; a result other than exports becomes
// module.exports. An exception the initialiser left is thrown into the engine. Exported for
// the runtime's own loader, not part of the addon interface.
extern "C" ZAPI_EXTERN void zapi_module_register_by_symbol(v8::Local<v8::Object> exports,
                                                           v8::Local<v8::Value> module,
                                                           v8::Local<v8::Context> context,
                                                           zapi_addon_register_func init);

// The entry an addon library may export instead of registering a record.
#define ZAPI_REGISTER_SYMBOL "zapi_register_module_v1"

#endif  // SRC_ZAPI_MODULE_H_
