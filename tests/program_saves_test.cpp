// Where the brelto program keeps its table, run as a user would run it: a
// directory that refuses new files, a data directory too long to keep, and
// saves killed at random moments.
#include "engine/probtable.h"
#include "tests/test_support.h"
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {
// A complete table file with no samples; epoch 2, so that nothing is due.
std::vector<unsigned char> EmptyTableFile() {
    std::vector<unsigned char> bytes(kProbFileBytes, 0);
    TableHeader h{};
    std::strcpy(h.Tag, kProbTableTag);
    h.DisplayOptions = kDefaultDisplayOptions;
    h.EpochNumber = 2;
    std::memcpy(bytes.data(), &h, sizeof h);
    return bytes;
}

long Samples(const std::vector<AccumRecord> &records) {
    long n = 0;
    for (const AccumRecord &r : records)
        n += r.count;
    return n;
}

// The stored totals of a whole table file; empty when it is not one, or when
// its parts come from different saves. In a run that never reports a delta
// every step adds one sample and one to StepsSinceDelta, and a save writes
// both: they must agree.
std::vector<AccumRecord> StoredCurrent(const std::string &file) {
    auto bytes = ReadWholeFile(file);
    if (bytes.size() != kProbFileBytes || std::memcmp(bytes.data(), kProbTableTag, 16) != 0)
        return {};
    TableHeader h;
    std::memcpy(&h, bytes.data(), sizeof h);
    std::vector<AccumRecord> records(kRecords);
    std::memcpy(records.data(), bytes.data() + kCurrentOffset, kAccumBytes);
    if (Samples(records) != h.StepsSinceDelta) return {};
    return records;
}

int Temporaries(const std::string &dir) {
    int n = 0;
    for (auto &e : fs::directory_iterator(dir))
        n += e.path().filename().string().rfind(".PROBTBL.DAT.", 0) == 0;
    return n;
}

// The environment of one copy of the program, all of it inside `dir`.
std::vector<std::string> ProgramEnv(const TempDir &dir, const std::string &data) {
    return {"BRELTO_DATA_DIR=" + data,          "BRELTO_MASTER_DIR=" + (dir / "none"),
            "BRELTO_LOG_FILE=" + (dir / "log"), "XDG_RUNTIME_DIR=" + (dir / "run"),
            "HOME=" + (dir / "home"),           "TMPDIR=" + dir.path.string()};
}

// A directory path of exactly `length` characters below `base`.
std::string PathOfLength(const std::string &base, size_t length) {
    std::string path = base;
    while (path.size() < length) {
        size_t part = std::min<size_t>(200, length - path.size() - 1);
        if (length - path.size() - 1 - part == 1) part--; // never leave a lone "/"
        path.push_back('/');
        path.append(part, 'd');
    }
    return path;
}
} // namespace

TEST(ProgramSaves, InPlaceWhereTheDirectoryRefusesNewFiles) {
    // The directory takes no new files from the program, its table file may
    // be written: the save updates the file itself and says so in the log.
    TempDir dir;
    std::string data = dir / "data", table = data + "/PROBTBL.DAT";
    for (const char *sub : {"data", "run", "home"})
        fs::create_directories(dir / sub);
    WriteWholeFile(table, EmptyTableFile());
    WriteWholeFile(dir / "log", {});
    chmod(dir.path.c_str(), 0755);
    for (const char *name : {"run", "home", "log"})
        chmod((dir / name).c_str(), 0777);
    chmod(table.c_str(), 0666);
    ProgramProcess program;
    if (geteuid() == 0) {
        // The superuser may create files anywhere: run the program as nobody.
        program.launcher = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                            "--"};
        chmod(data.c_str(), 0755);
    } else {
        chmod(data.c_str(), 0555);
    }
    struct stat before;
    ASSERT_EQ(stat(table.c_str(), &before), 0);
    auto env = ProgramEnv(dir, data);
    env.push_back("BRELTO_MAX_STEPS=3");
    ASSERT_TRUE(program.Start({"-b", "-2"}, env));
    EXPECT_EQ(program.Wait(120), 0) << program.output;
    struct stat after;
    ASSERT_EQ(stat(table.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino); // the same file, written in place
    EXPECT_EQ(Samples(StoredCurrent(table)), 3);
    EXPECT_EQ(Temporaries(data), 0);
    auto log = ReadWholeFile(dir / "log");
    EXPECT_NE(std::string(log.begin(), log.end()).find("in place"), std::string::npos);

    // Without a file to write there is nothing to fall back on.
    fs::remove(table);
    ProgramProcess second;
    second.launcher = program.launcher;
    ASSERT_TRUE(second.Start({"-b", "-2"}, env));
    EXPECT_EQ(second.Wait(120), 0);
    EXPECT_NE(second.output.find("Failed to open PROBTBL.DAT for writing."), std::string::npos)
        << second.output;
    EXPECT_FALSE(fs::exists(table));
    chmod(data.c_str(), 0755);
}

TEST(ProgramSaves, DataDirectoryLongerThanKeptIsRefused) {
    TempDir dir;
    fs::create_directories(dir / "run");
    struct Case {
        const char *name;
        size_t length;          // of the data directory
        bool programLivesThere; // the directory comes from the program's path, not BRELTO_DATA_DIR
        const char *options;
        int status;
        bool saves;
    } cases[] = {
        {"longest kept", 255, false, "-a", 0, true},
        {"one too long", 256, false, "-a", 1, false},
        {"far too long", 600, false, "-b", 1, false},
        {"program's own directory", 300, true, "-a", 1, false},
        {"program's own directory that fits", 200, true, "-a", 0, true},
        {"exit request comes first", 600, false, "-x", 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string data = PathOfLength(dir / "long", c.length);
        ASSERT_EQ(data.size(), c.length);
        fs::create_directories(data);
        std::string program = BRELTO_PROGRAM_PATH, env;
        if (c.programLivesThere) {
            program = data + "/brelto";
            fs::copy_file(BRELTO_PROGRAM_PATH, program, fs::copy_options::overwrite_existing);
        } else {
            env = "BRELTO_DATA_DIR=" + data + " ";
        }
        env += "BRELTO_MASTER_DIR=" + (dir / "none") + " BRELTO_LOG_FILE=" + (dir / "log") +
               " XDG_RUNTIME_DIR=" + (dir / "run") + " ";
        std::string out;
        EXPECT_EQ(RunCommand(env + program + " " + c.options + " </dev/null", out), c.status)
            << out;
        EXPECT_EQ(fs::exists(data + "/PROBTBL.DAT"), c.saves);
        if (c.status == 1) {
            EXPECT_NE(out.find(std::to_string(c.length) + " characters long; at most 255"),
                      std::string::npos)
                << out;
        }
        // Nothing lands in a shortened directory.
        for (auto &e : fs::recursive_directory_iterator(dir / "long")) {
            if (e.path().filename() == "PROBTBL.DAT") {
                EXPECT_EQ(e.path().parent_path(), data);
            }
        }
        fs::remove_all(dir / "long");
    }
}

TEST(ProgramSaves, KilledAtRandomMomentsTheTableHolds) {
    // Copies of the program are killed at random moments, many of them in
    // the middle of a save (one every few steps here) or of the exit save
    // that follows SIGTERM. After every kill the table must load whole, and
    // no record may hold fewer samples than before. BRELTO_KILLS sets the
    // number of kills (scripts/kill-test), BRELTO_KILL_SEED the moments.
    const char *kills = std::getenv("BRELTO_KILLS");
    const char *seedText = std::getenv("BRELTO_KILL_SEED");
    int rounds = kills && std::atoi(kills) > 0 ? std::atoi(kills) : 30;
    unsigned seed =
        seedText ? (unsigned)std::strtoul(seedText, nullptr, 10) : std::random_device{}();
    std::mt19937 random(seed);
    TempDir dir;
    std::string data = dir / "data", table = data + "/PROBTBL.DAT";
    for (const char *sub : {"data", "run", "home"})
        fs::create_directories(dir / sub);
    auto env = ProgramEnv(dir, data);
    env.push_back("BRELTO_SAVE_EVERY=1");

    std::vector<AccumRecord> last;
    int lostOrTorn = 0, backwards = 0, afterTerm = 0, midSave = 0;
    for (int round = 0; round < rounds; round++) {
        ProgramProcess program;
        ASSERT_TRUE(program.Start({"-b", "-2"}, env));
        // The line comes once the table is loaded and the signals are handled.
        ASSERT_TRUE(program.WaitForOutput("computing", 60)) << program.output;
        usleep(std::uniform_int_distribution<int>(0, 400000)(random));
        if (random() % 2) {
            program.Signal(SIGTERM);
            usleep(std::uniform_int_distribution<int>(0, 60000)(random));
            afterTerm++;
        }
        program.Signal(SIGKILL);
        program.Wait(30);
        midSave += Temporaries(data) > 0; // killed between a temporary's creation and its rename

        auto now = StoredCurrent(table);
        if (now.empty()) {
            // Before the first completed save there may be no file yet.
            lostOrTorn += fs::exists(table) || !last.empty();
            continue;
        }
        int wentBack = 0;
        for (int i = 0; i < kRecords && !last.empty(); i++)
            wentBack |= now[i].count < last[i].count;
        backwards += wentBack;
        last = now;
    }
    // A last copy ends the orderly way and leaves no temporaries behind.
    ProgramProcess closing;
    ASSERT_TRUE(closing.Start({"-b", "-2"}, env));
    ASSERT_TRUE(closing.WaitForOutput("computing", 60));
    closing.Signal(SIGTERM);
    EXPECT_EQ(closing.Wait(60), 0);
    auto final = StoredCurrent(table);
    lostOrTorn += final.empty();
    EXPECT_EQ(Temporaries(data), 0);

    std::printf("kills %d (%d after SIGTERM, %d in the middle of a save), seed %u: tables lost "
                "or torn %d, counts gone backwards %d, samples kept %ld\n",
                rounds, afterTerm, midSave, seed, lostOrTorn, backwards, Samples(final));
    EXPECT_EQ(lostOrTorn, 0);
    EXPECT_EQ(backwards, 0);
    EXPECT_GT(Samples(final), 0);
}
