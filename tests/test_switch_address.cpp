// The host and port of the initialisation exports, checked once for every
// target before anything is posted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "include/MavonKestraSwitch.h"
#include "module/settings.h"
#include "tests/support/module_library.h"
#include "tests/support/purchase_fixture.h"
#include "tests/support/switch_double.h"

namespace {

TEST(SwitchAddress, HostAndPortMakeTheAddressOrSayWhyNot) {
  struct Case {
    const char* host;
    const char* port;
    const char* address;  // nullptr: refused
  } cases[] = {
      {"127.0.0.1", "51000", "http://127.0.0.1:51000"},
      {"switch.bank", "", "http://switch.bank:"},
      {"https://switch.bank", "443", "https://switch.bank:443"},
      {"HTTPS://switch.bank", "8443", "https://switch.bank:8443"},
      {"Http://h", "1", "http://h:1"},
      {"h", "65535", "http://h:65535"},
      {"h", "00080", "http://h:00080"},
      {"", "1", nullptr},
      {"https://", "1", nullptr},
      {"h#x", "1", nullptr},
      {"h?x", "1", nullptr},
      {"h/x", "1", nullptr},
      {"h x", "1", nullptr},
      {"h\tx", "1", nullptr},
      {"https://https://h", "1", nullptr},
      {"ftp://h", "1", nullptr},
      {"h", "18779abc", nullptr},
      {"h", "0", nullptr},
      {"h", "65536", nullptr},
      {"h", "-1", nullptr},
      {"h", "+1", nullptr},
      {"h", "99999999999999999999", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("host \"") + c.host + "\", port \"" + c.port +
                 "\"");
    const SwitchAddress a = MakeSwitchAddress(c.host, c.port);
    // For a refusal only the reason is checked; what the address then holds is left open.
    if (c.address) {
      EXPECT_EQ(a.address, c.address);
      EXPECT_EQ(a.problem, "");
    } else {
      EXPECT_NE(a.problem, "");
    }
  }
}

// Settings that a client would read its own way (a port of digits and
// letters, a host that swallows the service path, no host at all), aimed
// at the switch double so that any request that leaves is seen there.
class BadSwitchAddress : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so no export is called through a
    // library that did not load. TearDown still runs.
    ASSERT_TRUE(lib().loaded) << lib().loadError;
    folder_ = MakeTestFolder("switch-address");
    SwitchDouble::Reset();
  }
  void TearDown() override { lib().DeInit(); }
  static ModuleLibrary& lib() { return ModuleLibrary::Get(); }
  void Init(const std::string& host, const std::string& port) {
    lib().InitKestraSetupEx(host.c_str(), port.c_str(), "M1", "T1", "D1", "S1",
                            folder_.c_str(), folder_.c_str());
  }
  std::string folder_;
};

TEST_F(BadSwitchAddress, NothingIsPostedAndTheLogSaysWhy) {
  const std::string port = SwitchDouble::Port();
  const std::string host = SwitchDouble::Host();
  // Three of the hosts carry the double's real port inside the host and leave the port empty. With
  // port 51000, joining host + ":51000#" unchecked would still lead a client to the double, with
  // the service path pushed into the fragment.
  const struct {
    std::string host, port;
  } cases[] = {
      {host, port + "abc"},
      {host + ":" + port + "#", ""},
      {host + ":" + port + "?", ""},
      {host + ":" + port + "/x", ""},
      {"", port},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("host \"" + c.host + "\", port \"" + c.port + "\"");
    Init(c.host, c.port);

    purchase_test::PurchaseBuffers b;
    const std::string order = "ADDR-" + std::to_string(++n);
    EXPECT_EQ(lib().DoPurchase("1", "TILL1", "", "1", "Op", order.c_str(), "",
                               "", 12.5, 0, b[0], b[1], b[2], b[3], b[4], b[5],
                               b[6], b[7], b[8]),
              0);
    EXPECT_EQ(b.Text(0), "ERROR");
    EXPECT_NE(b.Text(1).find("switch address"), std::string::npos)
        << b.Text(1);

    // Discovery and card read end as when the switch is out of reach.
    char merchantText[KESTRA_MERCHANT_TEXT_SIZE] = "untouched";
    // The filler shows whether a call writes: GetKestraSetup returns 1 and leaves both texts
    // alone, while ReadCardDetails below replaces its "x" with empty strings.
    char devices[KESTRA_DEVICE_LIST_TEXT_SIZE] = "untouched";
    EXPECT_EQ(lib().GetKestraSetup(merchantText, devices), 1);
    EXPECT_STREQ(merchantText, "untouched");
    EXPECT_STREQ(devices, "untouched");
    char t1[KESTRA_TRACK_SIZE] = "x", t2[KESTRA_TRACK_SIZE] = "x",
         t3[KESTRA_TRACK_SIZE] = "x";
    lib().ReadCardDetails(t1, t2, t3);
    EXPECT_STREQ(t1, "");
    EXPECT_STREQ(t2, "");
    EXPECT_STREQ(t3, "");

    EXPECT_TRUE(SwitchDouble::Requests().empty())
        << SwitchDouble::Requests().size() << " requests reached the switch";
    // Cleared so that a request seen in one case is not held against the next.
    SwitchDouble::Reset();
  }
  const std::string log = ReadFileText(TodaysLogFile(folder_));
  size_t refusals = 0;
  // Stepping one character past each hit keeps find from returning the same one again.
  for (size_t at = 0;
       (at = log.find("Switch address refused", at)) != std::string::npos; ++at)
    ++refusals;
  // Three exports are called for each of the five cases, so 15 refusals are expected. A refusal
  // logged by Init as well would break the count.
  EXPECT_EQ(refusals, 3 * std::size(cases)) << log;
}

}  // namespace
