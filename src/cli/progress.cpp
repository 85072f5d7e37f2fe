/*
 * Draws a progress bar over itself on one terminal row. update stays silent until the delay has
 * passed since construction, then limits how often it redraws; drawn_ tells finish whether there
 * is a row to erase. The destructor calls finish, so leaving the scope clears the row too.
 */
#include "cli/progress.h"

#include "cli/cli.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace vantor {

namespace {

// How long work runs before its progress shows: VANTOR_PROGRESS_DELAY_MS, a
// whole number of milliseconds, else a second.
std::chrono::milliseconds progress_delay()
{
    const char *text = getenv("VANTOR_PROGRESS_DELAY_MS");
    uint64_t ms = 0;
    // A larger value is ignored, not cut down to the limit.
    if (text && parse_u64(text, &ms) && ms <= 86400000)
        return std::chrono::milliseconds(ms);
    return std::chrono::seconds(1);
}

} // namespace

progress_line::progress_line(bool wanted, std::string label)
    : enabled_(wanted && isatty(2) == 1), label_(std::move(label)), delay_(progress_delay()),
      start_(std::chrono::steady_clock::now()), last_(start_)
{}

progress_line::~progress_line() { finish(); }

void progress_line::update(uint64_t done, uint64_t total)
{
    if (!enabled_ || total == 0)
        return;
    const auto now = std::chrono::steady_clock::now();
    // The first drawing waits for the delay alone, the later ones for the interval.
    if (now - start_ < delay_ || (drawn_ && now - last_ < std::chrono::milliseconds(100)))
        return;
    last_ = now;
    drawn_ = true;
    constexpr int WIDTH = 30;
    // Capped at 1 so the bar cannot overrun; 45 of 60 gives 0.75, hence 22 marks (22.5 cut down)
    // and 75 %.
    const double share = done >= total ? 1.0 : static_cast<double>(done) / static_cast<double>(total);
    const int filled = static_cast<int>(share * WIDTH);
    char bar[WIDTH + 1];
    for (int i = 0; i < WIDTH; ++i)
        bar[i] = i < filled ? '#' : '.';
    bar[WIDTH] = 0;
    fprintf(stderr, "\r%s [%s] %3d %% (%llu of %llu streams)", label_.c_str(), bar, static_cast<int>(share * 100),
            static_cast<unsigned long long>(done), static_cast<unsigned long long>(total));
    fflush(stderr);
}

void progress_line::finish()
{
    if (drawn_)
        fputs("\r\033[K", stderr);
    drawn_ = false;
}

} // namespace vantor
