// The method table: each row decodes its arguments, calls App and turns the outcome into JSON.
#include "app/bridge/methods.h"

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

namespace app {
namespace {

Answer Error(std::string text) { return Answer{false, nullptr, std::move(text)}; }
Answer Null() { return Answer{true, nullptr, {}}; }

template <class T>
Answer FromResult(imagecore::Result<T>&& r) {
  if (!r) return Error(std::move(r.error().message));
  if constexpr (std::is_same_v<T, std::string>)
    return Answer{true, Json(std::move(*r)), {}};
  else
    return Answer{true, ToJson(std::move(*r)), {}};
}

Answer FromStatus(const imagecore::Status& s) {
  if (!s) return Error(s.error().message);
  return Null();
}

// Decodes args[0..N) into the tuple's elements; the error names the method and the argument.
template <class... T>
std::optional<std::string> DecodeArgs(const std::string& method, const Json& args, std::tuple<T...>& out) {
  constexpr size_t n = sizeof...(T);
  if (args.size() != n) {
    return method + " takes " + std::to_string(n) + (n == 1 ? " argument, " : " arguments, ") +
           std::to_string(args.size()) + " given";
  }
  std::optional<std::string> error;
  size_t i = 0;
  std::apply(
      [&](auto&... field) {
        ((error ? void() : [&] {
          if (auto s = FromJson(args[i], field); !s)
            error = method + ": argument " + std::to_string(i + 1) + " has the wrong type (" + s.error().message + ")";
          ++i;
        }()),
         ...);
      },
      out);
  return error;
}

// Calls `call` with the decoded arguments, or answers the decoding error without calling it.
template <class... T, class F>
Answer WithArgs(const std::string& method, const Json& args, F&& call) {
  std::tuple<T...> a;
  if (auto bad = DecodeArgs(method, args, a)) return Error(std::move(*bad));
  return std::apply(std::forward<F>(call), a);
}

const BridgeMethod kMethods[] = {
    {"SelectImages",
     [](App& app, const std::string& m, const Json& args) {
       return WithArgs<>(m, args, [&] { return FromResult(app.SelectImages()); });
     },
     false, Pictures::kList},
    {"ImportPaths",
     [](App& app, const std::string& m, const Json& args) {
       return WithArgs<std::vector<std::string>>(
           m, args, [&](auto& paths) { return Answer{true, ToJson(app.ImportPaths(paths)), {}}; });
     },
     false, Pictures::kList},
    {"RemoveImage",
     [](App& app, const std::string& m, const Json& args) {
       return WithArgs<std::string>(m, args, [&](auto& id) {
         app.RemoveImage(id);
         return Null();
       });
     },
     true, Pictures::kNone},
    {"Preview",
     [](App& app, const std::string& m, const Json& args) {
       return WithArgs<std::string, Options, std::string>(
           m, args, [&](auto& id, auto& options, auto& title) { return FromResult(app.Preview(id, options, title)); });
     },
     false, Pictures::kPreviews},
    {"PreviewVariants",
     [](App& app, const std::string& m, const Json& args) {
       return WithArgs<std::string, std::string, std::vector<ExportVariant>, bool>(
           m, args, [&](auto& id, auto& title, auto& variants, auto& original) {
             return FromResult(app.PreviewVariants(id, title, variants, original));
           });
     },
     false, Pictures::kPreviews},
    {"ChooseOutputDirectory",
     [](App& app, const std::string& m, const Json& args) {
       return WithArgs<>(m, args, [&] { return FromResult(app.ChooseOutputDirectory()); });
     },
     false, Pictures::kNone},
    {"Export",
     [](App& app, const std::string& m, const Json& args) {
       return WithArgs<ExportRequest>(m, args, [&](auto& request) { return FromResult(app.Export(request)); });
     },
     false, Pictures::kNone},
    {"CancelExport",
     [](App& app, const std::string& m, const Json& args) {
       return WithArgs<>(m, args, [&] {
         app.CancelExport();
         return Null();
       });
     },
     true, Pictures::kNone},
    {"OpenOutputFolder",
     [](App& app, const std::string& m, const Json& args) {
       return WithArgs<std::string>(m, args, [&](auto& folder) { return FromStatus(app.OpenOutputFolder(folder)); });
     },
     false, Pictures::kNone},
};

}  // namespace

std::span<const BridgeMethod> BridgeMethods() { return kMethods; }

const BridgeMethod* FindBridgeMethod(std::string_view name) {
  const auto* it = std::ranges::find(kMethods, name, &BridgeMethod::name);
  return it == std::end(kMethods) ? nullptr : it;
}

}  // namespace app
