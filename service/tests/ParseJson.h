// Parses a JSON text in a test, failing the test (not aborting it) on bad input.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <sstream>
#include <string>

namespace tessaly::service::testing {

inline Json::Value Parse(const std::string& text) {
  Json::Value value;
  std::istringstream in(text);
  std::string error;
  EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &error)) << error << ": " << text;
  return value;
}

}  // namespace tessaly::service::testing
