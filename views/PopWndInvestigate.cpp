#include "views/PopWndInvestigate.h"

#include "toolkit/soui/SAccessible.h"

namespace tessaly {

CPopWndInvestigate::CPopWndInvestigate() : SOUI::SHostDialog(L"LAYOUT:XML_POPWND_INVESTIGATE") {}
BOOL CPopWndInvestigate::OnInitDialog(HWND, LPARAM) {
  SOUI::SetAccessibleName(GetRoot(), L"满意度调查");  // for readers; the title bar keeps the program's name
  return FALSE;
}
void CPopWndInvestigate::OnClose() { EndDialog(IDOK); }
void CPopWndInvestigate::OnSatisfied() {
  choice_ = kSurveySatisfied;
  EndDialog(IDOK);
}
void CPopWndInvestigate::OnComplain() {
  choice_ = kSurveyComplain;
  EndDialog(IDOK);
}
void CPopWndInvestigate::OnCloseButton() {
  choice_ = kSurveyClosed;
  EndDialog(IDOK);
}

int ShowMessage(const wchar_t* text, UINT style) { return SOUI::SMessageBox(nullptr, text, L"提示", style, 100); }

}  // namespace tessaly
