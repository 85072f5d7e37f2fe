/*
 * Blocks the stop signals so that a program can ask for a pending one when it suits and then end
 * by it. hold_stop_signals has to run first, as it fills the shared stop_signals that stop_pending
 * and end_by_signal use.
 */
#include "cli/stop.h"

#include <cstdio>
#include <unistd.h>

namespace vantor {

namespace {

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
sigset_t stop_signals;

} // namespace

void hold_stop_signals(sigset_t *before)
{
    sigemptyset(&stop_signals);
    for (const int s : STOP_SIGNALS) {
        struct sigaction old = {};
        // A signal already ignored, as SIGHUP is under nohup, is left out and stays ignored.
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaddset(&stop_signals, s);
    }
    sigprocmask(SIG_BLOCK, &stop_signals, before);
}

void release_signals(const sigset_t &before) { sigprocmask(SIG_SETMASK, &before, nullptr); }

int stop_pending()
{
    sigset_t pending;
    sigpending(&pending);
    for (const int s : STOP_SIGNALS)
        if (sigismember(&stop_signals, s) && sigismember(&pending, s))
            return s;
    return 0;
}

void end_by_signal(int signal_number)
{
    fflush(stdout);
    fflush(stderr);
    // The default action has to be back before unblocking, which delivers the pending signal at
    // once.
    signal(signal_number, SIG_DFL);
    sigprocmask(SIG_UNBLOCK, &stop_signals, nullptr);
    raise(signal_number);
    _exit(128 + signal_number);
}

} // namespace vantor
