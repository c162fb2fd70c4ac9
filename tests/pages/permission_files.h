#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <utility>

#include "pages/permission_store.h"

namespace tavrin::testing {

// A throw-away state folder for the permissions file, with verbs to read and write the file and to
// read it again as the next start does.
class PermissionFilesTest : public ::testing::Test {
 protected:
  PermissionFilesTest()
      : dir_(std::filesystem::temp_directory_path() /
             ("tavrin-permissions-" + std::to_string(std::random_device()()) + "-" +
              std::to_string(reinterpret_cast<std::uintptr_t>(this)))) {}
  ~PermissionFilesTest() override { std::filesystem::remove_all(dir_); }

  std::string fileText() {
    std::ifstream in(dir_ / PermissionStore::kFileName, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  void writeFile(const std::string& text) {
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / PermissionStore::kFileName, std::ios::binary) << text;
  }

  // The store as the next start finds it.
  std::shared_ptr<PermissionStore> reopened(
      PermissionStore::Clock now = std::chrono::system_clock::now) {
    auto store = std::make_shared<PermissionStore>(dir_.string(), std::move(now));
    store->load();
    return store;
  }

  std::filesystem::path dir_;
};

}  // namespace tavrin::testing
