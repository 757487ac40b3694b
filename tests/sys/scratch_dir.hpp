// A fixture whose tests each get a private directory, removed with everything in it.
#pragma once

#include <filesystem>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace lumbrin::sys {

class ScratchDir : public ::testing::Test {
  protected:
    const std::filesystem::path& dir() const { return m_dir.path(); }

  private:
    test::TempDir m_dir;
};

} // namespace lumbrin::sys
