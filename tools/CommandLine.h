#ifndef QUORVANE_TOOLS_COMMANDLINE_H
#define QUORVANE_TOOLS_COMMANDLINE_H

// The tools' command lines and standard streams. A command line is read as
// getopt_long reads one: a long option by its name or any prefix of it that
// names one option alone, its value after '=' or in the next argument; short
// options combined ("-mq", the last taking the rest or the next argument as
// its value); "--" ends the options; "-" and anything else not starting
// with '-' is an operand.

#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::tools {

// What the reading of a command line asks of the tool.
enum class Command { kRun, kHelp, kVersion, kBadUsage };

struct CommandLineOption {
  std::string_view name;  // without its "--"
  int option;             // the tool's own enumerator
  bool takesArgument;
  char shortName = 0;  // 0 for none
};

// What a tool does with its operands and options, in the order given: each
// returns kRun to read on, or ends the reading with what it returns.
struct CommandLineTakers {
  std::function<Command(const char* operand)> operand;
  // `value` is null for an option that takes none.
  std::function<Command(const CommandLineOption& option, const char* value)> option;
};

// Reads argv[1..argc) through `takers`. kRun once every argument is
// taken; else what a taker ended the reading with, or kBadUsage with the
// reason, worded as getopt_long's, in `problem`.
Command ReadCommandLine(int argc, char** argv, std::span<const CommandLineOption> options,
                        const CommandLineTakers& takers, std::string* problem);

// Standard input, output and error in binary mode on Windows, so that
// lines end in LF alone, as elsewhere, and bytes pass as they are.
void UseBinaryStandardStreams();

}  // namespace quorvane::tools

#endif
