// Where the codec's largest tables are made. Natively they are built at
// compile time and stored in the program; a build that defines
// VANTOR_TABLES_AT_START (the web page, which they would make several
// times larger) computes them from the same rules once, when it starts.
#pragma once

namespace vantor {

#if defined(VANTOR_TABLES_AT_START)

// Read before each table is made, so that no compiler can fold the making
// into stored data.
inline volatile int tables_at_start_barrier = 0;

// make()'s result, computed during the program's start-up.
template <typename Make> auto computed_at_start(Make make)
{
    static_cast<void>(tables_at_start_barrier);
    return make();
}

#endif

} // namespace vantor
