// The calculation engine in one include: the table and its file, cards,
// scoring, the play, valuation, the deal's matrix game and the scheduler.
#pragma once
#include "engine/cards.h"
#include "engine/deal.h"
#include "engine/pegging.h"
#include "engine/probtable.h"
#include "engine/random.h"
#include "engine/scheduler.h"
#include "engine/scoring.h"
#include "engine/stepstate.h"
#include "engine/valuation.h"
