// libFuzzer entry for the bridge: each input line is one call, read the way pictavo-bridge reads
// it and run through Dispatcher::Call on a fresh App whose list already holds three tiny images
// (ids "1": JPEG, "2": PNG with alpha, "3": WebP). Every answer and event must serialise.
//
// Everything happens in a scratch folder, which is also the working directory: the fake dialogs
// answer files and a folder inside it, and a call naming a path outside it is skipped, so no
// input can read or write anywhere else. Calls are run one after another on this thread (the
// bridge runs each on its own) so that an input always does the same thing.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/app_probe.h"
#include "app/bridge/dispatcher.h"
#include "imagecore/pipeline/encode.h"
#include "imagecore/base/image.h"
#include "imagecore/images.h"
#include "imagecore/pipeline/thumbnail.h"
#include "scratch.h"

namespace {

namespace fs = std::filesystem;
using app::Json;

// Sizes above this would make one call take seconds (outputs of up to 40 MP); below it every
// check of the options still runs.
constexpr int64_t kMaxQuickSize = 64;
constexpr size_t kMaxQuickRenders = 64;

const fs::path& Scratch() { return fuzzsupport::ScratchDir(); }
const std::vector<std::string>& Sources() {
  static const std::vector<std::string> names{"a.jpg", "b.png", "c.webp"};
  return names;
}
fs::path OutputFolder() { return Scratch() / "out"; }

class FakeShell : public app::Shell {
 public:
  imagecore::Result<std::vector<std::string>> OpenMultipleFilesDialog(const app::OpenDialogOptions&) override {
    return std::vector<std::string>{(Scratch() / "a.jpg").string(), (Scratch() / "b.png").string()};
  }
  imagecore::Result<std::string> ChooseFolderDialog(const std::string&) override { return OutputFolder().string(); }
  imagecore::Result<std::vector<app::Screen>> Screens() override { return imagecore::Fail("No screens"); }
  void SetMinSize(int, int) override {}
  void SetSize(int, int) override {}
  void Centre() override {}
  void Maximise() override {}
  // The page receives the data as JSON text: it has to parse.
  void Emit(const std::string&, const std::string& json) override {
    if (!Json::accept(json)) __builtin_trap();
  }
  imagecore::Status OpenFolder(const std::string&) override { return {}; }
};

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

imagecore::Options EncodeOptions(const char* format) {
  imagecore::Options o = testimages::Valid();
  o.Format = format;
  return o;
}

// The sources, made with our own encoders, and the output folder.
void PrepareScratch() {
  auto opaque = testimages::Gradient(12, 9);
  auto translucent = testimages::Make(9, 12, [](int x, int y) {
    return imagecore::Color{static_cast<uint8_t>(20 * x), static_cast<uint8_t>(20 * y), 90,
                            static_cast<uint8_t>(25 * (x + y))};
  });
  WriteFile(Scratch() / "a.jpg", *imagecore::Encode(*opaque, "", EncodeOptions("jpg")));
  WriteFile(Scratch() / "b.png", *imagecore::EncodePng(*translucent));
  WriteFile(Scratch() / "c.webp", *imagecore::Encode(*opaque, "", EncodeOptions("webp")));
  fs::create_directory(OutputFolder());
  if (::chdir(Scratch().c_str()) != 0) __builtin_trap();
}

// Removes what the last input's exports wrote.
void ClearOutputs() {
  for (const fs::path& folder : {Scratch(), OutputFolder()}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (entry.is_directory() || std::find(Sources().begin(), Sources().end(), name) != Sources().end()) continue;
      fs::remove(entry.path());
    }
  }
}

bool InsideScratch(const std::string& text) {
  if (text.find('\0') != std::string::npos) return false;
  const fs::path given(text);
  const std::string full = (given.is_absolute() ? given : Scratch() / given).lexically_normal().string();
  const std::string root = Scratch().string();
  return full.starts_with(root) && (full.size() == root.size() || full[root.size()] == '/');
}

bool QuickSize(std::string_view key, const Json& value) {
  if (key != "width" && key != "height" && key != "padding" && key != "cropWidth" && key != "cropHeight") return true;
  if (!value.is_number_integer()) return true;
  if (value.is_number_unsigned()) return value.get<uint64_t>() <= kMaxQuickSize || value.get<uint64_t>() > 16000;
  const int64_t v = value.get<int64_t>();
  return v <= kMaxQuickSize || v > 16000;
}

// Every text stays inside the scratch folder read as a path, and no size asks for a big output.
bool Confined(const Json& j) {
  if (j.is_string()) return InsideScratch(j.get_ref<const std::string&>());
  if (j.is_array()) return std::all_of(j.begin(), j.end(), [](const Json& e) { return Confined(e); });
  if (j.is_object()) {
    for (const auto& [key, value] : j.items())
      if (!InsideScratch(key) || !QuickSize(key, value) || !Confined(value)) return false;
  }
  return true;
}

size_t Count(const Json& request, const char* key) {
  auto it = request.find(key);
  return it != request.end() && it->is_array() ? it->size() : 0;
}

bool Quick(const std::string& method, const Json& args) {
  if (method != "Export" || !args.is_array() || args.empty() || !args[0].is_object()) return true;
  return Count(args[0], "items") * std::max<size_t>(1, Count(args[0], "variants")) <= kMaxQuickRenders;
}

// One input line as pictavo-bridge handles it: the answer as the bridge would write it.
std::string Answer(app::Dispatcher& dispatcher, const std::string& line) {
  Json call = Json::parse(line, nullptr, false);
  Json id = call.is_object() && call.contains("id") ? call["id"] : Json(nullptr);
  if (!call.is_object() || !call.contains("method") || !call["method"].is_string()) {
    return Json{{"id", id}, {"error", "Expected {\"id\":…,\"method\":\"Name\",\"args\":[…]}"}}.dump();
  }
  const std::string method = call["method"].get<std::string>();
  Json args = call.contains("args") ? std::move(call["args"]) : Json::array();
  if (!Confined(args) || !Quick(method, args)) return {};
  app::Answer answer = dispatcher.Call(method, args);
  // The page rejects its promise with this text: never empty, and never a JSON library's own
  // exception, which would mean an argument reached code that does not check its type.
  if (!answer.ok && (answer.error.empty() || answer.error.starts_with("[json.exception"))) __builtin_trap();
  Json reply = Json::object();
  reply["id"] = id;
  if (answer.ok)
    reply["result"] = std::move(answer.result);
  else
    reply["error"] = std::move(answer.error);
  return reply.dump();  // throws, and so fails the run, on text that is not UTF-8
}

std::vector<std::string> Lines(std::string_view input) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    std::string line(input.substr(start, end - start));
    if (line.find_first_not_of(" \t\r") != std::string::npos) lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  PrepareScratch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FakeShell shell;
  app::App application;
  application.Startup(&shell);
  for (size_t i = 0; i < Sources().size(); ++i)
    app::AppProbe::List(application, std::to_string(i + 1), (Scratch() / Sources()[i]).string());
  {
    app::Dispatcher dispatcher(application);
    for (const std::string& line : Lines(std::string_view(reinterpret_cast<const char*>(data), size)))
      (void)Answer(dispatcher, line);
  }
  application.Shutdown();
  ClearOutputs();
  return 0;
}
