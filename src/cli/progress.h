// A progress line on standard error for work that takes a while: shown only
// when standard error is a terminal, only once the work has taken a second
// (or the milliseconds that VANTOR_PROGRESS_DELAY_MS gives), redrawn at
// most ten times a second, and cleared when the work is done.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace vantor {

class progress_line {
public:
    // `label` is printed as it is: the caller makes it printable.
    progress_line(bool wanted, std::string label);
    ~progress_line();
    progress_line(const progress_line &) = delete;
    progress_line &operator=(const progress_line &) = delete;

    void update(uint64_t done, uint64_t total);
    // Clears the line, if one was drawn.
    void finish();

private:
    bool enabled_;
    bool drawn_ = false;
    std::string label_;
    std::chrono::milliseconds delay_{1000};
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
};

} // namespace vantor
