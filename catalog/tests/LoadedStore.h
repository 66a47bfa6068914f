// A store of the test's own, filled through loading as the program fills lists 0 to 16.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "catalog/AppCatalog.h"

namespace tessaly::catalog_test {

// Derives the package file from the id, so id "42" downloads 42.sh; fields without a parameter
// keep their defaults.
inline CatalogRecord Record(const std::string& id, std::vector<std::string> types, const std::string& name = "",
                            const std::string& info = "", const std::string& des = "") {
  CatalogRecord record;
  record.id = id;
  record.name = name;
  record.info = info;
  record.des = des;
  record.url = "http://h/p/" + id + ".sh";
  record.type = std::move(types);
  return record;
}

class LoadedStore : public ::testing::Test {
 protected:
  LoadedStore() : catalog(nullptr, settings, "/nonexistent/tessaly-test") {}
  // A failed ASSERT_TRUE leaves only this function, so the calling test goes on unless it checks
  // for the failure.
  void Load(std::vector<CatalogRecord> records) {
    CatalogSession session;
    session.records = std::move(records);
    ASSERT_TRUE(catalog.LoadCatalog(session));
  }
  // Must stay declared before catalog, whose constructor receives it: members are built in
  // declaration order.
  CSettings settings;
  CAppCatalog catalog;
};

}  // namespace tessaly::catalog_test
