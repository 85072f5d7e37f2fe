/*
 * One product looked up in the GF(9) table shows that the library links.
 */
#include <gtest/gtest.h>
#include "gf9/gf9.h"
TEST(Smoke, Builds) { EXPECT_EQ(vantor::gf9_mul[3][3], 7); }
