// TlsCaFile: a private certificate authority is taken only where the module
// can verify the switch against it before anything is sent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/options.h"
#include "module/settings.h"
#include "platform/platform.h"
#include "tests/support/module_library.h"
#include "tests/support/options_fixture.h"

namespace {

const bool kWindows = platform::PathDelimiter() == '\\';

class TlsCaOption : public OptionsFixture {
 protected:
  TlsCaOption() : OptionsFixture("tls-ca-option") {}
};

TEST_F(TlsCaOption, TakenOnlyAsAReadablePemWhereTheClientCanUseIt) {
  const std::string pem =
      WriteFile("ca.pem",
           "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
  const std::string der = WriteFile("ca.der", std::string("\x30\x82\x01\x0a", 4));
  const struct {
    std::string value;
    bool taken;
    const char* logged;
  } cases[] = {
      {pem, !kWindows,
       kWindows ? "Windows certificate store" : "Option TlsCaFile set"},
      {der, false,
       kWindows ? "Windows certificate store" : "holds no PEM certificate"},
      {root_ + "missing.pem", false,
       kWindows ? "Windows certificate store" : "cannot be read"},
      {"", true, "Option TlsCaFile set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ResetOptions();
    if (!c.value.empty()) Options().tlsCaFile = "before";
    EXPECT_EQ(SetModuleOption("TlsCaFile", c.value), c.taken);
    EXPECT_EQ(Options().tlsCaFile, c.taken ? c.value : "before");
    const std::string line = LastLogLine();
    EXPECT_NE(line.find(c.logged), std::string::npos) << line;
  }
}

// The option reaches the communicator of every call to the switch.
TEST_F(TlsCaOption, EveryCallsCommunicatorGetsIt) {
  Options().tlsCaFile = root_ + "ca.pem";
  const THTTPCommunicator communicator = SwitchCommunicator();
  EXPECT_EQ(communicator.TlsCaFile, root_ + "ca.pem");
  // TLS 1.2 or later, verified, for an https host.
  EXPECT_EQ(communicator.SSLMethod, 3);
  EXPECT_TRUE(communicator.process500Result);
}

}  // namespace
