#include <gtest/gtest.h>

#include "sondrel.hpp"

TEST(Engine, ReportsItsVersion) { EXPECT_EQ(sondrel::engine_version(), sondrel::kEngineVersion); }
