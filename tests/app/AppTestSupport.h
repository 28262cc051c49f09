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

inline ::testing::Environment* const kQtAppEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtAppEnvironment<QCoreApplication>);

}  // namespace qs::test
