// The build identity as the module states it: by its export, in the module
// file itself, and read the same way a support person reads it.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "include/MavonKestraSwitch.h"
#include "kestra_build_id.h"
#include "tests/support/module_library.h"

namespace {

TEST(ModuleVersion, ExportGivesTheBuildIdentity) {
  ModuleLibrary& module = ModuleLibrary::Get();
  ASSERT_TRUE(module.loaded) << module.loadError;
  const char* version = module.KestraVersion();
  ASSERT_NE(version, nullptr);
  EXPECT_STREQ(version, KESTRA_BUILD_ID);
  // The release, or a build of another commit of it: never a number from
  // elsewhere than the header's.
  const std::string release = KESTRA_VERSION_STRING;
  const std::regex shape("^" +
                         std::regex_replace(release, std::regex("\\."), "\\.") +
                         "(-dev(\\+g[0-9a-f]{7,})?)?$");
  EXPECT_TRUE(std::regex_match(std::string(version), shape)) << version;
  // Static text: the same pointer every time.
  EXPECT_EQ(module.KestraVersion(), version);
}

TEST(ModuleVersion, ModuleFileHoldsItsUserAgent) {
  // What `strings` finds in the .so, and what the switch's access log shows.
  const std::string bytes = ReadFileText(ModuleFilePath());
  ASSERT_FALSE(bytes.empty()) << ModuleFilePath();
  EXPECT_NE(bytes.find("MavonKestraSwitch/" KESTRA_BUILD_ID),
            std::string::npos);
}

}  // namespace
