// The program's own command line: --help, --version, and the files the desktop hands over
// ("Open with"), which are imported as a drop of them would be.
#pragma once
#include <string>
#include <vector>

namespace entry {

struct CommandLine {
  enum class Action { Run, Help, Version, Usage };
  Action action = Action::Run;
  std::vector<std::string> files;  // as given; "--" ends the options
  std::string unknown;             // the option that made the action Usage
};

CommandLine ParseCommandLine(int argc, const char* const* argv);

// Texts for standard output (help, version) and standard error (usage), each ending in a
// line break.
std::string HelpText();
std::string VersionText();
std::string UsageText(const std::string& unknown);

}  // namespace entry
