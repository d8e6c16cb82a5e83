// The bridge dispatcher: a method name and a JSON array of arguments in, a JSON result or an
// error text out. Window-independent; both shells and the tests call App only through it.
//
// The argument count and every argument's JSON type are checked before the method runs; a
// mismatch is answered with an error text and the method is not called. A method without a
// result answers JSON null. Exceptions never escape: they become error texts.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include "app/app.h"
#include "app/bridge/methods.h"

namespace app {

class Dispatcher {
 public:
  explicit Dispatcher(App& app) : app_(app) {}
  ~Dispatcher() { Wait(); }  // never leaves a call running on a destroyed App
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Runs the call on the calling thread.
  Answer Call(const std::string& method, const Json& args);
  // At most this many calls run at once; the page never has more than a few in flight.
  static constexpr int kMaxRunningCalls = 64;
  // Runs the call on a new thread of its own and hands the answer to `done` on that thread.
  // Past kMaxRunningCalls, or when no thread can be started, the cheap methods of the table
  // run on the calling thread and any other call is answered at once with an error.
  void CallAsync(std::string method, Json args, std::function<void(Answer)> done);
  // Runs the threads of later CallAsync calls, and every thread they start, this many nice
  // levels below the caller's: a window gives them the cores only when it has drawn its frames.
  void SetCallNiceness(int steps) { nice_ = steps; }
  // Blocks until every call started with CallAsync has answered.
  void Wait();

 private:
  void Overflow(const std::string& method, const Json& args, const std::function<void(Answer)>& done);
  void Ended();

  App& app_;
  std::mutex mu_;
  std::condition_variable idle_;
  int running_ = 0;
  std::atomic<int> nice_{0};
};

}  // namespace app
