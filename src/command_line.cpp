// Options are handled here, before GTK or GApplication sees them, so that --help needs no
// display and prints our short text rather than GTK's option groups.
#include "command_line.h"

#include <string_view>

namespace entry {

CommandLine ParseCommandLine(int argc, const char* const* argv) {
  CommandLine line;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A lone "-" is a file name, as it is to GFile.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      line.files.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      // Help wins over everything else, wherever it stands.
      return CommandLine{CommandLine::Action::Help, {}, {}};
    } else if (arg == "--version") {
      if (line.action == CommandLine::Action::Run) line.action = CommandLine::Action::Version;
    } else if (line.action != CommandLine::Action::Usage) {
      line.action = CommandLine::Action::Usage;
      line.unknown = arg;
    }
  }
  return line;
}

std::string HelpText() {
  return "Usage: tessro-pictavo [FILE...]\n"
         "Prepare photos for publishing: add JPG, PNG and WebP files, give each a title,\n"
         "pick the versions to make and export them as JPG or WebP files.\n"
         "\n"
         "FILEs are added to the list as if dropped on the window. Every launch opens a\n"
         "window of its own, with its own list.\n"
         "\n"
         "  -h, --help     show this help and exit\n"
         "      --version  show the version and exit\n"
         "      --         take every argument after it as a FILE\n";
}

std::string VersionText() { return "tessro-pictavo " PICTAVO_VERSION "\n"; }

std::string UsageText(const std::string& unknown) {
  return "tessro-pictavo: unknown option '" + unknown + "'\nUsage: tessro-pictavo [--help] [--version] [FILE...]\n";
}

}  // namespace entry
