// The method table of the bridge: argument count and type checks, then the call, then JSON.
#include "app/bridge/dispatcher.h"

#include <algorithm>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#include "app/thread_priority.h"

namespace app {
namespace {

Answer Error(std::string text) { return Answer{false, nullptr, std::move(text)}; }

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
  return Answer{true, nullptr, {}};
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

Answer Run(App& app, const std::string& method, const Json& args) {
#define PICTAVO_ARGS(...)    \
  std::tuple<__VA_ARGS__> a; \
  if (auto bad = DecodeArgs(method, args, a)) return Error(std::move(*bad))

  if (method == "SelectImages") {
    PICTAVO_ARGS();
    return FromResult(app.SelectImages());
  }
  if (method == "ImportPaths") {
    PICTAVO_ARGS(std::vector<std::string>);
    return Answer{true, ToJson(app.ImportPaths(std::get<0>(a))), {}};
  }
  if (method == "RemoveImage") {
    PICTAVO_ARGS(std::string);
    app.RemoveImage(std::get<0>(a));
    return Answer{true, nullptr, {}};
  }
  if (method == "Preview") {
    PICTAVO_ARGS(std::string, Options, std::string);
    return FromResult(app.Preview(std::get<0>(a), std::get<1>(a), std::get<2>(a)));
  }
  if (method == "PreviewVariants") {
    PICTAVO_ARGS(std::string, std::string, std::vector<ExportVariant>, bool);
    return FromResult(app.PreviewVariants(std::get<0>(a), std::get<1>(a), std::get<2>(a), std::get<3>(a)));
  }
  if (method == "ChooseOutputDirectory") {
    PICTAVO_ARGS();
    return FromResult(app.ChooseOutputDirectory());
  }
  if (method == "Export") {
    PICTAVO_ARGS(ExportRequest);
    return FromResult(app.Export(std::get<0>(a)));
  }
  if (method == "CancelExport") {
    PICTAVO_ARGS();
    app.CancelExport();
    return Answer{true, nullptr, {}};
  }
  if (method == "OpenOutputFolder") {
    PICTAVO_ARGS(std::string);
    return FromStatus(app.OpenOutputFolder(std::get<0>(a)));
  }
#undef PICTAVO_ARGS
  return Error("Unknown method: " + method);
}

}  // namespace

Answer Dispatcher::Call(const std::string& method, const Json& args) {
  if (!args.is_array()) return Error(method + ": the arguments must be a JSON array");
  try {
    return Run(app_, method, args);
  } catch (const std::bad_alloc&) {
    return Error(imagecore::OutOfMemory().message);
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

void Dispatcher::CallAsync(std::string method, Json args, std::function<void(Answer)> done) {
  bool full = false;
  {
    std::scoped_lock lock(mu_);
    full = running_ >= kMaxRunningCalls;
    if (!full) ++running_;
  }
  if (full) return Overflow(method, args, done);
  struct Job {
    std::string method;
    Json args;
    std::function<void(Answer)> done;
  };
  auto job = std::make_shared<Job>(Job{std::move(method), std::move(args), std::move(done)});
  try {
    std::thread([this, job, nice = nice_.load()]() mutable {
      // Threads inherit it, so the call's whole work runs at this priority.
      if (nice != 0) LowerThisThread(nice);
      {
        // Everything the call owns is gone before Wait() can return.
        std::function<void(Answer)> done = std::move(job->done);
        auto answer = Call(job->method, job->args);
        Json().swap(job->args);
        done(std::move(answer));
      }
      Ended();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the call is answered all the same.
    Overflow(job->method, job->args, job->done);
    Ended();
  }
}

void Dispatcher::Overflow(const std::string& method, const Json& args, const std::function<void(Answer)>& done) {
  // Stopping an export and forgetting an image take a lock for a moment and never wait, so
  // they are answered even in a flood of other calls.
  if (method == "CancelExport" || method == "RemoveImage") return done(Call(method, args));
  done(Error("Too many calls at once; try again"));
}

void Dispatcher::Ended() {
  std::scoped_lock lock(mu_);
  if (--running_ == 0) idle_.notify_all();
}

void Dispatcher::Wait() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace app
