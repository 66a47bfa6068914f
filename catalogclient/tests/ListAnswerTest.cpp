/*
 * Checks how ParseListAnswer turns a raw HTTP answer into records and the optional msg and token.
 * Parse puts kHead before a JSON body and goes through ParseAll, which starts from an empty
 * vector; the refill test calls ParseListAnswer itself because it needs records with earlier
 * contents. Across the cases, text that is not JSON fails the whole answer, while a member of the
 * wrong kind only reads as empty, zero or absent.
 */
#include "catalogclient/ListAnswer.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace tessnet {
namespace {

// ParseListAnswer is given the header block along with the body, so the bodies are tested behind
// one.
constexpr char kHead[] = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";

// What a parse gave: nothing when it failed, else the texts and the records.
struct Parsed {
  // Absent and empty are kept apart: a missing or non-string member gives nullopt, while "" stays
  // an empty string.
  std::optional<std::string> token;
  std::optional<std::string> msg;
  std::vector<CatalogRecord> records;
};

std::optional<Parsed> ParseAll(std::string_view answer) {
  Parsed out;
  const auto meta = ParseListAnswer(answer, out.records);
  if (!meta) {
    EXPECT_TRUE(out.records.empty());
    return std::nullopt;
  }
  out.token = meta->token;
  out.msg = meta->msg;
  return out;
}

std::optional<Parsed> Parse(const std::string& json) { return ParseAll(kHead + json); }

TEST(ListAnswer, ReadsEveryMemberIntoTheRecordInOrder) {
  const auto parsed = Parse(R"({"msg":"ok","token":"tk","data":[
    {"id":"7","name":"微信","info":"聊天","updated_at":"2024-01-02","version":"3.9","des":"长描述",
     "url":"https://h/p.exe","icon":"https://h/i.png","size":"1024","args":"/S","path":"/D=",
     "silent":1,"imgs":["a.png","b.png"],"type":["推荐安装","聊天工具"],"spare":"never read"},
    {"id":"8"}]})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->msg, "ok");
  EXPECT_EQ(parsed->token, "tk");
  ASSERT_EQ(parsed->records.size(), 2u);
  const CatalogRecord& r = parsed->records[0];
  EXPECT_EQ(r.id, "7");
  // Texts arrive in the narrow code page, so these literals match only where that is UTF-8;
  // GbkTest.cpp covers the other case.
  EXPECT_EQ(r.name, "微信");
  EXPECT_EQ(r.info, "聊天");
  EXPECT_EQ(r.updated_at, "2024-01-02");
  EXPECT_EQ(r.version, "3.9");
  EXPECT_EQ(r.des, "长描述");
  // The answer does carry a "spare" text; the field stays empty because it is not filled from the
  // answer.
  EXPECT_EQ(r.spare, "");
  EXPECT_EQ(r.url, "https://h/p.exe");
  EXPECT_EQ(r.icon, "https://h/i.png");
  EXPECT_EQ(r.size, "1024");
  EXPECT_EQ(r.args, "/S");
  EXPECT_EQ(r.path, "/D=");
  EXPECT_EQ(r.silent, 1);
  EXPECT_EQ(r.imgs, (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_EQ(r.type, (std::vector<std::string>{"推荐安装", "聊天工具"}));
  EXPECT_EQ(parsed->records[1].id, "8");
  EXPECT_EQ(parsed->records[1].name, "");
  EXPECT_EQ(parsed->records[1].silent, 0);
}

TEST(ListAnswer, WholeAnswerCases) {
  // Each element of a "data" array makes a record, even one that is no object: [5,"x",null,[]]
  // gives 4. A "data" that is an object or a string gives none, yet the answer still parses.
  const struct {
    std::string answer;
    bool parses;
    std::size_t records;
    std::optional<std::string> msg;
    std::optional<std::string> token;
  } cases[] = {
      {std::string(kHead) + R"({"data":[]})", true, 0, std::nullopt, std::nullopt},
      {std::string(kHead) + R"({"msg":"m"})", true, 0, "m", std::nullopt},
      {std::string(kHead) + R"({"msg":5,"token":null,"data":[{}]})", true, 1, std::nullopt, std::nullopt},
      {std::string(kHead) + R"({"msg":"","token":["x"]})", true, 0, "", std::nullopt},
      {std::string(kHead) + R"({"data":{"0":{"id":"x"}}})", true, 0, std::nullopt, std::nullopt},
      {std::string(kHead) + R"({"data":"many"})", true, 0, std::nullopt, std::nullopt},
      {std::string(kHead) + R"({"data":[5,"x",null,[]]})", true, 4, std::nullopt, std::nullopt},
      {"HTTP/1.1 500 Oops\r\n\r\n<html>server error</html>", false, 0, std::nullopt, std::nullopt},
      {std::string(kHead) + R"({"data":[{"id":"1"},)", false, 0, std::nullopt, std::nullopt},
      {std::string(kHead) + "{\"data\":[]} <trailing>", true, 0, std::nullopt, std::nullopt},
      {"", false, 0, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseAll(c.answer);
    ASSERT_EQ(parsed.has_value(), c.parses) << c.answer;
    if (!parsed) continue;
    EXPECT_EQ(parsed->records.size(), c.records) << c.answer;
    EXPECT_EQ(parsed->msg, c.msg) << c.answer;
    EXPECT_EQ(parsed->token, c.token) << c.answer;
  }
}

TEST(ListAnswer, MembersOfAnotherKindReadEmptyOrZero) {
  // true counts as 1, and otherwise only a number written as an integer within 32 bits is taken.
  // 3e0 reads as 0 although its value is whole, so JsonCpp's isInt(), which accepts such a double,
  // would not do as the check. 4294967296 is 2^32, out of range, and reads as 0.
  const struct {
    const char* element;
    std::int32_t silent;
  } cases[] = {
      {R"({"silent":true})", 1},
      {R"({"silent":false})", 0},
      {R"({"silent":null})", 0},
      {R"({"silent":"1"})", 0},
      {R"({"silent":2})", 2},
      {R"({"silent":-1})", -1},
      {R"({"silent":2.5})", 0},
      {R"({"silent":3e0})", 0},
      {R"({"silent":4294967296})", 0},
      {R"({"silent":[1]})", 0},
      {R"({})", 0},
  };
  for (const auto& c : cases) {
    const auto parsed = Parse(std::string(R"({"data":[)") + c.element + "]}");
    ASSERT_TRUE(parsed) << c.element;
    ASSERT_EQ(parsed->records.size(), 1u);
    EXPECT_EQ(parsed->records[0].silent, c.silent) << c.element;
  }

  const auto odd = Parse(R"({"data":[{"id":7,"name":{"a":1},"size":12345,"url":true,
      "imgs":"a.png","type":["x",3,null,"y"]}]})");
  ASSERT_TRUE(odd);
  const CatalogRecord& r = odd->records.at(0);
  EXPECT_EQ(r.id, "");
  EXPECT_EQ(r.name, "");
  EXPECT_EQ(r.size, "");
  EXPECT_EQ(r.url, "");
  EXPECT_TRUE(r.imgs.empty());
  // Elements that are not strings become empty strings and are not dropped, so "y" stays at
  // position 3. A lone string in place of an array, as in imgs above, gives an empty list.
  EXPECT_EQ(r.type, (std::vector<std::string>{"x", "", "", "y"}));
}

// Records are refilled in place: nothing of what they held before may show through.
TEST(ListAnswer, RefilledRecordsKeepNothingOfTheirEarlierContents) {
  // Three full records meet an answer with two sparse ones, so the vector has to shrink, imgs goes
  // from three entries to one, and the members the answer leaves out have to be emptied.
  std::vector<CatalogRecord> records(3);
  for (CatalogRecord& r : records) {
    r = CatalogRecord{"old", "old name", "i", "u", "v", "d", "spare", "url", "icon", "9", "/S", "/D=", 1,
                      {"a.png", "b.png", "c.png"}, {"t1", "t2"}};
  }
  const std::string answer = std::string(kHead) + R"({"data":[{"id":"new","imgs":["x.png"]},{"type":[]}]})";
  ASSERT_TRUE(ParseListAnswer(answer, records));
  // The same answer parsed into an empty vector is the reference for the refilled one.
  std::vector<CatalogRecord> fresh;
  ASSERT_TRUE(ParseListAnswer(answer, fresh));
  ASSERT_EQ(records.size(), 2u);
  // Lists the fields by hand: one added to CatalogRecord has to be added here too, or its stale
  // contents would go unnoticed.
  const auto fields = [](const CatalogRecord& r) {
    return std::make_tuple(r.id, r.name, r.info, r.updated_at, r.version, r.des, r.spare, r.url, r.icon, r.size,
                           r.args, r.path, r.silent, r.imgs, r.type);
  };
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(fields(records[i]), fields(fresh[i])) << i;
  EXPECT_EQ(records[0].imgs, std::vector<std::string>{"x.png"});

  // A failed parse must also empty a filled vector, so that old records cannot pass for the new
  // answer.
  EXPECT_FALSE(ParseListAnswer("no json here", records));
  EXPECT_TRUE(records.empty());
}

TEST(ListAnswer, InvalidUtf8IsReplacedNotRefused) {
  const auto parsed = Parse("{\"data\":[{\"name\":\"\xE5\xAE\x89\xFF\"}]}");
  ASSERT_TRUE(parsed);
  // E5 AE 89 is a whole character and stays; the lone FF can start no UTF-8 sequence and becomes
  // U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(parsed->records.at(0).name, "\xE5\xAE\x89\xEF\xBF\xBD");
}

TEST(ListAnswer, EscapedTextsArriveAsCharacters) {
  // In a raw string the backslashes reach the parser, so it is the JSON escapes that are decoded
  // here, not C++ ones.
  const auto parsed = Parse(R"({"data":[{"name":"\u5fae\u4fe1 \"x\""}]})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->records.at(0).name, "微信 \"x\"");
}

}  // namespace
}  // namespace tessnet
