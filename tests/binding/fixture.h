// Test set-up of the binding: a fresh program start over a temporary root,
// and the fake libraries with their scripts.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "binding/qzml/qzml.h"
#include "internal/base/fs.h"
#include "internal/testing/temp_root.h"
#include "tests/binding/fake/fake_control.h"

namespace bindtest {

// The control of the fake library at `path`, which stays open for the rest
// of the test process.
FakeControl& fakeAt(const char* path);

class BindingTest : public ::testing::Test {
 protected:
  // Starts the program over the empty root with the complete fake as the
  // library's name; nothing is loaded yet.
  void SetUp() override;
  // Unloads whatever a test left loaded.
  void TearDown() override;

  // The fake at `path` becomes the library that Init opens; its script is
  // emptied.
  FakeControl& use(const char* path);
  // A new program start over the root as it is now.
  void restart();
  // Init, which must succeed.
  void initOk();

  qztk::testing::TempRoot root;
  std::shared_ptr<qztk::FileSystem> fs;
  FakeControl* fake = nullptr;
};

}  // namespace bindtest
