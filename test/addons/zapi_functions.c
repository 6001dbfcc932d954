/* Functions, classes, property descriptors, callback information and calls into script. */
#include "zapi_util.h"

/* {argc, argv} as the callback saw them with room for `*data` arguments. */
static zapi_value Args(zapi_env env, zapi_callback_info info) {
  /* The first call fetches only the data pointer, which is the room itself and not an address:
     Init creates args4 with (void*)4 and args1 with (void*)1. */
  void* data;
  size_t room;
  ZT_OK(env, zapi_get_cb_info(env, info, NULL, NULL, NULL, &data));
  room = (size_t)(uintptr_t)data;
  /* The room must not exceed these 8 slots; Init uses 4 and 1. */
  zapi_value argv[8];
  size_t argc = room;
  /* argc goes in as the room and comes back as the count the call reports. The loop below runs to
     room and not to argc, so each slot asked for is listed and a count above the room cannot lead
     past the end of argv. */
  ZT_OK(env, zapi_get_cb_info(env, info, &argc, argv, NULL, NULL));
  zapi_value result, list;
  ZT_OK(env, zapi_create_object(env, &result));
  ZT_OK(env, zapi_create_array(env, &list));
  for (size_t i = 0; i < room; i++) ZT_OK(env, zapi_set_element(env, list, (uint32_t)i, argv[i]));
  ZT_OK(env, zapi_set_named_property(env, result, "argc", zt_int(env, (int64_t)argc)));
  ZT_OK(env, zapi_set_named_property(env, result, "argv", list));
  return result;
}

/* As a constructor it records new.target on the instance; as a plain call it says so. */
static zapi_value Target(zapi_env env, zapi_callback_info info) {
  zapi_value target, self;
  ZT_OK(env, zapi_get_new_target(env, info, &target));
  /* A plain call succeeds with a NULL target, so this test must come before target is used as a
     value. */
  if (target == NULL) return zt_str(env, "no new.target");
  ZT_OK(env, zapi_get_cb_info(env, info, NULL, NULL, &self, NULL));
  ZT_OK(env, zapi_set_named_property(env, self, "newTarget", target));
  return NULL;
}

/* The Point class: new Point(x, y), sum(), a read-only `kind`, an accessor `x` and statics. */
static zapi_value PointNew(zapi_env env, zapi_callback_info info) {
  /* ZT_ARGS supplies argv and self, here the new instance. The coordinates are stored unconverted
     under _x and _y, which the methods and accessors below read back. */
  ZT_ARGS(env, info, 2);
  ZT_OK(env, zapi_set_named_property(env, self, "_x", argv[0]));
  ZT_OK(env, zapi_set_named_property(env, self, "_y", argv[1]));
  return NULL;
}

/* Adds as doubles, then drops the fraction: 1.5 and 2.25 make 3.75 and return 3. */
static zapi_value PointSum(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 0);
  zapi_value x, y;
  ZT_OK(env, zapi_get_named_property(env, self, "_x", &x));
  ZT_OK(env, zapi_get_named_property(env, self, "_y", &y));
  return zt_int(env, (int64_t)(zt_double(env, x) + zt_double(env, y)));
}

/* A getter whose answer is its descriptor's data pointer read as a C string: "point" for kind,
   "got" for getterOnly. That string must outlive the property, as these literals do. */
static zapi_value PointKind(zapi_env env, zapi_callback_info info) {
  void* data;
  ZT_OK(env, zapi_get_cb_info(env, info, NULL, NULL, NULL, &data));
  return zt_str(env, (const char*)data);
}

/* Returns whatever PointNew or PointSetX last stored, without converting it. */
static zapi_value PointGetX(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 0);
  zapi_value x;
  ZT_OK(env, zapi_get_named_property(env, self, "_x", &x));
  return x;
}

/* Stores under _x because setting x on the instance would run this setter again. It asks for two
   arguments so that it can look at the place after the value. */
static zapi_value PointSetX(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 2);
  ZT_OK(env, zapi_set_named_property(env, self, "_x", argv[0]));
  /* The setter's second place reads undefined. */
  ZT_OK(env,
        zapi_set_named_property(env, self, "second", zt_bool(env, zt_is_undefined(env, argv[1]))));
  return NULL;
}

/* Uses neither the receiver nor the arguments, so it serves as a static method, a plain method and
   the body of the functions Named creates. */
static zapi_value PointOrigin(zapi_env env, zapi_callback_info info) {
  return zt_str(env, "origin");
}

static zapi_value DefineClass(zapi_env env, zapi_callback_info info) {
  zapi_value data;
  ZT_OK(env, zapi_create_int32(env, 3, &data));
  /* Each entry takes one form: a method in the third place, a getter and setter in the fourth and
     fifth, or a value in the sixth. zapi_static puts origin and dimensions on the constructor
     instead of on instances. The number 3 is shared by data and dimensions. */
  const zapi_property_descriptor properties[] = {
      {"sum", NULL, PointSum, NULL, NULL, NULL, zapi_default, NULL},
      {"kind", NULL, NULL, PointKind, NULL, NULL, zapi_default, "point"},
      {"x", NULL, NULL, PointGetX, PointSetX, NULL, zapi_enumerable, NULL},
      {"data", NULL, NULL, NULL, NULL, data, zapi_writable | zapi_enumerable, NULL},
      {"origin", NULL, PointOrigin, NULL, NULL, NULL, zapi_static, NULL},
      {"dimensions", NULL, NULL, NULL, NULL, data, zapi_static | zapi_enumerable, NULL},
  };
  zapi_value cls;
  ZT_OK(env, zapi_define_class(env, "Point", ZAPI_AUTO_LENGTH, PointNew, NULL,
                               sizeof(properties) / sizeof(properties[0]), properties, &cls));
  return cls;
}

/* defineProperties(object, kind): descriptors on an existing object. */
static zapi_value DefineProperties(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 2);
  zapi_value value = zt_int(env, 1);
  zapi_value symbol;
  ZT_OK(env, zapi_create_symbol(env, NULL, &symbol));
  const zapi_property_descriptor good[] = {
      {"getterOnly", NULL, NULL, PointKind, NULL, NULL, zapi_default, "got"},
      {"data", NULL, NULL, NULL, NULL, value, zapi_writable | zapi_enumerable, NULL},
      {"fixed", NULL, NULL, NULL, NULL, value, zapi_default, NULL},
      {NULL, symbol, NULL, NULL, NULL, value, zapi_configurable, NULL},
      {"method", NULL, PointOrigin, NULL, NULL, NULL, zapi_enumerable, NULL},
  };
  /* The second descriptor's name is neither a string nor a symbol: the first stays. */
  const zapi_property_descriptor bad[] = {
      {"before", NULL, NULL, NULL, NULL, value, zapi_enumerable, NULL},
      {NULL, value, NULL, NULL, NULL, value, zapi_default, NULL},
      {"after", NULL, NULL, NULL, NULL, value, zapi_enumerable, NULL},
  };
  char kind[8];
  zt_text(env, argv[1], kind, sizeof(kind));
  /* Any kind other than "good" selects the failing list. */
  bool use_good = strcmp(kind, "good") == 0;
  /* The counts 5 and 3 are written by hand and must change together with the two arrays. */
  zapi_status status =
      zapi_define_properties(env, argv[0], use_good ? 5 : 3, use_good ? good : bad);
  /* Returning the symbol lets script look up the property it keys. */
  return zt_result(env, status, use_good ? symbol : NULL);
}

/* named(name, length): a function of that name. */
static zapi_value Named(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 2);
  char name[32];
  zt_text(env, argv[0], name, sizeof(name));
  double length = zt_double(env, argv[1]);
  /* A negative length becomes ZAPI_AUTO_LENGTH, one above 1e10 becomes 2^31, one more than a
     signed 32-bit integer holds, and others pass through: "abcdef" with 3 asks for "abc". */
  size_t n = length < 0 ? ZAPI_AUTO_LENGTH : length > 1e10 ? (size_t)2147483648u : (size_t)length;
  zapi_value fn = NULL;
  zapi_status status = zapi_create_function(env, name, n, PointOrigin, NULL, &fn);
  return zt_result(env, status, fn);
}

/* call(fn, receiver, ...args) and construct(C, ...args). */
static zapi_value Call(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 5);
  zapi_value result = NULL;
  /* Script passes the function first, but the API takes the receiver first. Five slots leave three
     to forward: with argc 4, argv[2] and argv[3] are passed on. argc is unsigned, so without the
     test an argc of 1 would wrap to a huge count. */
  zapi_status status =
      zapi_call_function(env, argv[1], argv[0], argc > 2 ? argc - 2 : 0, argv + 2, &result);
  return zt_result(env, status, result);
}

/* Passes NULL for the result and returns the bare status, not the usual pair. The function is its
   own receiver. */
static zapi_value CallNoResult(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  return zt_int(env, zapi_call_function(env, argv[0], argv[0], 0, NULL, NULL));
}

static zapi_value Construct(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 4);
  zapi_value result = NULL;
  /* The same guard as in Call: an argc of 0 gives no arguments instead of a wrapped count. */
  zapi_status status = zapi_new_instance(env, argv[0], argc > 1 ? argc - 1 : 0, argv + 1, &result);
  return zt_result(env, status, result);
}

/* instanceOf(object, constructor): [status, value or exception, answer]. */
static zapi_value InstanceOf(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 2);
  /* Starts as true so that script can tell a failing call that writes false from one that leaves
     the answer alone. */
  bool answer = true;
  zapi_status status = zapi_instanceof(env, argv[0], argv[1], &answer);
  zapi_value result = zt_result(env, status, NULL);
  zapi_set_element(env, result, 2, zt_bool(env, answer));
  return result;
}

/* Throws and still returns a value: script sees the throw. */
static zapi_value ThrowAndReturn(zapi_env env, zapi_callback_info info) {
  zapi_throw_error(env, NULL, "thrown with a result");
  return zt_int(env, 1);
}

static zapi_value Init(zapi_env env, zapi_value exports) {
  static const zt_method methods[] = {
      {"Target", Target},
      {"defineClass", DefineClass},
      {"defineProperties", DefineProperties},
      {"named", Named},
      {"call", Call},
      {"callNoResult", CallNoResult},
      {"construct", Construct},
      {"instanceOf", InstanceOf},
      {"throwAndReturn", ThrowAndReturn},
  };
  ZT_METHODS(env, exports, methods);
  zapi_value fn;
  /* The method table holds only a name and a callback, so these two are created by hand to attach
     their room as data. */
  ZT_OK(env, zapi_create_function(env, "args4", ZAPI_AUTO_LENGTH, Args, (void*)4, &fn));
  ZT_OK(env, zapi_set_named_property(env, exports, "args4", fn));
  ZT_OK(env, zapi_create_function(env, "args1", ZAPI_AUTO_LENGTH, Args, (void*)1, &fn));
  ZT_OK(env, zapi_set_named_property(env, exports, "args1", fn));
  return exports;
}

ZAPI_MODULE(zapi_functions, Init)
