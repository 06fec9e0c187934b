/*
 * Walks argv once from left to right and hands each operand and option to the tool's callbacks as
 * it is recognised, so they see the arguments in order and can stop the walk by returning anything
 * but kRun. One index is shared by the whole walk: the short and long option readers advance it
 * when a value sits in the next argument, and the loop then steps past that value. Faults of
 * spelling are worded here, while what a value means is left to the callbacks.
 */
#include "CommandLine.h"

#include <algorithm>
#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace quorvane::tools {
namespace {

const CommandLineOption* FindLongOption(std::span<const CommandLineOption> options,
                                        std::string_view spelled) {
  // An exact name is looked for first, so an option whose name begins another's can still be
  // given. Otherwise the prefix must fit one option alone: with mip-edge and mip-filter in the
  // table, mip-f finds the second and mip- finds none.
  auto exact = std::ranges::find(options, spelled, &CommandLineOption::name);
  if (exact != options.end()) return &*exact;
  auto starts = [spelled](const CommandLineOption& option) {
    return option.name.starts_with(spelled);
  };
  if (std::ranges::count_if(options, starts) != 1) return nullptr;
  return &*std::ranges::find_if(options, starts);
}

const CommandLineOption* FindShortOption(std::span<const CommandLineOption> options, char name) {
  auto found = std::ranges::find(options, name, &CommandLineOption::shortName);
  return found == options.end() ? nullptr : &*found;
}

// The short options of one argument, argv[*i]; *i moves past a value
// taken from the next argument.
Command ReadShortOptions(int argc, char** argv, int* i, std::span<const CommandLineOption> options,
                         const CommandLineTakers& takers, std::string* problem) {
  std::string_view argument = argv[*i];
  for (size_t at = 1; at < argument.size(); ++at) {
    const CommandLineOption* option = FindShortOption(options, argument[at]);
    if (!option) {
      *problem = std::string("invalid option -- '") + argument[at] + "'";
      return Command::kBadUsage;
    }
    const char* value = nullptr;
    if (option->takesArgument) {
      if (at + 1 < argument.size()) {
        value = argv[*i] + at + 1;
      } else if (*i + 1 < argc) {
        value = argv[++*i];
      } else {
        *problem = std::string("option requires an argument -- '") + argument[at] + "'";
        return Command::kBadUsage;
      }
    }
    Command taken = takers.option(*option, value);
    // A value has used up the rest of the argument, so the loop must not read its characters as
    // more options: -mq8 takes m, then q with 8, and stops.
    if (taken != Command::kRun || value) return taken;
  }
  return Command::kRun;
}

Command ReadLongOption(int argc, char** argv, int* i, std::span<const CommandLineOption> options,
                       const CommandLineTakers& takers, std::string* problem) {
  std::string_view argument = argv[*i];
  // For --jobs=4 this is 6, so the name is the 4 characters from 2 on and the value starts at 7.
  // Without '=' the length stays npos, which takes all the rest.
  size_t equals = argument.find('=');
  const CommandLineOption* option =
      FindLongOption(options, argument.substr(2, equals == argument.npos ? equals : equals - 2));
  if (!option) {
    *problem = "unrecognized option '" + std::string(argument) + "'";
    return Command::kBadUsage;
  }
  std::string spelled = "--" + std::string(option->name);
  const char* value = nullptr;
  if (equals != argument.npos) {
    if (!option->takesArgument) {
      *problem = "option '" + spelled + "' doesn't allow an argument";
      return Command::kBadUsage;
    }
    value = argv[*i] + equals + 1;
  } else if (option->takesArgument) {
    if (*i + 1 == argc) {
      *problem = "option '" + spelled + "' requires an argument";
      return Command::kBadUsage;
    }
    value = argv[++*i];
  }
  return takers.option(*option, value);
}

}  // namespace

Command ReadCommandLine(int argc, char** argv, std::span<const CommandLineOption> options,
                        const CommandLineTakers& takers, std::string* problem) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    Command taken = Command::kRun;
    if (optionsEnded || argument == "-" || !argument.starts_with('-'))
      taken = takers.operand(argv[i]);
    else if (argument == "--")
      optionsEnded = true;
    else if (!argument.starts_with("--"))
      taken = ReadShortOptions(argc, argv, &i, options, takers, problem);
    else
      taken = ReadLongOption(argc, argv, &i, options, takers, problem);
    if (taken != Command::kRun) return taken;
  }
  return Command::kRun;
}

void UseBinaryStandardStreams() {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  _setmode(_fileno(stdin), _O_BINARY);
#endif
}

}  // namespace quorvane::tools
