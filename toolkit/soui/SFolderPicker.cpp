// The folder picker.
#include "toolkit/soui/SHostWnd.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace SOUI {

bool PickFolder(HWND owner, std::wstring* path) {
  SHostWnd* h = SHostWnd::FromHwnd(owner);
  // The window speaks Chinese whatever the locale, and so do Qt's own texts of the picker. The
  // desktop's own picker is used where its platform theme offers one.
  QTranslator chinese;
  const bool translated =
      chinese.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                   QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
      QCoreApplication::installTranslator(&chinese);
  const QString dir = QFileDialog::getExistingDirectory(h ? h->Widget() : nullptr);
  if (translated) QCoreApplication::removeTranslator(&chinese);
  if (dir.isEmpty()) return false;
  *path = dir.toStdWString();
  return true;
}

}  // namespace SOUI
