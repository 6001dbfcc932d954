/* Buffers, ArrayBuffers, typed arrays and DataViews. Data pointers the interface hands out are
 * checked against what script sees through the same memory. */
#include <stdlib.h>

#include "zapi_util.h"

/* Tags of the external memory finalized so far, in the order Release ran. Nothing here resets
   them, so they add up across calls: a buffer made with tag 5 shows up as 5 once its memory has
   been handed back. */
static int released[16];
/* Number of filled slots, 0 to 16, and also the index of the next free one. */
static int released_count;

/* The number passes through a double, so integers above 2^53 can lose their low bits; HugeSizeArg
   takes a BigInt for those. */
static size_t SizeArg(zapi_env env, zapi_value value) {
  return (size_t)zt_double(env, value);
}

/* Finalizer shared by External and ExternalArrayBuffer. The hint is the tag itself cast to a
   pointer, so it must not be dereferenced, and data must come from malloc or calloc because it is
   freed here. From the 17th release on, the memory is still freed but the tag is no longer
   recorded. */
static void Release(zapi_env env, void* data, void* hint) {
  if (released_count < 16) released[released_count++] = (int)(intptr_t)hint;
  free(data);
}

/* Builds a new array on each call, so a list that script took earlier does not grow when a later
   finalizer runs. */
static zapi_value Released(zapi_env env, zapi_callback_info info) {
  zapi_value list;
  ZT_OK(env, zapi_create_array(env, &list));
  for (int i = 0; i < released_count; i++) {
    ZT_OK(env, zapi_set_element(env, list, (uint32_t)i, zt_int(env, released[i])));
  }
  return list;
}

/* buffer(size): a new Buffer whose bytes are written through the data pointer. */
static zapi_value CreateBuffer(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  void* data = NULL;
  zapi_value result = NULL;
  size_t size = SizeArg(env, argv[0]);
  zapi_status status = zapi_create_buffer(env, size, &data, &result);
  /* At most four bytes are written: size 2 gives "zz", while size 10 gives "zzzz" and leaves the
     other six bytes as the call created them. */
  if (status == zapi_ok && size > 0) memset(data, 'z', size < 4 ? size : 4);
  return zt_result(env, status, result);
}

/* copy(text): a Buffer holding a copy of the text's bytes, the copy's first byte changed. */
static zapi_value Copy(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  char text[64];
  zt_text(env, argv[0], text, sizeof(text));
  void* data = NULL;
  zapi_value result = NULL;
  zapi_status status = zapi_create_buffer_copy(env, strlen(text), text, &data, &result);
  /* Changes the Buffer's own bytes after the copy was made, so "abc" comes back as "Cbc" while the
     local text still reads "abc". An empty text has no first byte to change. */
  if (status == zapi_ok && strlen(text) > 0) ((char*)data)[0] = 'C';
  return zt_result(env, status, result);
}

/* external(tag, text): a Buffer over malloc'd memory released through the addon. */
static zapi_value External(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 2);
  char text[64];
  zt_text(env, argv[1], text, sizeof(text));
  size_t length = strlen(text);
  /* The memory must be on the heap, since text ends with this function and Release calls free. The
     extra byte holds the terminating zero and is not exposed: "abc" allocates 4 bytes and gives a
     Buffer of 3. */
  char* data = malloc(length + 1);
  memcpy(data, text, length + 1);
  zapi_value result;
  ZT_OK(env, zapi_create_external_buffer(env, length, data, Release,
                                         (void*)(intptr_t)zt_double(env, argv[0]), &result));
  return result;
}

/* [status, length, first byte] of a buffer-info call. */
static zapi_value InfoResult(zapi_env env, zapi_status status, void* data, size_t length) {
  /* The length is read even after a failed call, so callers must start it at a defined value; they
     use 0. */
  zapi_value result = zt_result(env, status, zt_int(env, (int64_t)length));
  if (status == zapi_ok && length > 0) {
    /* Reading the byte as unsigned makes 0xFF report 255 instead of -1. Index 2 is set only when
       the call succeeded and there is a byte to read. */
    zapi_set_element(env, result, 2, zt_int(env, ((unsigned char*)data)[0]));
  }
  return result;
}

/* info(view): through zapi_get_buffer_info. */
static zapi_value Info(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  void* data = NULL;
  size_t length = 0;
  zapi_status status = zapi_get_buffer_info(env, argv[0], &data, &length);
  return InfoResult(env, status, data, length);
}

/* is(kind, value) */
static zapi_value Is(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 2);
  char kind[16];
  zt_text(env, argv[0], kind, sizeof(kind));
  /* A kind that matches none of the four names makes no call and answers false. */
  bool answer = false;
  if (strcmp(kind, "buffer") == 0) ZT_OK(env, zapi_is_buffer(env, argv[1], &answer));
  if (strcmp(kind, "arraybuffer") == 0) ZT_OK(env, zapi_is_arraybuffer(env, argv[1], &answer));
  if (strcmp(kind, "typedarray") == 0) ZT_OK(env, zapi_is_typedarray(env, argv[1], &answer));
  if (strcmp(kind, "dataview") == 0) ZT_OK(env, zapi_is_dataview(env, argv[1], &answer));
  return zt_bool(env, answer);
}

/* arrayBuffer(size): an ArrayBuffer whose first byte is set through the data pointer. */
static zapi_value ArrayBuffer(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  void* data = NULL;
  zapi_value result = NULL;
  size_t size = SizeArg(env, argv[0]);
  zapi_status status = zapi_create_arraybuffer(env, size, &data, &result);
  if (status == zapi_ok && size > 0) ((unsigned char*)data)[0] = 7;
  return zt_result(env, status, result);
}

/* externalArrayBuffer(tag, size): over malloc'd memory released through the addon. */
static zapi_value ExternalArrayBuffer(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 2);
  size_t size = SizeArg(env, argv[1]);
  unsigned char* data = calloc(size, 1);
  data[0] = 9;
  zapi_value result;
  /* Here data comes before the size, the reverse of zapi_create_external_buffer. The tag travels
     as the hint, and Release frees the block later, so it is not freed here. */
  ZT_OK(env, zapi_create_external_arraybuffer(env, data, size, Release,
                                              (void*)(intptr_t)zt_double(env, argv[0]), &result));
  return result;
}

/* arrayBufferInfo(value): through zapi_get_arraybuffer_info. */
static zapi_value ArrayBufferInfo(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  void* data = NULL;
  size_t length = 0;
  zapi_status status = zapi_get_arraybuffer_info(env, argv[0], &data, &length);
  return InfoResult(env, status, data, length);
}

/* A size from a number, or from a BigInt for sizes a double cannot hold. */
static size_t HugeSizeArg(zapi_env env, zapi_value value) {
  uint64_t big;
  bool lossless;
  /* The BigInt read is tried first; for a plain number it fails, its status is dropped and the
     double is used. 2^53 + 1 therefore stays exact as a BigInt but not as a number. A BigInt too
     wide for 64 bits is not reported, as lossless is not looked at. */
  if (zapi_get_value_bigint_uint64(env, value, &big, &lossless) == zapi_ok) return (size_t)big;
  return SizeArg(env, value);
}

/* typedArray(type, length, arraybuffer, offset): [status, view or exception]. */

static zapi_value TypedArray(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 4);
  zapi_value result = NULL;
  /* The type, length and offset go in unchecked, so script can pass values that do not fit and see
     how the call itself answers. With BigInts, even an offset of 2^64 - 1 can be tried, where
     adding a length of 2 in 64 bits would wrap to 1. */
  zapi_status status = zapi_create_typedarray(env, (zapi_typedarray_type)zt_double(env, argv[0]),
                                              HugeSizeArg(env, argv[1]), argv[2],
                                              HugeSizeArg(env, argv[3]), &result);
  return zt_result(env, status, result);
}

/* typedArrayInfo(view): {type, length, offset, buffer, first} (first: the byte at data). */
static zapi_value TypedArrayInfo(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  zapi_typedarray_type type;
  size_t length, offset;
  void* data;
  zapi_value buffer, result;
  ZT_OK(env, zapi_get_typedarray_info(env, argv[0], &type, &length, &data, &buffer, &offset));
  ZT_OK(env, zapi_create_object(env, &result));
  ZT_OK(env, zapi_set_named_property(env, result, "type", zt_int(env, type)));
  ZT_OK(env, zapi_set_named_property(env, result, "length", zt_int(env, (int64_t)length)));
  ZT_OK(env, zapi_set_named_property(env, result, "offset", zt_int(env, (int64_t)offset)));
  ZT_OK(env, zapi_set_named_property(env, result, "buffer", buffer));
  /* One byte is read whatever the element type: a 16-bit 0x0102 at data gives 2 on a little-endian
     machine. An empty view gets no "first" property. */
  if (length > 0) {
    ZT_OK(env,
          zapi_set_named_property(env, result, "first", zt_int(env, ((unsigned char*)data)[0])));
  }
  return result;
}

/* dataView(length, arraybuffer, offset): [status, view or exception]. */
static zapi_value DataView(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 3);
  zapi_value result = NULL;
  zapi_status status = zapi_create_dataview(env, HugeSizeArg(env, argv[0]), argv[1],
                                            HugeSizeArg(env, argv[2]), &result);
  return zt_result(env, status, result);
}

/* Gives the same object as typedArrayInfo but without a type, and "first" is again missing for an
   empty view. */
static zapi_value DataViewInfo(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  size_t length, offset;
  void* data;
  zapi_value buffer, result;
  ZT_OK(env, zapi_get_dataview_info(env, argv[0], &length, &data, &buffer, &offset));
  ZT_OK(env, zapi_create_object(env, &result));
  ZT_OK(env, zapi_set_named_property(env, result, "length", zt_int(env, (int64_t)length)));
  ZT_OK(env, zapi_set_named_property(env, result, "offset", zt_int(env, (int64_t)offset)));
  ZT_OK(env, zapi_set_named_property(env, result, "buffer", buffer));
  if (length > 0) {
    ZT_OK(env,
          zapi_set_named_property(env, result, "first", zt_int(env, ((unsigned char*)data)[0])));
  }
  return result;
}

/* Script reaches the functions only by the names in this table, so a new one needs an entry here. */
static zapi_value Init(zapi_env env, zapi_value exports) {
  static const zt_method methods[] = {
      {"released", Released},
      {"buffer", CreateBuffer},
      {"copy", Copy},
      {"external", External},
      {"info", Info},
      {"is", Is},
      {"arrayBuffer", ArrayBuffer},
      {"externalArrayBuffer", ExternalArrayBuffer},
      {"arrayBufferInfo", ArrayBufferInfo},
      {"typedArray", TypedArray},
      {"typedArrayInfo", TypedArrayInfo},
      {"dataView", DataView},
      {"dataViewInfo", DataViewInfo},
  };
  ZT_METHODS(env, exports, methods);
  return exports;
}

ZAPI_MODULE(zapi_buffers, Init)
