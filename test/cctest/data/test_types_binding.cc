// The "types" binding sees internal types, not tags or prototypes.
#include <string>

#include "buffer/binding_fixture.h"

namespace {

class TypesBindingTest : public BindingTest {
 protected:
  void SetUp() override {
    BindingTest::SetUp();
    Load("types", "types");
  }
};

TEST_F(TypesBindingTest, ChecksSeeTheInternalType) {
  const EvalCase cases[] = {
      {"Object.keys(types).length", "28"},
      {"types.isDate(new Date()) + ',' + types.isDate(Object.create(Date.prototype))",
       "true,false"},
      {"var m = new Map(); m[Symbol.toStringTag] = 'Set'; types.isMap(m) + ',' + types.isSet(m)",
       "true,false"},
      {"types.isMapIterator(new Map().keys()) + ',' + types.isSetIterator(new Set().values())",
       "true,true"},
      {"types.isBoxedPrimitive(Object(1)) + ',' + types.isBoxedPrimitive(1)", "true,false"},
      {"types.isAnyArrayBuffer(new ArrayBuffer(1)) + ',' + types.isAnyArrayBuffer(new "
       "Uint8Array(1))",
       "true,false"},
      {"types.isNativeError(new TypeError()) + ',' + types.isNativeError({name: 'Error'})",
       "true,false"},
      {"types.isPromise(Promise.resolve()) + ',' + types.isProxy(new Proxy({}, {}))", "true,true"},
      {"(function () { return types.isArgumentsObject(arguments); })() + ',' + types.isDate()",
       "true,false"},
      {"types.isAsyncFunction(async () => {}) + ',' + types.isGeneratorFunction(function* () {})",
       "true,true"},
      {"types.isDate.name", "isDate"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(c.source), c.expected) << c.source;
}

}  // namespace
