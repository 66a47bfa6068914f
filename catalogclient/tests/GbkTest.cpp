// Under a GBK locale the narrow code page is GBK: texts from the services arrive in it and
// texts to the services leave it as UTF-8. "乗" is 81 5C in GBK: its trail byte is a backslash.
#include <gtest/gtest.h>

#include <cstdlib>

#include "catalogclient/ListAnswer.h"
#include "catalogclient/Reports.h"
#include "catalogclient/testsupport/TestServers.h"
#include "platform/CodePage.h"
#include "platform/Process.h"

namespace tessnet {
namespace {

constexpr char kWeixinGbk[] = "\xCE\xA2\xD0\xC5";
constexpr char kNoriGbk[] = "\x81\x5C";

class Gbk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (tessaly::platform::AnsiCodesetName() != "GBK") GTEST_SKIP() << "no GBK locale could be made";
  }
};

TEST_F(Gbk, ListTextsArriveInTheNarrowCodePage) {
  std::vector<CatalogRecord> records;
  ASSERT_TRUE(ParseListAnswer("HTTP/1.1 200 OK\r\n\r\n"
                              R"({"msg":"成功","data":[{"name":"微信","des":"乗\\x","type":["\u5fae\u4fe1"]}]})",
                              records));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, kWeixinGbk);
  EXPECT_EQ(records[0].des, std::string(kNoriGbk) + "\\x");
  EXPECT_EQ(records[0].type, std::vector<std::string>{kWeixinGbk});
}

TEST_F(Gbk, ReportTextsLeaveAsUtf8EvenWithABackslashTrailByte) {
  const std::vector<ReportItem> items = {{"1.0", "12", "7", std::string(kWeixinGbk) + kNoriGbk}};
  EXPECT_EQ(ToolChoiceBody(items, "t"),
            "{\n   \"data\" : [\n      {\n         \"name\" : \"微信乗\",\n         \"size\" : \"12\",\n"
            "         \"softwareid\" : \"7\",\n         \"version\" : \"1.0\"\n      }\n   ],\n   \"token\" : \"t\"\n}\n");
}

}  // namespace
}  // namespace tessnet
