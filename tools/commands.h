// brelto-tool's subcommands. Each command file registers itself with a
// static initialiser, so adding a command touches only its own file.
#pragma once

struct ToolCommand {
    const char *name;                  // as typed: "inspect"
    const char *usage;                 // arguments after the name
    const char *summary;               // one line for --help
    int (*run)(int argc, char **argv); // argv[0] is the command name
};

int RegisterToolCommand(const ToolCommand &command);

// Shared option helpers: "--name value" pairs after the command name.
// Result: the value, or null when the option is absent.
const char *ToolOption(int argc, char **argv, const char *name);
int ToolFlag(int argc, char **argv, const char *name);
// The non-option arguments after the command name, in order.
int ToolPositional(int argc, char **argv, const char **out, int max);
