#pragma once

// A test suite whose tests run against a private session bus: a dbus-daemon
// GTestDBus starts for the suite and stops after it.

#include <gio/gio.h>
#include <gtest/gtest.h>

namespace veska::linux_backend::test_support {

class PrivateSessionBusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(s_bus);
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(s_bus);
    g_object_unref(s_bus);
  }
  static inline GTestDBus* s_bus = nullptr;
};

}  // namespace veska::linux_backend::test_support
