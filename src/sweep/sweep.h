// The reliability sweep: random files sent through the encoder, the channel
// and the reader, in process and in parallel. Its parts:
//
//   sweep/trial.h     one trial: encode, damage, decode, judge
//   sweep/runner.h    the points of a sweep and the threads running their trials
//   sweep/cliff.h     the grid of rates and the search of each level's cliff
//   sweep/burst.h     the longest unreadable burst a block survives
//   sweep/summary.h   what a level's points come to, beside the theory
//   sweep/campaign.h  the campaigns: trials with slips placed where each says
//
// The report (sweep/report.h) turns the results into text.
#pragma once

#include "sweep/burst.h"
#include "sweep/campaign.h"
#include "sweep/cliff.h"
#include "sweep/runner.h"
#include "sweep/summary.h"
#include "sweep/theory.h"
#include "sweep/trial.h"
