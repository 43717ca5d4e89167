// The widget tests run on the offscreen platform unless told otherwise, with
// one application object and every device backend installed.
#include <gtest/gtest.h>

#include <QApplication>

#include "support/device_backends.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication app(argc, argv);
  tv::test::installDeviceBackends();
  return RUN_ALL_TESTS();
}
