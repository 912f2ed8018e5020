// The run-state globals and their initial values.
#include "platform/runstate.h"
#include <cstring>

// The initial values here are repeated one for one in ResetRunState below, so a reset copy starts
// like a freshly loaded one.
int RunMode = 0;
int DariType = 0;
int RandomDariType = 1;
int MasterMode = 0;
int MasterCountdown = 0;
int DeltaDue = 0;
int EpochDue = 0;
int AlmostCertainFirst = 0;
int CheckMonotonicity = 0;
int RedrawRequest = 1;
char DataDir[256];
void *MainWindow = nullptr;
void *AppIcon = nullptr;

int WindowMode = 0;
int PreviewHandle = 0;
int ConfigureHandle = 0;
int PasswordHandle = 0;
int TrayRequest = 0;
int ExitRequest = 0;

// Each assignment mirrors an initializer above; a variable added there without a line here would
// keep its old value across a reset.
void ResetRunState() {
    RunMode = 0;
    DariType = 0;
    RandomDariType = 1;
    MasterMode = 0;
    MasterCountdown = 0;
    DeltaDue = 0;
    EpochDue = 0;
    AlmostCertainFirst = 0;
    CheckMonotonicity = 0;
    RedrawRequest = 1;
    std::memset(DataDir, 0, sizeof DataDir);
    MainWindow = nullptr;
    AppIcon = nullptr;
    WindowMode = 0;
    PreviewHandle = 0;
    ConfigureHandle = 0;
    PasswordHandle = 0;
    TrayRequest = 0;
    ExitRequest = 0;
}
