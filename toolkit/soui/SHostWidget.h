// The host window's Qt widget: it paints the tree and turns Qt's input into the host's messages.
#pragma once

#include <QWidget>

#include "toolkit/soui/SHostWnd.h"

namespace SOUI {

class HostWidget : public QWidget {
 public:
  HostWidget(SHostWnd* host, QWidget* parent, Qt::WindowFlags flags);
  void Detach() { host_ = nullptr; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent*) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  // Tab and Shift+Tab, from the window or from an edit in it, walk the windowless controls.
  bool focusNextPrevChild(bool next) override;
  void closeEvent(QCloseEvent* e) override;
  void resizeEvent(QResizeEvent*) override;

 private:
  void Key(QKeyEvent* e, UINT message);

  SHostWnd* host_;
};

}  // namespace SOUI
