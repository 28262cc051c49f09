#pragma once

// Shared by the tests of src/app: one QCoreApplication for the test binary,
// event-loop waits, and a Desktop that records what AppState asked of it.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/FakeDesktop.h"
#include "support/QtWait.h"

namespace qs::test {

// Creates the application object before the first test runs.
class QtAppEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!QCoreApplication::instance()) app_ = new QCoreApplication(argc_, argv_);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  int argc_ = 1;
  char name_[16] = "quillstone-test";
  char* argv_[2] = {name_, nullptr};
  QCoreApplication* app_ = nullptr;
};

inline ::testing::Environment* const kQtAppEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment);



}  // namespace qs::test
