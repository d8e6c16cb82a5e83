// Headless driver: the App's bridge on JSON lines, for scripts, tests and benchmarks.
//   pictavo-bridge [--select-file PATH]... [--choose-folder PATH]  < calls  > answers and events
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/dispatcher.h"
#include "imagecore/image.h"
#include "shell/stdio/stdio_shell.h"

namespace {
constexpr const char* kUsage =
    "Expected {\"id\":…,\"method\":\"Name\",\"args\":[…]} with a string, a number or null as id";
}  // namespace

int main(int argc, char** argv) {
  imagecore::KeepLargeFreedMemory();
  std::vector<std::string> selectFiles;
  std::optional<std::string> chooseFolder;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--select-file" && i + 1 < argc) {
      selectFiles.push_back(argv[++i]);
    } else if (arg == "--choose-folder" && i + 1 < argc) {
      chooseFolder = argv[++i];
    } else {
      std::fprintf(stderr, "usage: pictavo-bridge [--select-file PATH]... [--choose-folder PATH]\n");
      return 2;
    }
  }

  shell::LineWriter out(stdout);
  shell::StdioShell stdioShell(out, std::move(selectFiles), std::move(chooseFolder));
  app::App application;
  application.Startup(&stdioShell);
  {
    app::Dispatcher dispatcher(application);
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      app::Json call = app::ParseJson(line);
      // Only a flat id is echoed.
      const app::Json* given = call.is_object() && call.contains("id") ? &call["id"] : nullptr;
      const bool flatId = !given || given->is_string() || given->is_number() || given->is_null();
      app::Json id = given && flatId ? *given : app::Json(nullptr);
      if (!call.is_object() || !call.contains("method") || !call["method"].is_string() || !flatId) {
        out.Write(app::Dump(app::Json{{"id", id}, {"error", kUsage}}));
        continue;
      }
      app::Json args = call.contains("args") ? std::move(call["args"]) : app::Json::array();
      dispatcher.CallAsync(call["method"].get<std::string>(), std::move(args),
                           [&out, id = std::move(id)](app::Answer answer) {
                             app::Json reply = app::Json::object();
                             reply["id"] = id;
                             if (answer.ok)
                               reply["result"] = std::move(answer.result);
                             else
                               reply["error"] = std::move(answer.error);
                             out.Write(app::Dump(reply));
                           });
    }
    dispatcher.Wait();
  }
  application.Shutdown();
  return 0;
}
