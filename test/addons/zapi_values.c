/* Values, objects, properties and errors: thin wrappers that hand script each call's status
 * and result ([status, value]). */
#include <stdlib.h>

#include "zapi_util.h"

/* A size_t from a script number, with "auto" for ZAPI_AUTO_LENGTH and negative numbers
 * counting down from it (-2 is ZAPI_AUTO_LENGTH - 1). */
static size_t SizeArg(zapi_env env, zapi_value value) {
  zapi_valuetype type;
  zapi_typeof(env, value, &type);
  /* Any string counts as "auto" here, since the text itself is not compared. */
  if (type == zapi_string) return ZAPI_AUTO_LENGTH;
  double d = zt_double(env, value);
  /* The added 1 makes -1 stand for ZAPI_AUTO_LENGTH itself, so -2 gives one less and -3 two less.
     Script can reach sizes near the top of size_t this way, which a double could not name exactly. */
  if (d < 0) return (size_t)(ZAPI_AUTO_LENGTH + 1 + (int64_t)d);
  return (size_t)d;
}

static zapi_value TypeOf(zapi_env env, zapi_callback_info info) {
  /* The type number indexes this table directly, so the order of the names must follow the
     numbering of zapi_valuetype. Unlike script's typeof, it tells null and external apart from
     object. */
  static const char* const names[] = {"undefined", "null",   "boolean",  "number",   "string",
                                      "symbol",    "object", "function", "external", "bigint"};
  ZT_ARGS(env, info, 1);
  zapi_valuetype type;
  ZT_OK(env, zapi_typeof(env, argv[0], &type));
  return zt_str(env, names[type]);
}

/* numbers(kind, value): the number getters. */
static zapi_value Numbers(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 2);
  char kind[16];
  zt_text(env, argv[0], kind, sizeof(kind));
  zapi_status status;
  /* A double holds each int32 and uint32 exactly, so one variable serves all the getters without
     changing those results. */
  double out = 0;
  if (strcmp(kind, "int32") == 0) {
    int32_t v = 0;
    status = zapi_get_value_int32(env, argv[1], &v);
    out = v;
  } else if (strcmp(kind, "uint32") == 0) {
    uint32_t v = 0;
    status = zapi_get_value_uint32(env, argv[1], &v);
    out = v;
  } else if (strcmp(kind, "int64") == 0) {
    int64_t v = 0;
    status = zapi_get_value_int64(env, argv[1], &v);
    /* Beyond 2^53 in size this conversion may round, so script sees the nearest double and not
       always the exact int64. */
    out = (double)v;
  } else {
    /* Every other kind falls through to the double getter, a misspelt one included. */
    status = zapi_get_value_double(env, argv[1], &out);
  }
  zapi_value value = NULL;
  /* The number is made only after a successful read; otherwise value stays NULL and zt_result
     turns it into undefined, so a failed read cannot pass for a real 0. */
  if (status == zapi_ok) zapi_create_double(env, out, &value);
  return zt_result(env, status, value);
}

/* bigints(kind, value): [status, value read back as a BigInt, lossless]. */
static zapi_value BigInts(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 2);
  char kind[16];
  zt_text(env, argv[0], kind, sizeof(kind));
  /* Starts as false, so a getter that fails before storing an answer is reported as not lossless. */
  bool lossless = false;
  zapi_value value = NULL;
  zapi_status status;
  if (strcmp(kind, "int64") == 0) {
    int64_t v;
    status = zapi_get_value_bigint_int64(env, argv[1], &v, &lossless);
    /* Only the status decides whether the value is read back. A read that succeeds with lossless
       false still hands script the 64-bit value it got. */
    if (status == zapi_ok) zapi_create_bigint_int64(env, v, &value);
  } else {
    uint64_t v;
    status = zapi_get_value_bigint_uint64(env, argv[1], &v, &lossless);
    if (status == zapi_ok) zapi_create_bigint_uint64(env, v, &value);
  }
  zapi_value result = zt_result(env, status, value);
  /* zt_result makes an array of two; writing index 2 grows it to three. It comes after zt_result
     because that call first takes any pending exception. */
  zapi_set_element(env, result, 2, zt_bool(env, lossless));
  return result;
}

/* bigintWords(value, capacity): {count, sign, words} (capacity -1: ask for the count). */
static zapi_value BigIntWords(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 2);
  int capacity = (int)zt_double(env, argv[1]);
  uint64_t words[8] = {0};
  /* A count query passes NULL for the sign, so -1 survives into the result and shows that no sign
     was read. */
  int sign = -1;
  /* count goes both ways: in, it is the room offered in words; out, it is what the call reports,
     which becomes the "count" property. */
  size_t count = capacity < 0 ? 0 : (size_t)capacity;
  zapi_status status = capacity < 0
                           ? zapi_get_value_bigint_words(env, argv[0], NULL, &count, NULL)
                           : zapi_get_value_bigint_words(env, argv[0], &sign, &count, words);
  /* A failure returns the [status, undefined] pair in place of the object, so script must expect
     either shape. */
  if (status != zapi_ok) return zt_result(env, status, NULL);
  zapi_value result, list;
  ZT_OK(env, zapi_create_object(env, &result));
  ZT_OK(env, zapi_create_array(env, &list));
  /* A count query never fills words, so the capacity test keeps the list empty then, even though
     count may be above zero. */
  for (size_t i = 0; i < count && capacity >= 0; i++) {
    zapi_value word;
    ZT_OK(env, zapi_create_bigint_uint64(env, words[i], &word));
    ZT_OK(env, zapi_set_element(env, list, (uint32_t)i, word));
  }
  ZT_OK(env, zapi_set_named_property(env, result, "count", zt_int(env, (int64_t)count)));
  ZT_OK(env, zapi_set_named_property(env, result, "sign", zt_int(env, sign)));
  ZT_OK(env, zapi_set_named_property(env, result, "words", list));
  return result;
}

/* bigintFromWords(sign, [words...], count?): count overrides the length of the list. */
static zapi_value BigIntFromWords(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 3);
  uint32_t n;
  ZT_OK(env, zapi_get_array_length(env, argv[1], &n));
  /* Words the list does not supply stay zero. With a list of three and a count of 5, the call
     reads the three given words and then two zeros. */
  uint64_t words[8] = {0};
  for (uint32_t i = 0; i < n && i < 8; i++) {
    zapi_value word;
    bool lossless;
    ZT_OK(env, zapi_get_element(env, argv[1], i, &word));
    /* Each item must be a BigInt; for anything else ZT_OK throws and no pair is returned. The
       lossless answer is ignored. */
    ZT_OK(env, zapi_get_value_bigint_uint64(env, word, &words[i], &lossless));
  }
  /* Going through SizeArg lets script claim a count that differs from the list, with "auto" and
     negative numbers included. */
  size_t count = zt_is_undefined(env, argv[2]) ? n : SizeArg(env, argv[2]);
  zapi_value result = NULL;
  zapi_status status =
      zapi_create_bigint_words(env, (int)zt_double(env, argv[0]), count, words, &result);
  return zt_result(env, status, result);
}

/* createString(encoding, text, length): the text's bytes (UTF-16 units for utf16). */
static zapi_value CreateString(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 3);
  char encoding[16];
  char text[256];
  char16_t units[256];
  zt_text(env, argv[0], encoding, sizeof(encoding));
  /* The length comes from script and not from the copy made below, whose own length n is dropped.
     For "hello" with 3, the call is given three bytes; with "auto" it has to find the terminating
     zero itself. In UTF-8 it counts bytes, so an accented letter may take two. */
  size_t length = SizeArg(env, argv[2]);
  zapi_value result = NULL;
  zapi_status status;
  if (strcmp(encoding, "utf16") == 0) {
    size_t n;
    zapi_get_value_string_utf16(env, argv[1], units, 256, &n);
    status = zapi_create_string_utf16(env, units, length, &result);
  } else if (strcmp(encoding, "latin1") == 0) {
    size_t n;
    /* The argument is read in the same encoding it is created from, so a character above 127 is
       one byte here but two in the UTF-8 branch. */
    zapi_get_value_string_latin1(env, argv[1], text, sizeof(text), &n);
    status = zapi_create_string_latin1(env, text, length, &result);
  } else {
    zt_text(env, argv[1], text, sizeof(text));
    status = zapi_create_string_utf8(env, text, length, &result);
  }
  return zt_result(env, status, result);
}

/* readString(encoding, value, bufsize): [status, text copied, reported length]; bufsize -1
 * passes no buffer. The copy is made into a buffer poisoned past bufsize. */
static zapi_value ReadString(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 3);
  char encoding[16];
  zt_text(env, argv[0], encoding, sizeof(encoding));
  double bufsize = zt_double(env, argv[2]);
  size_t size = bufsize < 0 ? 0 : (size_t)bufsize;
  /* Element 2 of the result is 12345 when the call never stores a length, which sets that apart
     from a reported 0. */
  size_t reported = 12345;
  zapi_status status;
  zapi_value text = NULL;
  if (strcmp(encoding, "utf16") == 0) {
    char16_t buf[64];
    /* The filler is no zero, so a terminator found later must have been written by the call. */
    for (int i = 0; i < 64; i++) buf[i] = u'#';
    status = zapi_get_value_string_utf16(env, argv[1], bufsize < 0 ? NULL : buf, size, &reported);
    if (status == zapi_ok && bufsize >= 0) {
      /* The text is built only when a zero follows the copied units; otherwise its length is 0. A
         bufsize of 0 therefore gives an empty string here, while in the branch below it gives
         undefined. Testing size first avoids reading buf when nothing was copied. */
      zapi_create_string_utf16(env, buf, size > 0 && buf[reported] == 0 ? reported : 0, &text);
    }
  } else {
    char buf[64];
    memset(buf, '#', sizeof(buf));
    bool latin1 = strcmp(encoding, "latin1") == 0;
    status =
        latin1
            ? zapi_get_value_string_latin1(env, argv[1], bufsize < 0 ? NULL : buf, size, &reported)
            : zapi_get_value_string_utf8(env, argv[1], bufsize < 0 ? NULL : buf, size, &reported);
    /* With size 0 there is no room even for the terminator, so the checks below would have nothing
       to look at. */
    if (status == zapi_ok && bufsize >= 0 && size > 0) {
      /* The zero must follow the copied units; what lies past it must be untouched. */
      if (buf[reported] != 0) return zt_str(env, "unterminated");
      /* With a bufsize of 4, buf[0] to buf[3] belong to the call and buf[4] must still be '#'. At
         the full 64 there is no byte past the end to look at. Both checks answer with a bare
         string instead of the array. */
      if (size < sizeof(buf) && buf[size] != '#') return zt_str(env, "written past bufsize");
      latin1 ? zapi_create_string_latin1(env, buf, reported, &text)
             : zapi_create_string_utf8(env, buf, reported, &text);
    }
  }
  zapi_value result = zt_result(env, status, text);
  /* Without a buffer the text is undefined, and this length is what the call was made for. */
  zapi_set_element(env, result, 2, zt_int(env, (int64_t)reported));
  return result;
}

static zapi_value ArrayWithLength(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  zapi_value result;
  /* A negative argument arrives as a huge size_t. A refusal is thrown by ZT_OK and not returned as
     a status. */
  ZT_OK(env, zapi_create_array_with_length(env, SizeArg(env, argv[0]), &result));
  return result;
}

/* coerce(kind, value) */
static zapi_value Coerce(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 2);
  char kind[16];
  zt_text(env, argv[0], kind, sizeof(kind));
  zapi_value result = NULL;
  /* Any kind not listed coerces to a string. Coercion may run script's own valueOf or toString; if
     that throws, zt_result takes the exception and puts it in the result's place. */
  zapi_status status = strcmp(kind, "object") == 0   ? zapi_coerce_to_object(env, argv[1], &result)
                       : strcmp(kind, "bool") == 0   ? zapi_coerce_to_bool(env, argv[1], &result)
                       : strcmp(kind, "number") == 0 ? zapi_coerce_to_number(env, argv[1], &result)
                                                     : zapi_coerce_to_string(env, argv[1], &result);
  return zt_result(env, status, result);
}

/* makers(): a plain object of the simple values the interface makes. */
static zapi_value Makers(zapi_env env, zapi_callback_info info) {
  zapi_value result, v;
  ZT_OK(env, zapi_create_object(env, &result));
/* Each use overwrites the shared v and stores it at once, so the order of the entries does not
   matter. It expands to two statements and cannot be the body of an if without braces. */
#define ZT_PUT(name, call) \
  ZT_OK(env, call);        \
  ZT_OK(env, zapi_set_named_property(env, result, name, v))
  ZT_PUT("int32", zapi_create_int32(env, -7, &v));
  ZT_PUT("uint32", zapi_create_uint32(env, 4294967295u, &v));
  /* This is 2^53 + 1, the first integer a double cannot hold; as a number it rounds to
     9007199254740992. */
  ZT_PUT("int64", zapi_create_int64(env, INT64_C(9007199254740993), &v));
  /* The two BigInts sit at the ends of the 64-bit ranges, -2^63 and 2^64 - 1. */
  ZT_PUT("bigint", zapi_create_bigint_int64(env, INT64_MIN, &v));
  ZT_PUT("ubigint", zapi_create_bigint_uint64(env, UINT64_MAX, &v));
  ZT_PUT("true", zapi_get_boolean(env, true, &v));
  ZT_PUT("null", zapi_get_null(env, &v));
  ZT_PUT("undefined", zapi_get_undefined(env, &v));
  ZT_PUT("global", zapi_get_global(env, &v));
  ZT_PUT("symbol", zapi_create_symbol(env, zt_str(env, "described"), &v));
  ZT_PUT("array", zapi_create_array(env, &v));
  ZT_PUT("latin1", zapi_create_string_latin1(env, "caf\xe9", ZAPI_AUTO_LENGTH, &v));
  /* Six characters from nine bytes: the accented letter takes two and the euro sign three. The
     Latin-1 string above needs one byte for the same letter. */
  ZT_PUT("utf8", zapi_create_string_utf8(env, "caf\xc3\xa9 \xe2\x82\xac", ZAPI_AUTO_LENGTH, &v));
#undef ZT_PUT
  /* The status is kept as data and not passed to ZT_OK, so a refusal of the non-string description
     does not abort the whole object. */
  zapi_status symbol_of_number = zapi_create_symbol(env, zt_int(env, 1), &v);
  ZT_OK(env, zapi_set_named_property(env, result, "symbolOfNumber", zt_int(env, symbol_of_number)));
  return result;
}

/* property(op, object, key[, value]): the property functions by name. */
static zapi_value Property(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 4);
  char op[24];
  char name[64];
  zt_text(env, argv[0], op, sizeof(op));
  /* The named operations need a C string, so the key is copied up front; it is empty when the key
     is no string and is cut to 63 bytes. */
  zt_text(env, argv[2], name, sizeof(name));
  zapi_value object = argv[1], key = argv[2], value = argv[3], result = NULL;
  bool answer = false;
  /* Computed for every operation but used only by the element ones. A key that is no number leaves
     it at 0. */
  uint32_t index = (uint32_t)zt_double(env, key);
  zapi_status status;
  if (strcmp(op, "get") == 0) {
    status = zapi_get_property(env, object, key, &result);
  } else if (strcmp(op, "set") == 0) {
    status = zapi_set_property(env, object, key, value);
  } else if (strcmp(op, "has") == 0) {
    status = zapi_has_property(env, object, key, &answer);
    /* The answer is wrapped even when the call fails, so script then sees the failing status
       beside a boolean, not undefined. */
    result = zt_bool(env, answer);
  } else if (strcmp(op, "hasOwn") == 0) {
    status = zapi_has_own_property(env, object, key, &answer);
    result = zt_bool(env, answer);
  } else if (strcmp(op, "delete") == 0) {
    status = zapi_delete_property(env, object, key, &answer);
    result = zt_bool(env, answer);
  } else if (strcmp(op, "getNamed") == 0) {
    status = zapi_get_named_property(env, object, name, &result);
  } else if (strcmp(op, "setNamed") == 0) {
    status = zapi_set_named_property(env, object, name, value);
  } else if (strcmp(op, "hasNamed") == 0) {
    status = zapi_has_named_property(env, object, name, &answer);
    result = zt_bool(env, answer);
  } else if (strcmp(op, "getElement") == 0) {
    status = zapi_get_element(env, object, index, &result);
  } else if (strcmp(op, "setElement") == 0) {
    status = zapi_set_element(env, object, index, value);
  } else if (strcmp(op, "hasElement") == 0) {
    status = zapi_has_element(env, object, index, &answer);
    result = zt_bool(env, answer);
  } else if (strcmp(op, "deleteElement") == 0) {
    /* The deleted flag is not asked for here, so the value in the pair is undefined, unlike with
       "delete". */
    status = zapi_delete_element(env, object, index, NULL);
  } else if (strcmp(op, "names") == 0) {
    status = zapi_get_property_names(env, object, &result);
  } else if (strcmp(op, "prototype") == 0) {
    status = zapi_get_prototype(env, object, &result);
  } else if (strcmp(op, "isArray") == 0) {
    status = zapi_is_array(env, object, &answer);
    result = zt_bool(env, answer);
  } else if (strcmp(op, "arrayLength") == 0) {
    uint32_t length = 0;
    status = zapi_get_array_length(env, object, &length);
    result = zt_int(env, length);
  } else if (strcmp(op, "strictEquals") == 0) {
    /* The key argument serves as the second operand. */
    status = zapi_strict_equals(env, object, key, &answer);
    result = zt_bool(env, answer);
  } else {
    return zt_str(env, "unknown operation");
  }
  /* A getter, setter or proxy trap that throws leaves its exception pending; it replaces whatever
     result was set above. Operations that only write have undefined as their value. */
  return zt_result(env, status, result);
}

/* error(kind, code, message): kind is "Error", "TypeError", "RangeError", or "throw..." of
 * them with C-string arguments (a code of undefined passes null). */
static zapi_value Error(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 3);
  char kind[24], code[64], message[64];
  zt_text(env, argv[0], kind, sizeof(kind));
  zt_text(env, argv[1], code, sizeof(code));
  zt_text(env, argv[2], message, sizeof(message));
  /* An undefined code would be copied as an empty string, so it is told apart here and passed as
     NULL: no code at all, not an empty one. */
  bool no_code = zt_is_undefined(env, argv[1]);
  zapi_value result = NULL;
  zapi_value code_value = no_code ? NULL : argv[1];
  zapi_status status;
  if (strcmp(kind, "Error") == 0) {
    /* The create calls get script's own values, so a message that is no string reaches them
       unchanged. The throw calls below get the C copies, cut to 63 bytes. */
    status = zapi_create_error(env, code_value, argv[2], &result);
  } else if (strcmp(kind, "TypeError") == 0) {
    status = zapi_create_type_error(env, code_value, argv[2], &result);
  } else if (strcmp(kind, "RangeError") == 0) {
    status = zapi_create_range_error(env, code_value, argv[2], &result);
  } else if (strcmp(kind, "throwError") == 0) {
    status = zapi_throw_error(env, no_code ? NULL : code, message);
  } else if (strcmp(kind, "throwTypeError") == 0) {
    status = zapi_throw_type_error(env, no_code ? NULL : code, message);
  } else if (strcmp(kind, "throwRangeError") == 0) {
    status = zapi_throw_range_error(env, no_code ? NULL : code, message);
  } else {
    /* Any other kind throws the third argument itself, whatever its type. */
    status = zapi_throw(env, argv[2]);
  }
  /* After a successful throw the exception is pending; zt_result clears it and returns it as the
     value, so script receives the error in the pair instead of having to catch it. */
  return zt_result(env, status, result);
}

static zapi_value IsError(zapi_env env, zapi_callback_info info) {
  ZT_ARGS(env, info, 1);
  bool answer;
  ZT_OK(env, zapi_is_error(env, argv[0], &answer));
  return zt_bool(env, answer);
}

static zapi_value Init(zapi_env env, zapi_value exports) {
  static const zt_method methods[] = {
      {"typeOf", TypeOf},
      {"numbers", Numbers},
      {"bigints", BigInts},
      {"bigintWords", BigIntWords},
      {"bigintFromWords", BigIntFromWords},
      {"createString", CreateString},
      {"readString", ReadString},
      {"arrayWithLength", ArrayWithLength},
      {"coerce", Coerce},
      {"makers", Makers},
      {"property", Property},
      {"error", Error},
      {"isError", IsError},
  };
  /* The table must be a real array in this scope, because the macro takes its length with sizeof. */
  ZT_METHODS(env, exports, methods);
  return exports;
}

ZAPI_MODULE(zapi_values, Init)
