#include "catalog/Version.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include "catalog/AppCatalog.h"

namespace tessaly {
namespace {

std::wstring_view Trimmed(std::wstring_view text) {
  constexpr std::wstring_view kBlanks = L" \t\r\n";
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::wstring_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The parts with their leading zeros dropped, so any length of digits compares without overflow.
std::optional<std::vector<std::wstring_view>> Parts(std::wstring_view text) {
  text = Trimmed(text);
  if (text.empty()) return std::nullopt;
  std::vector<std::wstring_view> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find(L'.', start);
    std::wstring_view part = text.substr(start, dot == std::wstring_view::npos ? std::wstring_view::npos : dot - start);
    if (part.empty()) return std::nullopt;
    for (wchar_t c : part)
      if (c < L'0' || c > L'9') return std::nullopt;
    while (part.size() > 1 && part.front() == L'0') part.remove_prefix(1);
    parts.push_back(part);
    if (dot == std::wstring_view::npos) break;
    start = dot + 1;
  }
  return parts;
}

int ComparePart(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int order = a.compare(b);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

}  // namespace

std::optional<int> CompareVersions(std::wstring_view a, std::wstring_view b) {
  const auto left = Parts(a);
  const auto right = Parts(b);
  if (!left || !right) return std::nullopt;
  const size_t count = std::max(left->size(), right->size());
  for (size_t i = 0; i < count; ++i) {
    const std::wstring_view l = i < left->size() ? (*left)[i] : L"0";
    const std::wstring_view r = i < right->size() ? (*right)[i] : L"0";
    if (const int order = ComparePart(l, r); order != 0) return order;
  }
  return 0;
}

bool IsNewerVersion(std::wstring_view catalog, std::wstring_view installed) {
  if (Trimmed(catalog).empty()) return false;
  if (const auto order = CompareVersions(catalog, installed)) return *order > 0;
  return Trimmed(catalog) != Trimmed(installed);
}

void MarkInstalled(LoadedCatalog& loaded, const std::vector<InstalledApp>& installed) {
  if (installed.empty()) return;
  std::unordered_map<std::string_view, const InstalledApp*> byId;
  for (const InstalledApp& app : installed) byId.emplace(app.id, &app);
  for (auto& list : loaded.lists) {
    for (AppInstallItem& item : list) {
      const auto found = byId.find(item->id);
      if (found == byId.end()) continue;
      item.installedVersion = found->second->version;
      item.state = static_cast<std::int32_t>(IsNewerVersion(item->version, item.installedVersion) ? AppState::Updatable
                                                                                                   : AppState::Installed);
    }
  }
}

}  // namespace tessaly
