// The default ES module resolution (see loader.h): relative and absolute specifiers, the
// extension list, directories with their package main or index file, and the zelk_modules
// folders of the importing module and its parents.
#include "module/loader.h"

#include <sys/stat.h>

#include "core/env-inl.h"
#include "core/util.h"
#include "module/module_state.h"

namespace zelk {
namespace loader {

using v8::Context;
using v8::HandleScope;
using v8::Isolate;
using v8::JSON;
using v8::Local;
using v8::Object;
using v8::String;
using v8::TryCatch;
using v8::Value;

namespace {

const char* const kExtensions[] = {".mjs", ".js", ".json", ".zelk"};

// "/", "./", "../", "." and "..": named relative to the importing module, or absolute.
bool IsPathLike(const std::string& specifier) {
  size_t len = specifier.length();
  if (len == 0) return false;
  if (specifier[0] == '/') return true;
  if (specifier[0] != '.') return false;
  if (len == 1 || specifier[1] == '/') return true;
  return specifier[1] == '.' && (len == 2 || specifier[2] == '/');
}

bool IsFile(const url::URL& url) {
  return !(url.flags() & url::URL_FLAGS_FAILED) && CheckFile(url.ToFilePath()).has_value();
}

void CloseFile(uv_file fd) {
  uv_fs_t req;
  int rc = uv_fs_close(nullptr, &req, fd, nullptr);
  uv_fs_req_cleanup(&req);
  CHECK_EQ(rc, 0);
}

// The first of `base` followed by each extension that names a file.
std::optional<url::URL> ResolveExtensions(const std::string& base, const url::URL& against) {
  for (const char* extension : kExtensions) {
    std::string candidate = base + extension;
    url::URL url(candidate.data(), candidate.size(), &against);
    if (IsFile(url)) return url;
  }
  return std::nullopt;
}

std::optional<url::URL> ResolvePath(Environment* env, const std::string& specifier,
                                    const url::URL& base, PackageMainCheck check_main) {
  url::URL resolved(specifier.data(), specifier.size(), &base);
  if (resolved.flags() & url::URL_FLAGS_FAILED) return std::nullopt;
  if (IsFile(resolved)) return resolved;
  if (std::optional<url::URL> file = ResolveExtensions(resolved.path(), resolved)) return file;

  url::URL dir = resolved;
  if (specifier.back() != '/') {
    std::string slashed = specifier + "/";
    dir = url::URL(slashed.data(), slashed.size(), &base);
  }
  if (check_main) {
    if (std::optional<url::URL> main = ResolveMain(env, dir)) return main;
  }
  return ResolveExtensions("index", dir);
}

// A bare specifier: ./zelk_modules/<specifier> from the importing module's directory, then
// from each parent. A hit must stay inside the package folder it was found in.
std::optional<url::URL> ResolveModule(Environment* env, const std::string& specifier,
                                      const url::URL& base) {
  const std::string request = "./zelk_modules/" + specifier;
  const size_t slash = specifier.find('/');
  const std::string package =
      slash == std::string::npos ? specifier : specifier.substr(0, slash + 1);
  url::URL parent(".", 1, &base);
  while (true) {
    url::URL dir = parent;
    if (std::optional<url::URL> found = Resolve(env, request, dir, CheckMain)) {
      const std::string prefix = dir.path() + "zelk_modules/" + package;
      if (found->path().compare(0, prefix.size(), prefix) == 0) return found;
      return std::nullopt;
    }
    parent = url::URL("..", 2, &dir);
    if (parent.path() == dir.path()) return std::nullopt;
  }
}

// The package.json text at `path` parsed; nothing when it is no JSON object (the parser's
// error is not left behind for the caller).
bool ParsePackage(Environment* env, uv_file fd, PackageConfig* config) {
  std::string text;
  char buffer[4096];
  while (true) {
    uv_buf_t buf = uv_buf_init(buffer, sizeof(buffer));
    uv_fs_t req;
    int n = uv_fs_read(nullptr, &req, fd, &buf, 1, static_cast<int64_t>(text.size()), nullptr);
    uv_fs_req_cleanup(&req);
    if (n <= 0) break;
    text.append(buffer, n);
  }
  CloseFile(fd);

  Isolate* isolate = env->isolate();
  Local<Context> context = env->context();
  HandleScope scope(isolate);
  TryCatch try_catch(isolate);
  Local<String> source;
  Local<Value> parsed;
  Local<Object> object;
  if (!String::NewFromUtf8(isolate, text.data(), v8::NewStringType::kNormal,
                           static_cast<int>(text.size()))
           .ToLocal(&source) ||
      !JSON::Parse(context, source).ToLocal(&parsed) || !parsed->IsObject() ||
      !parsed->ToObject(context).ToLocal(&object)) {
    return false;
  }
  // Only a string names a main: an absent or other "main" leaves the package without one.
  Local<Value> main;
  config->has_main = PackageConfig::HasMain::No;
  if (object->Get(context, env->main_string()).ToLocal(&main) && main->IsString()) {
    config->has_main = PackageConfig::HasMain::Yes;
    config->main = *Utf8Value(isolate, main);
  }
  return true;
}

}  // namespace

std::optional<uv_file> CheckFile(const std::string& path, CheckFileOptions options) {
  if (path.empty()) return std::nullopt;
  uv_fs_t req;
  uv_file fd = uv_fs_open(nullptr, &req, path.c_str(), O_RDONLY, 0, nullptr);
  uv_fs_req_cleanup(&req);
  if (fd < 0) return std::nullopt;

  int rc = uv_fs_fstat(nullptr, &req, fd, nullptr);
  const bool is_directory = rc == 0 && (req.statbuf.st_mode & S_IFMT) == S_IFDIR;
  uv_fs_req_cleanup(&req);
  if (rc != 0 || is_directory) {
    CloseFile(fd);
    return std::nullopt;
  }
  if (options == CLOSE_AFTER_CHECK) CloseFile(fd);
  return fd;
}

const PackageConfig& GetPackageConfig(Environment* env, const std::string& path) {
  auto& cache = ModuleState::Get(env)->package_json_cache;
  auto existing = cache.find(path);
  if (existing != cache.end()) return existing->second;

  PackageConfig config{PackageConfig::Exists::No, PackageConfig::IsValid::Yes,
                       PackageConfig::HasMain::No, ""};
  if (std::optional<uv_file> fd = CheckFile(path, LEAVE_OPEN_AFTER_CHECK)) {
    config.exists = PackageConfig::Exists::Yes;
    if (!ParsePackage(env, *fd, &config)) {
      config.is_valid = PackageConfig::IsValid::No;
      config.has_main = PackageConfig::HasMain::No;
      config.main.clear();
    }
  }
  return cache.emplace(path, std::move(config)).first->second;
}

std::optional<url::URL> ResolveMain(Environment* env, const url::URL& dir) {
  url::URL json("package.json", 12, &dir);
  const PackageConfig& config = GetPackageConfig(env, json.ToFilePath());
  if (config.exists == PackageConfig::Exists::No || config.is_valid == PackageConfig::IsValid::No ||
      config.has_main == PackageConfig::HasMain::No) {
    return std::nullopt;
  }
  const std::string main = IsPathLike(config.main) ? config.main : "./" + config.main;
  return Resolve(env, main, dir, IgnoreMain);
}

std::optional<url::URL> Resolve(Environment* env, const std::string& specifier,
                                const url::URL& base, PackageMainCheck check_main) {
  url::URL pure(specifier);
  if (!(pure.flags() & url::URL_FLAGS_FAILED)) {
    // An absolute URL names its file exactly.
    if (IsFile(pure)) return pure;
    return std::nullopt;
  }
  if (specifier.empty()) return std::nullopt;
  if (IsPathLike(specifier)) return ResolvePath(env, specifier, base, check_main);
  return ResolveModule(env, specifier, base);
}

}  // namespace loader
}  // namespace zelk
