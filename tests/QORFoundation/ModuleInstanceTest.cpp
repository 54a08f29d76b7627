/*
 * Checks how a ModuleInstance ties a shared library to its own lifetime. Create either sets the
 * shared pointer it is given or returns an error code and leaves the pointer alone, and the
 * library is unloaded with the last reference. IsLoaded asks the system loader directly, so the
 * tests don't rely on the class's own word.
 */
#include "ModuleInstance.h"

#include <dlfcn.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "LogCapture.h"
#include "TempFolder.h"

namespace QOR {
namespace {

namespace fs = std::filesystem;
using Test::LogCapture;
using Test::TempFolder;

// Asks the loader, without loading anything, whether the library is in the process.
bool IsLoaded(const std::string& path) {
  // RTLD_NOLOAD yields a handle only for a library that is already in the process. That handle
  // counts as a further reference, so it has to be closed again or the library would stay loaded.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (library == nullptr) return false;
  ::dlclose(library);
  return true;
}

TEST(ModuleInstance, CreateRefusesAnEmptyPath) {
  LogCapture log;
  std::shared_ptr<ModuleInstance> out;
  EXPECT_EQ(ModuleInstance::Create("", out), kQorError_InvalidParameter);
  EXPECT_FALSE(out);
  EXPECT_TRUE(log.Entries().empty());
}

TEST(ModuleInstance, AMissingFileAnswersTenWithOneLineAndLeavesTheOutput) {
  TempFolder temp;
  LogCapture log;
  std::shared_ptr<ModuleInstance> previous;
  ASSERT_EQ(ModuleInstance::Create(QOR_TEST_PLUGIN_QOR_TEST_EXPORTS, previous), kQorError_NoError);
  // The output starts out holding a live instance, so the check after the failed call can tell an
  // untouched pointer from one that was reset.
  std::shared_ptr<ModuleInstance> out = previous;
  const std::string missing = temp / "missing.dll";
  EXPECT_EQ(ModuleInstance::Create(missing.c_str(), out), kQorError_NotFound);
  EXPECT_EQ(out, previous);
  const std::vector<::QOR::Test::CapturedEntry> entries = log.Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].text.rfind("QORFoundation: Failed to load: " + missing + " (", 0), 0u)
      << entries[0].text;
  EXPECT_EQ(entries[0].flags, 8u);
  EXPECT_EQ(entries[0].severity, 1u);
}

TEST(ModuleInstance, TheLibraryStaysLoadedWhileAReferenceHoldsIt) {
  const std::string path = QOR_TEST_PLUGIN_QOR_TEST_UIDS_GOOD;
  // If an earlier test had left the library loaded, the last check here couldn't show that the
  // final reset unloads it.
  ASSERT_FALSE(IsLoaded(path));
  std::shared_ptr<ModuleInstance> first;
  ASSERT_EQ(ModuleInstance::Create(path.c_str(), first), kQorError_NoError);
  ASSERT_NE(first->GetHandle(), nullptr);
  EXPECT_EQ(std::string(first->GetPath().c_str()), path);
  std::shared_ptr<ModuleInstance> second = first;
  EXPECT_TRUE(IsLoaded(path));
  first.reset();
  EXPECT_TRUE(IsLoaded(path));
  using Value = int (*)();
  // The address is valid only as long as second holds the library, so it must be called before the
  // reset.
  Value value = reinterpret_cast<Value>(OSGetProcAddress(second->GetHandle(), "QorTestPlainValue"));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value(), 7);
  second.reset();
  EXPECT_FALSE(IsLoaded(path));
}

TEST(ModuleInstance, APlugInFindsTheLibrariesBesideItWhereverItIsCopied) {
  TempFolder temp;
  const std::string folder = temp.MakeFolder("plugins");
  fs::copy_file(QOR_TEST_PLUGIN_QOR_TEST_DEPENDS, folder + "/depends.dll");
  // The dependency is copied under its own file name, by which the loader looks it up.
  fs::copy_file(QOR_TEST_PLUGIN_QOR_TEST_BASE, folder + "/qor_test_base.so");
  std::shared_ptr<ModuleInstance> instance;
  ASSERT_EQ(ModuleInstance::Create((folder + "/depends.dll").c_str(), instance), kQorError_NoError);
  using Value = int (*)();
  Value value = reinterpret_cast<Value>(OSGetProcAddress(instance->GetHandle(), "QorTestDependsValue"));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value(), 1001);
  EXPECT_TRUE(IsLoaded(folder + "/qor_test_base.so"));
  // Unloads both libraries, so the next Create has to look for the dependency again and can't use
  // the one in memory.
  instance.reset();

  // Without the library beside it the load fails, so the run path is what found it.
  fs::remove(folder + "/qor_test_base.so");
  LogCapture log;
  EXPECT_EQ(ModuleInstance::Create((folder + "/depends.dll").c_str(), instance), kQorError_NotFound);
  EXPECT_EQ(log.Count("qor_test_base.so"), 1u);
}

}  // namespace
}  // namespace QOR
