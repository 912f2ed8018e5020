// brelto-tool: the command-line companion for users and operators.
#include "tools/commands.h"
#include <cstdio>
#include <cstring>

namespace {
// Up to 32 commands; help lists them in registration order, which across files follows the
// unspecified order of static initialisation.
ToolCommand Commands[32];
int CommandCount = 0;

void PrintHelp(FILE *out) {
    std::fprintf(out, "usage: brelto-tool COMMAND [ARGS]\n\ncommands:\n");
    for (int i = 0; i < CommandCount; i++)
        std::fprintf(out, "  %-14s %s\n      %s\n", Commands[i].name, Commands[i].usage,
                     Commands[i].summary);
}
} // namespace

int RegisterToolCommand(const ToolCommand &command) {
    // A 33rd command is dropped; the result is the count held so far.
    if (CommandCount < 32) Commands[CommandCount++] = command;
    return CommandCount;
}

const char *ToolOption(int argc, char **argv, const char *name) {
    // Index 0 is skipped and an option given as the last argument has no value, so it counts as
    // absent; the first occurrence wins.
    for (int i = 1; i + 1 < argc; i++)
        if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
    return nullptr;
}

int ToolFlag(int argc, char **argv, const char *name) {
    for (int i = 1; i < argc; i++)
        if (std::strcmp(argv[i], name) == 0) return 1;
    return 0;
}

// Every positional is counted, even past max, so a caller can detect extra arguments while only
// max are stored.
int ToolPositional(int argc, char **argv, const char **out, int max) {
    int n = 0;
    for (int i = 1; i < argc; i++) {
        // An option's value is skipped only when it does not itself start with "--", so "--in
        // --out x" treats --in as valueless.
        if (std::strncmp(argv[i], "--", 2) == 0) {
            // Options that take a value skip it; bare flags do not.
            if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0 &&
                std::strcmp(argv[i], "--almost-certain") != 0 &&
                std::strcmp(argv[i], "--master") != 0)
                i++;
            continue;
        }
        if (n < max) out[n] = argv[i];
        n++;
    }
    return n;
}

int main(int argc, char **argv) {
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h") ||
        !std::strcmp(argv[1], "help")) {
        // No arguments prints help to standard error with status 2; an explicit help request
        // prints to standard output with status 0.
        PrintHelp(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    for (int i = 0; i < CommandCount; i++) {
        if (std::strcmp(argv[1], Commands[i].name) != 0) continue;
        // The arguments are shifted so the command sees its own name at argv[0]; ToolFlag skips
        // that index, and --help anywhere after the name prints the usage instead of running.
        if (ToolFlag(argc - 1, argv + 1, "--help")) {
            std::printf("usage: brelto-tool %s %s\n%s\n", Commands[i].name, Commands[i].usage,
                        Commands[i].summary);
            return 0;
        }
        return Commands[i].run(argc - 1, argv + 1);
    }
    std::fprintf(stderr, "brelto-tool: unknown command '%s' (try --help)\n", argv[1]);
    return 2;
}
