// Linked into every test program that uses named objects: the program works in a table of its
// own (LL_NAMED_OBJECTS), so parallel tests and a running group never meet. Child processes
// (peers, death tests) inherit the name; the process that chose it removes the table at the end.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include <unistd.h>

#include "platform/named_objects.h"

namespace {

class PrivateNamedObjects : public testing::Environment {
public:
    void SetUp() override {
        if (std::getenv("LL_NAMED_OBJECTS") != nullptr) return;
        // Not the pid alone: a table left by a killed run would be met again by a later test
        // process given the same pid, with that run's texts still in it.
        const std::string name = "test-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}());
        ::setenv("LL_NAMED_OBJECTS", name.c_str(), 1);
        owner_ = true;
    }
    void TearDown() override {
        if (owner_) platform::removeNamedObjectTable();
    }

private:
    bool owner_ = false;
};

[[maybe_unused]] testing::Environment* const environment = testing::AddGlobalTestEnvironment(new PrivateNamedObjects);

}  // namespace
