// Epochs: the master publishes its merged table as epoch.dat (and its number
// as epochnum.dat); a client fetches a newer one and continues from it,
// keeping its own unreported work.
#pragma once

int FetchEpoch();
int PublishEpoch();
