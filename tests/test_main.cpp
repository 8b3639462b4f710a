#include <gtest/gtest.h>

#include "AI/transposition.h"
#include "Value/random.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    PrepareTable();  // the engine does it when a search starts; the tests search directly
    return RUN_ALL_TESTS();
}
