// The satisfaction survey shown when the user closes the program after installing something,
// and the program's toolkit message boxes.
#pragma once

#include "toolkit/soui/SHostWnd.h"

namespace tessaly {

enum SurveyChoice { kSurveyNone = 0, kSurveySatisfied = 1, kSurveyComplain = 2, kSurveyClosed = 3 };

class CPopWndInvestigate : public SOUI::SHostDialog {
 public:
  CPopWndInvestigate();
  // What the user answered; kSurveyNone when the popup was closed otherwise.
  int Choice() const { return choice_; }

 private:
  BOOL OnInitDialog(HWND focus, LPARAM param);
  void OnClose();
  void OnSatisfied();
  void OnComplain();
  void OnCloseButton();

  BEGIN_MSG_MAP_EX(CPopWndInvestigate)
  MSG_WM_INITDIALOG(OnInitDialog)
  MSG_WM_CLOSE(OnClose)
  CHAIN_MSG_MAP(SOUI::SHostDialog)
  END_MSG_MAP()

  EVENT_MAP_BEGIN()
  EVENT_NAME_COMMAND(L"btn_popwnd_investigate_ok", OnSatisfied)
  EVENT_NAME_COMMAND(L"btn_popwnd_investigate_cancle", OnComplain)
  EVENT_NAME_COMMAND(L"btn_popwnd_investigate_close", OnCloseButton)
  EVENT_MAP_END()

  int choice_ = kSurveyNone;
};

// A toolkit message box of the program: caption "提示", no owner. Returns the button's id.
int ShowMessage(const wchar_t* text, UINT style);

}  // namespace tessaly
