// Records that cross between the program and its libraries by address. Program and libraries
// are built with one compiler and standard library, so the layouts agree; field order matters.
// Narrow texts hold the system's narrow code page unless a comment says otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One application of the catalog, in the order of the list answer.
struct CatalogRecord {
  std::string id;          // the application key; goes back to the services as "softwareid" or "data"
  std::string name;        // display name
  std::string info;        // one-line description
  std::string updated_at;  // release date text
  std::string version;
  std::string des;         // long description
  std::string spare;       // never filled
  std::string url;         // installer package address
  std::string icon;        // icon image address
  std::string size;        // package size in bytes, decimal digits
  std::string args;        // installer arguments
  std::string path;        // install-path argument of the installer
  std::int32_t silent = 0;
  std::vector<std::string> imgs;  // screenshot addresses
  std::vector<std::string> type;  // names of the categories the application belongs to
};

// Owned by the catalog client from DriverInfo_Init to DriverInfo_Free.
struct CatalogSession {
  std::string token;  // "token" of the last list answer
  std::string msg;    // "msg" of the last list answer
  std::vector<CatalogRecord> records;
};

// One ticked application in an operation report.
struct ReportItem {
  std::string version;
  std::string size;
  std::string softwareid;
  std::string name;
};

// One finished installation.
struct InstallReport {
  std::string id;
  std::string version;
  std::string size;
  std::string name;
};

struct ImageRequest {
  std::wstring localPath;  // full path of the image file to create
  std::string url;
};

// The program passes id "10051" and version "1.0.0".
struct ToolIdentity {
  std::string id;
  std::string versions;
};

struct UsageReport {
  std::string id;
  std::string datetime;  // seconds since 1970, decimal
  std::string versions;
  std::string status;    // action code, decimal
};
