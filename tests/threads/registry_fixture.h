// The thread registry exists before main in the program; test binaries make it themselves.
#pragma once

#include <gtest/gtest.h>

#include "threads/thread.h"

class RegistryFixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (threadRegistry == nullptr) createThreadRegistry();
    }
};
