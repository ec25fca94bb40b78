#include <gtest/gtest.h>
#include "fake_token.h"
TEST(Fake, Loads) { FakeToken f; EXPECT_NE(f.functions(), nullptr); }
