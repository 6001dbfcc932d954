/* An initialiser that throws: the error reaches require. */
#include "zapi_util.h"

static zapi_value Init(zapi_env env, zapi_value exports) {
  zapi_throw_type_error(env, "ERR_INIT", "init failed");
  return exports;
}

ZAPI_MODULE(zapi_throwing_init, Init)
