// The signals that stop a run that writes: SIGINT, SIGTERM, SIGHUP and
// SIGQUIT, but for those ignored when the program started (under nohup, or
// in a script's background job), which stay ignored. They are held while
// the run writes and looked for between streams, so that what is written
// is whole or not there; end_by_signal then ends the process by the one
// that came, after the report.
#pragma once

#include <csignal>

namespace vantor {

// Holds the stop signals; the mask before, when asked for, into *before.
void hold_stop_signals(sigset_t *before = nullptr);
// Sets the mask back to `before`: a held signal ends the program here.
void release_signals(const sigset_t &before);
// The stop signal that came and is held; 0 for none.
[[nodiscard]] int stop_pending();
// Flushes the reports and ends the process by `signal_number`.
[[noreturn]] void end_by_signal(int signal_number);

} // namespace vantor
