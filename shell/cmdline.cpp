// Reading the command line into the run state: the program's path, the data
// directory and the single-letter options.
#include "shell/cmdline.h"
#include "platform/platform.h"
#include "platform/runstate.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>

// The system's directory separator: "/" on Linux, the backslash on Windows.
constexpr char kSeparator = kPathSeparator;

const char UsageCaption[] = "Brelto Screen Saver";
const char UsageText[] =
    "Brelto Screen Saver\n"
    "Version 2.02 for Linux\n"
    "\n"
    "Syntax:  BRELTO [-a xxxx | -b | -c xxxx | -l xxxx | -p xxxx | -s | -x] [-d] [-e]\n"
    "                [-o | -r] [-t | -w] [-0 | -1 | -2 | -3 | -4] \n"
    "\n"
    "-a xxxx changes the screen saver password using xxxx as the parent window.\n"
    "-b runs in background (non-screen saver) mode.  Use Alt-F4 to terminate.\n"
    "-c xxxx displays the configuration dialog using xxxx as the parent window.\n"
    "-l xxxx is identical to -p xxxx.\n"
    "-p xxxx runs in preview mode in window xxxx.\n"
    "-s runs in screen saver mode.\n"
    "-x requests that a running copy of the program exit.\n"
    "  xxxx is a hexadecimal window handle.  It is always optional.\n"
    "\n"
    "-d immediately outputs a delta file.\n"
    "\n"
    "-e immediately reads an epoch file (or writes a file if in master mode).\n"
    "\n"
    "-o changes the calculation order, working on almost-certain cases first.\n"
    "-r checks the monoticity of the data.\n"
    "\n"
    "-t starts or changes the program to a minimized on the system tray.\n"
    "-w starts or changes the program to a maximized window.\n"
    "\n"
    "-0 uses a random calculation type.  This is the default.\n"
    "-1 only calculates win percentage.\n"
    "-2 only calculates game points.\n"
    "-3 only calculates 1 and 2 earnings.\n"
    "-4 only calculates spread points.\n"
    "\n"
    "Specifying no parameters is equivalent to -b.";

// A leading quote makes the blank search start at the next quote, so blanks inside a quoted name
// are skipped. For `"C:\My Dir\b.exe" -s` the closing quote is at 16 and the result is 17. Without
// a closing quote the search starts at 0.
int FindArgumentStart(const char *text) {
    int from = 0;
    if (text[0] == '"') {
        int i = 0;
        while (text[i] == '"')
            i++;
        const char *other = std::strchr(text + i, '"');
        if (other) from = (int)(other - text);
    }
    const char *blank = std::strchr(text + from, ' ');
    return blank ? (int)(blank - text) : -1;
}

void ExtractProgramPath(char *text) {
    int len = (int)std::strlen(text);
    if (len > 1) {
        for (int i = 0; i < len - 1;) {
            // i is not advanced after a collapse, so a run of three quotes becomes one; the
            // memmove of len - i bytes carries the terminator along.
            if (text[i] == '"' && text[i + 1] == '"') {
                std::memmove(text + i, text + i + 1, (size_t)(len - i));
                len--;
            } else {
                i++;
            }
        }
    }
    int blank = FindArgumentStart(text);
    // Cuts the arguments off, leaving only the program name.
    if (blank >= 0) text[blank] = 0;
    len = (int)std::strlen(text);
    // Moves the len - 2 inner characters to the front, then terminates them.
    if (len >= 2 && text[0] == '"' && text[len - 1] == '"') {
        std::memmove(text, text + 1, (size_t)(len - 2));
        text[len - 2] = 0;
        len -= 2;
    }
    if (len >= 4 && text[2] == kSeparator && text[3] == kSeparator)
        std::memmove(text + 3, text + 4, (size_t)(len - 3));
}

namespace {
// Drops the file name: "/opt/brelto/brelto" becomes "/opt/brelto", and "/brelto" becomes the empty
// string.
void DeriveDataDirectoryIn(char *dir, size_t size) {
    char *last = std::strrchr(dir, kSeparator);
    if (!last) {
        CurrentDirectory(dir, size);
        size_t len = std::strlen(dir);
        if (len > 0 && dir[len - 1] == kSeparator) dir[len - 1] = 0;
    } else {
        *last = 0;
    }
}

void ApplyDataDirectoryOverridesIn(char *dir, size_t size) {
    const char *forced = std::getenv("BRELTO_DATA_DIR");
    // A non-empty environment value always wins. Trailing separators are trimmed, but a lone "/"
    // is kept because len must stay above 1.
    if (forced && *forced) {
        std::snprintf(dir, size, "%s", forced);
        size_t len = std::strlen(dir);
        while (len > 1 && dir[len - 1] == kSeparator)
            dir[--len] = 0;
        return;
    }
    // An empty directory (program in the root) is tested as "/". If UserDataDirectory fails, the
    // directory stays as derived.
    if (!DirectoryWritable(dir[0] ? dir : "/")) {
        char user[4096];
        if (UserDataDirectory(user, sizeof user)) std::snprintf(dir, size, "%s", user);
    }
}
} // namespace

void DeriveDataDirectory() { DeriveDataDirectoryIn(DataDir, sizeof DataDir); }

void ApplyDataDirectoryOverrides() { ApplyDataDirectoryOverridesIn(DataDir, sizeof DataDir); }

// Result 1 only when the full derivation fits DataDir and equals it.
int CheckDataDirectory(const char *rawCommandLine) {
    // The same derivation without the 255-character limit: a data directory
    // that DataDir cannot hold whole would send every save elsewhere or nowhere.
    static char full[8192];
    std::snprintf(full, sizeof full, "%s", rawCommandLine);
    ExtractProgramPath(full);
    DeriveDataDirectoryIn(full, sizeof full);
    ApplyDataDirectoryOverridesIn(full, sizeof full);
    // A master works in its installation directory, which takes DataDir's place.
    char master[4096], table[4200];
    MasterDirectory(master, sizeof master);
    std::snprintf(table, sizeof table, "%s/PROBTBL.DAT", master);
    int isMaster = 0;
    // isMaster is only set for a master directory too long for DataDir that holds PROBTBL.DAT.
    // Such a directory always ends in the message below.
    if (std::strlen(master) >= sizeof DataDir) {
        FILE *f = std::fopen(table, "rb");
        if (f) {
            std::fclose(f);
            // A copy with a delta due (DeltaDue, which the -d option sets) is not taken as a
            // master here.
            isMaster = !DeltaDue;
        }
    }
    if (isMaster)
        std::snprintf(full, sizeof full, "%s", master);
    else if (std::strlen(full) < sizeof DataDir && std::strcmp(full, DataDir) == 0)
        return 1;
    std::fprintf(stderr,
                 "brelto: the data directory %s is %zu characters long; at most %zu can be used.\n"
                 "Set %s to a shorter directory.\n",
                 full, std::strlen(full), sizeof DataDir - 1,
                 isMaster ? "BRELTO_MASTER_DIR" : "BRELTO_DATA_DIR");
    return 0;
}

// Only text and caption reach ShowPlatformMessage; owner and style are ignored.
void ShowMessage(void *owner, const char *text, const char *caption, int style) {
    (void)owner;
    (void)style;
    ShowPlatformMessage(text, caption);
}

namespace {
// Reads the number of a handle option: -1 unless "%d" finds one two
// characters after the letter.
int ReadHandle(const char *text, int letter) {
    int value = -1;
    // The letter needs at least two characters after it; sscanf starts one character past the
    // letter. For text "p 42" with the letter at 0 the result is 42; a bare "p" at the end gives
    // -1.
    if ((int)std::strlen(text + letter + 1) >= 2) {
        int read = -1;
        if (std::sscanf(text + letter + 2, "%d", &read) == 1) value = read;
    }
    return value;
}

// A fixed type turns the random choice off; a later -0 turns it back on without changing DariType.
void SetType(int type) {
    DariType = type;
    RandomDariType = 0;
}
} // namespace

// Options start at the first blank after the last quote. Every following character is upper-cased
// and tested, not only those after a dash, so "-s" matches through its 'S' and the dash falls to
// default.
void ScanOptions(const char *raw) {
    const char *p = raw;
    const char *quote = std::strrchr(raw, '"');
    if (quote) p = quote + 1;
    const char *blank = std::strchr(p, ' ');
    if (blank) {
        const char *text = blank + 1;
        for (int i = 0; text[i]; i++) {
            char c = text[i];
            if (c >= 'a' && c <= 'z') c = (char)(c - 'a' + 'A');
            switch (c) {
            case '?':
                ShowMessage(nullptr, UsageText, UsageCaption, 0);
                // Exits at once, so options after '?' are never read.
                std::exit(0);
            case '0':
                RandomDariType = 1;
                break;
            case '1':
                SetType(0);
                break;
            case '2':
                SetType(1);
                break;
            case '3':
                SetType(2);
                break;
            case '4':
                SetType(3);
                break;
            case 'A':
                PasswordHandle = ReadHandle(text, i);
                break;
            case 'B':
                WindowMode = 2;
                break;
            case 'C':
                ConfigureHandle = ReadHandle(text, i);
                break;
            case 'D':
                MasterMode = 0;
                DeltaDue = 1;
                break;
            case 'E':
                EpochDue = 1;
                break;
            case 'L':
            case 'P':
                PreviewHandle = ReadHandle(text, i);
                break;
            case 'O':
                AlmostCertainFirst = 1;
                break;
            case 'R':
                CheckMonotonicity = 1;
                break;
            case 'S':
                WindowMode = 1;
                break;
            case 'T':
                TrayRequest = 1;
                break;
            case 'W':
                TrayRequest = 2;
                break;
            case 'X':
                ExitRequest = 1;
                break;
            default:
                break;
            }
        }
    }
    // A handle option without a number leaves -1, which is nonzero, so a bare "-p" still prevents
    // the background default.
    if (PreviewHandle == 0 && WindowMode == 0 && ConfigureHandle == 0 && PasswordHandle == 0)
        WindowMode = 2;
}

void ParseCommandLine(const char *rawCommandLine) {
    // The derivation must run before the overrides: the writability test checks the derived
    // directory.
    DeriveDataDirectory();
    ApplyDataDirectoryOverrides();
    ScanOptions(rawCommandLine);
}
