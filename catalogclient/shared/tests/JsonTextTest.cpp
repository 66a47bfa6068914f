/*
 * Holds WriteStyled and ReadJson to the behaviour of JsonCpp's classic StyledWriter and Reader by
 * running both on the same texts. Where the two are meant to differ, as with UTF-8 output, the
 * expected text is spelled out instead.
 */
#include "catalogclient/shared/JsonText.h"

#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>

namespace webclient {
namespace {

Json::Value Parsed(const std::string& text) {
  Json::Value value;
  Json::Reader reader;
  // A non-fatal check, since ASSERT macros cannot be used in a function that returns a value; a
  // bad document is reported and the comparison still runs.
  EXPECT_TRUE(reader.parse(text, value)) << text;
  return value;
}

// JsonCpp's own StyledWriter is the reference for the layout wherever it writes bytes as they
// are (ASCII texts).
TEST(WriteStyled, LaysOutAsStyledWriterDoes) {
  // The arrays differ in text length and in number of elements, because StyledWriter weighs both
  // when it chooses between one line and one element per line.
  const char* documents[] = {
      R"({"data":null,"token":"abc"})",
      R"({"token":"t","data":["a","b"]})",
      R"({"data":[],"token":""})",
      R"({"data":[{"version":"1.0","size":"12","softwareid":"7","name":"n"},{"name":"m","size":"1","softwareid":"8","version":"2"}],"token":"t"})",
      R"({"data":["0123456789","0123456789","0123456789","0123456789","0123456789","01234567"]})",
      R"({"data":["0123456789","0123456789","0123456789","0123456789","0123456789","0"]})",
      R"({"data":["a","a","a","a","a","a","a","a","a","a","a","a","a","a","a","a","a","a","a","a","a","a","a","a","a"]})",
      R"({"data":{"inner":{"x":"y"},"empty":{}},"k":[[],{}]})",
      R"({"id":"10051","versions":"1.0.0"})",
      R"({"q":"quote \" backslash \\ tab \t newline \n ctrl \u0001 slash /"})",
      R"({"n":5,"b":true,"m":-3})",
      R"({})",
  };
  Json::StyledWriter reference;
  for (const char* document : documents) {
    const Json::Value value = Parsed(document);
    EXPECT_EQ(WriteStyled(value), reference.write(value)) << document;
  }
}

TEST(WriteStyled, WritesUtf8TextsUnescaped) {
  Json::Value body(Json::objectValue);
  body["name"] = "装机必备";
  body["token"] = "t";
  EXPECT_EQ(WriteStyled(body), "{\n   \"name\" : \"装机必备\",\n   \"token\" : \"t\"\n}\n");
}

TEST(ReadJson, AcceptsWhatTheClassicReaderAccepts) {
  const struct {
    const char* text;
    bool parses;
  } cases[] = {
      {R"({"a":1})", true},
      {"{\"a\":1} // comment", true},
      {"{/* c */\"a\":1}", true},
      {R"({"a":1} trailing text)", true},
      {R"({"a":[1,2,],})", false},
      {R"({'a':1})", false},
      {R"({"a":)", false},
      {"", false},
      {"<html>", false},
  };
  for (const auto& c : cases) {
    Json::Value ours;
    Json::Value classic;
    Json::Reader reader;
    EXPECT_EQ(ReadJson(c.text, ours), c.parses) << c.text;
    // The classic Reader is held to the same column, so a JsonCpp release that changes its
    // behaviour fails here under "classic:" and not only as a difference in ReadJson.
    EXPECT_EQ(reader.parse(c.text, classic), c.parses) << "classic: " << c.text;
  }
}

TEST(ReadJson, RefusesNestingBeyondTheStackLimit) {
  // JsonCpp throws when nesting passes its stack limit, so ReadJson has to answer false and not
  // let the exception out.
  const std::string deep(5000, '[');
  Json::Value value;
  EXPECT_FALSE(ReadJson("{\"a\":" + deep, value));
}

}  // namespace
}  // namespace webclient
