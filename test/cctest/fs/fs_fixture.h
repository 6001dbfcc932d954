// An Environment with the fs binding as the global `binding` and a temporary directory
// of its own as `dir`, removed after each test.
#ifndef TEST_CCTEST_FS_FS_FIXTURE_H_
#define TEST_CCTEST_FS_FS_FIXTURE_H_

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "binding/binding.h"
#include "core/env_fixture.h"

class FsBindingTest : public EnvironmentTest {
 protected:
  void SetUp() override {
    EnvironmentTest::SetUp();
    static const bool registered = (zelk::RegisterBuiltinModules(), true);
    static_cast<void>(registered);
    Install("fs", "binding");
    char tmpl[] = "/tmp/zelk-fs-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    context()->Global()->Set(context(), Str("dir"), Str(dir_.c_str())).Check();
  }

  // Installs the exports of the built-in binding `name` as the global `global_name`.
  void Install(const char* name, const char* global_name) {
    zelk::zelk_module* mod = zelk::get_builtin_module(name);
    ASSERT_NE(mod, nullptr);
    context()->Global()->Set(context(), Str(global_name), zelk::InitModule(context(), mod)).Check();
  }

  void TearDown() override {
    EnvironmentTest::TearDown();
    const std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(system(command.c_str()), 0);
  }

  v8::Local<v8::String> Str(const char* text) {
    return v8::String::NewFromUtf8(isolate_, text, v8::NewStringType::kNormal).ToLocalChecked();
  }

  std::string RunText(const char* source) {
    v8::String::Utf8Value text(isolate_, Run(source));
    return *text;
  }

  // Turns the loop until script sets `done`.
  void RunUntilDone() {
    for (int i = 0; i < 2000 && !Run("globalThis.done === true")->IsTrue(); i++) RunOnce();
    ASSERT_TRUE(Run("globalThis.done === true")->IsTrue());
  }

  void WriteFile(const char* name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
  }

  std::string dir_;
};

#endif  // TEST_CCTEST_FS_FS_FIXTURE_H_
