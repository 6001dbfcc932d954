/* An addon that registers no record but exports the Z-API entry symbol; its initialiser
 * returns a new object, which replaces module.exports. */
#include "zapi_util.h"

static zapi_value EnvId(zapi_env env, zapi_callback_info info) {
  zapi_value id;
  ZT_OK(env, zapi_create_bigint_uint64(env, (uint64_t)(uintptr_t)env, &id));
  return id;
}

ZAPI_EXTERN zapi_value zapi_register_module_v1(zapi_env env, zapi_value exports) {
  zapi_value replacement;
  ZT_OK(env, zapi_create_object(env, &replacement));
  ZT_OK(env, zapi_set_named_property(env, exports, "ignored", zt_bool(env, true)));
  ZT_OK(env, zapi_set_named_property(env, replacement, "entry", zt_str(env, "symbol")));
  zt_export(env, replacement, "envId", EnvId);
  return replacement;
}
